#include "engine/raw/preview.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <new>
#include <utility>

#include "engine/base/fatal.h"
#include "engine/base/memory.h"
#include "engine/raw/io/input.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/prepare.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr char kExifOrientation[] = "12435867";  // indexed by the engine's flip code

// A preview some loader decodes (raw-coded, or planes) is no JPEG, whatever its writer.
bool states_a_jpeg_preview(const DecodeState& state) {
    return state.thumb_offset && state.thumb_length && state.thumb_load_routine == Loader::none &&
           state.thumb_write_routine == Writer::jpeg_thumb;
}

void copy_jpeg_preview(DecodeState& state, EmbeddedPreview& preview) {
    preview.status = PreviewStatus::cut_short;
    const int64_t left = state.input.size - int64_t{state.thumb_offset};
    if (left < 4) return;
    const size_t length = static_cast<size_t>(std::min<uint64_t>(
        {state.thumb_length, static_cast<uint64_t>(left), uint64_t{kMaxAllocationBytes}}));
    std::vector<uint8_t> bytes(length);
    state.input.seek(state.thumb_offset);
    bytes.resize(state.input.read(bytes.data(), bytes.size()));
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
        !jpeg_reaches_end_marker(bytes.data(), bytes.size()))
        return;
    preview.jpeg = std::move(bytes);
    preview.status = PreviewStatus::found;
}

void describe(DecodeState& state, EmbeddedPreview& preview) {
    settle_orientation(state);
    if (state.orientation >= 0 && state.orientation < 8)
        preview.orientation = kExifOrientation[state.orientation] - '0';
    preview.raw = state.raw_image_count && load_function(state.load_routine);
    preview.picture_width = state.image_width;
    preview.picture_height = state.image_height;
    preview.status = PreviewStatus::none;
    if (!states_a_jpeg_preview(state)) return;
    preview.width = state.thumb_width;
    preview.height = state.thumb_height;
    copy_jpeg_preview(state, preview);
}

}  // namespace

bool jpeg_reaches_end_marker(const uint8_t* jpeg, size_t size) {
    size_t at = 2;
    while (at + 1 < size) {
        const uint8_t marker = jpeg[at + 1];
        if (jpeg[at] != 0xFF || marker == 0x00 || marker == 0xFF ||
            (marker >= 0xD0 && marker <= 0xD7)) {
            at++;
            continue;
        }
        if (marker == 0xD9) return true;
        if (at + 3 >= size) return false;
        at += 2 + (size_t{jpeg[at + 2]} << 8 | jpeg[at + 3]);
    }
    return false;
}

EmbeddedPreview read_embedded_preview(DecodeState& state, const char* path) {
    EmbeddedPreview preview;
    reset_input_state(state);
    state.input_name = path;
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(std::fopen(path, "rb"), std::fclose);
    if (!input) return preview;
    state.input.stream = input.get();
    try {
        identify_camera(state);
        describe(state, preview);
    } catch (const FatalError&) {
        preview = EmbeddedPreview{};  // identification ran out of memory or overflowed
    } catch (const std::bad_alloc&) {
        preview = EmbeddedPreview{};
    }
    state.input.stream = nullptr;
    state.meta_buffer.reset();
    state.image_buffer.reset();
    state.output_icc_profile.reset();
    return preview;
}

}  // namespace pelraw
