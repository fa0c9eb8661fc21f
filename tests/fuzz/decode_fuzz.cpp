// The whole decode of one file: identification, loader, pipeline and writer into a null
// stream, under one of a few option sets picked by the input's length; an image file's decode
// by its format's decoder. Half the mutations are
// the fuzzer's own, half the damage hostile files show (hostile_mutations.h).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/memory.h"
#include "engine/formats/image_file.h"
#include "engine/raw/decode.h"
#include "engine/raw/state/state.h"
#include "tests/fuzz/hostile_mutations.h"

namespace {

// This program's own decode.
pelraw::DecodeState& state = *new pelraw::DecodeState;

// Any size a file claims is decoded while its blocks fit in this (a picture of up to about a
// million pixels); larger ones end as out of memory. Until a claim needs data to back it, a
// seed of a few hundred bytes can claim a camera's whole sensor, and each megabyte more here
// costs seconds an input.
constexpr size_t kAllocationBudget = size_t{8} << 20;
// The image decoders allocate through their libraries: claims above this many pixels (which a
// file of this size can back) are checked, not decoded.
constexpr int64_t kMostImagePixels = int64_t{1} << 20;

const std::string& scratch_path() {
    static const std::string path = [] {
        char name[] = "/tmp/pelmora-decode-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

std::FILE* null_stream() {
    static std::FILE* stream = std::fopen("/dev/null", "wb");
    return stream;
}

void choose_options(size_t size) {
    pelraw::DecodeState& s = state;
    s.options() = pelraw::DecodeOptions{};
    s.half_size_output = s.four_colour_mode = 0;
    s.raw_document_mode = 0;
    s.highlight_mode = 0;
    s.output_bits = 8;
    s.write_tiff = 0;
    s.output_colour_space = 1;
    s.auto_white_balance = 0;
    switch (size % 4) {
        case 0: s.half_size_output = s.four_colour_mode = 1; break;
        case 1: s.raw_document_mode = 2, s.output_bits = 16, s.rotate_diagonal_sensor = 0; break;
        case 2:
            s.half_size_output = 1, s.highlight_mode = 5, s.write_tiff = 1,
            s.output_colour_space = 3;
            break;
        default: s.raw_document_mode = 1, s.highlight_mode = 2, s.auto_white_balance = 1; break;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size,
                                          unsigned int seed) {
    if (seed % 2 == 0 || size == 0) return LLVMFuzzerMutate(data, size, max_size);
    return pelmora_fuzz::damage(data, size, seed / 2);
}

namespace {

// The claim and, when it is small enough, the decode of an image file.
void decode_image(pelraw::ImageKind kind, const uint8_t* data, size_t size) {
    pelraw::ImageClaim claim;
    std::string error;
    if (!pelraw::read_image_claim(kind, data, size, claim, error) ||
        int64_t{claim.width} * claim.height > kMostImagePixels)
        return;
    pelraw::DecodedImage image;
    pelraw::decode_image_file(kind, data, size, image, error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const pelraw::ImageKind kind = pelraw::sniff_image_kind(data, size);
    if (kind != pelraw::ImageKind::none) {
        decode_image(kind, data, size);
        return 0;
    }
    const std::string& path = scratch_path();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    choose_options(size);
    pelraw::set_allocation_budget(kAllocationBudget);
    // Decoded as any caller of the decoder decodes a file: prepared as the entry prepares it.
    pelraw::decode_file(state, path.c_str(), null_stream());
    return 0;
}
