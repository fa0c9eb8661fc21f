/*
 * Reads just enough of a file to describe its embedded JPEG preview or to tell whether it is a
 * camera raw. Identification runs on an opened file, and errors it throws give an empty answer.
 * Preview bytes are kept only when they start and end like a JPEG.
 */
#include "engine/raw/preview.h"

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "engine/base/fatal.h"
#include "engine/base/memory.h"
#include "engine/raw/decode.h"
#include "engine/raw/io/input.h"
#include "engine/raw/output/photo_exif.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/parse/identify.h"
#include "engine/raw/prepare.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

void describe(DecodeState& state, EmbeddedPreview& preview) {
    // Orientation is settled before the EXIF value is taken from the state.
    settle_orientation(state);
    preview.orientation = static_cast<int>(exif_orientation(state));
    preview.raw = state.raw_image_count && load_function(state.load_routine);
    preview.undecodable = is_undecodable_camera_file(state);
    preview.picture_width = state.image_width;
    preview.picture_height = state.image_height;
    preview.status = take_jpeg_preview(state, preview.jpeg);
    // Preview sides are filled only when a JPEG preview is stated, whether found or cut short.
    if (preview.status == PreviewStatus::none) return;
    preview.width = state.thumb_width;
    preview.height = state.thumb_height;
}

}  // namespace

// A preview some loader decodes (raw-coded, or planes) is no JPEG, whatever its writer.
bool states_a_jpeg_preview(const DecodeState& state) {
    return state.thumb_offset && state.thumb_length && state.thumb_load_routine == Loader::none &&
           state.thumb_write_routine == Writer::jpeg_thumb;
}

PreviewStatus take_jpeg_preview(DecodeState& state, std::vector<uint8_t>& jpeg) {
    jpeg.clear();
    if (!states_a_jpeg_preview(state)) return PreviewStatus::none;
    // Fewer than 4 bytes between the offset and the end of the file, including an offset past the
    // end, count as cut short.
    const int64_t left = state.input.size - int64_t{state.thumb_offset};
    if (left < 4) return PreviewStatus::cut_short;
    // The copy is the smallest of the stated length, the bytes left and the allocation limit, and
    // it shrinks to what the read returns.
    const size_t length = static_cast<size_t>(std::min<uint64_t>(
        {state.thumb_length, static_cast<uint64_t>(left), uint64_t{kMaxAllocationBytes}}));
    std::vector<uint8_t> bytes(length);
    state.input.seek(state.thumb_offset);
    bytes.resize(state.input.read(bytes.data(), bytes.size()));
    // The bytes must begin with 0xFF 0xD8, the JPEG start-of-image marker, and reach an end
    // marker; otherwise jpeg stays empty.
    if (bytes.size() < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 ||
        !jpeg_reaches_end_marker(bytes.data(), bytes.size()))
        return PreviewStatus::cut_short;
    jpeg = std::move(bytes);
    return PreviewStatus::found;
}

EmbeddedPreview read_embedded_preview(DecodeState& state, const char* path) {
    EmbeddedPreview preview;
    OpenedFile input(state, path);
    if (!input.ok()) return preview;
    // A FatalError or an allocation failure during identification gives the default preview rather
    // than escaping.
    try {
        identify_camera(state);
        describe(state, preview);
    } catch (const FatalError&) {
        preview = EmbeddedPreview{};  // identification ran out of memory or overflowed
    } catch (const std::bad_alloc&) {
        preview = EmbeddedPreview{};
    }
    return preview;
}

bool identifies_as_camera_raw(DecodeState& state, const char* path) {
    OpenedFile input(state, path);
    if (!input.ok()) return false;
    try {
        identify_camera(state);
    } catch (const FatalError&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
    // True for a raw image with a loader, or for a file known as an undecodable camera file.
    const bool decodable = state.raw_image_count && load_function(state.load_routine);
    return decodable || is_undecodable_camera_file(state);
}

}  // namespace pelraw
