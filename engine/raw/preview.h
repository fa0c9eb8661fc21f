// The JPEG preview a camera stores beside its raw data, taken without decoding anything.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelraw {

struct DecodeState;

enum class PreviewStatus {
    found,       // `jpeg` holds the whole preview
    none,        // the file states no JPEG preview
    cut_short,   // it states one, but the stream the file holds never reaches its end
    unreadable,  // the file could not be opened, or identification gave up on it
};

struct EmbeddedPreview {
    PreviewStatus status = PreviewStatus::unreadable;
    std::vector<uint8_t> jpeg;
    int width = 0, height = 0;  // as the file states them; 0 when it does not
    // How the picture is to be turned to be seen upright, as an EXIF orientation (1 to 8).
    int orientation = 1;
    // A camera raw file this build can decode, and the picture's size as identified.
    bool raw = false;
    // A camera raw file this build cannot decode (its preview may still show it).
    bool undecodable = false;
    int picture_width = 0, picture_height = 0;
};

// Identifies the file at `path` on `state`, which nothing else may use meanwhile, and copies
// its JPEG preview. Every offset and length of the file is checked against its size. What
// identification says goes where the engine's messages go on this thread. The file is closed
// and the state's buffers freed on return; its identification fields stay for the caller.
EmbeddedPreview read_embedded_preview(DecodeState& state, const char* path);

// Identifies the file at `path` on `state` (as read_embedded_preview does, copying nothing):
// true when it is a camera's raw file, decodable or not; its make is then in the state.
bool identifies_as_camera_raw(DecodeState& state, const char* path);

// Whether the identified input states a JPEG preview (not one a loader decodes).
bool states_a_jpeg_preview(const DecodeState& state);

// The identified input's JPEG preview read whole from its open input: found, none stated,
// or cut short (the stream never reaches its end marker).
PreviewStatus take_jpeg_preview(DecodeState& state, std::vector<uint8_t>& jpeg);

}  // namespace pelraw
