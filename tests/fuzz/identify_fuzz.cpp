// Identification of one temporary file holding the fuzzer's bytes, and the claim of the image
// file they may be.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/base/fatal.h"
#include "engine/formats/image_file.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/state/state.h"

namespace {

// This program's own decode.
pelraw::DecodeState& state = *new pelraw::DecodeState;

const std::string& scratch_path() {
    static const std::string path = [] {
        char name[] = "/tmp/pelmora-fuzz-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) std::abort();
        close(fd);
        return std::string(name);
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = scratch_path();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return 0;
    std::fwrite(data, 1, size, out);
    std::fclose(out);

    state.input_name = "fuzz.raw";
    state.input.stream = std::fopen(path.c_str(), "rb");
    if (!state.input.stream) return 0;
    try {
        pelraw::identify_camera(state);
    } catch (const pelraw::FatalError&) {
        // Out of memory and decoder overflow end an input the way the entry handles them.
    }
    std::fclose(state.input.stream);
    state.input.stream = nullptr;
    pelraw::ImageClaim claim;
    std::string error;
    const pelraw::ImageKind kind = pelraw::sniff_image_kind(data, size);
    if (kind != pelraw::ImageKind::none) pelraw::read_image_claim(kind, data, size, claim, error);
    return 0;
}
