// Decoding of one identified raw input: loading, the processing pipeline and the output.
#pragma once

#include <cstdio>
#include <string>

namespace pelraw {

struct DecodeState;
struct Picture;
struct OutputTarget;

// A camera's file (a make identified, no JPEG) that holds no raw data this build decodes.
bool is_undecodable_camera_file(const DecodeState& state);
// Why the identified input cannot be decoded: "cannot decode: <reason>", or "cannot decode"
// when identification named none.
std::string cannot_decode_text(const DecodeState& state);

// Says on the engine's messages, in one line, that the input cannot be decoded and why.
void say_cannot_decode(const DecodeState& state);

// Loads the raw samples and runs the processing pipeline on them. False, after a message,
// when this build cannot decode the input.
bool decode_image(DecodeState& state);

// What became of an input handed to decode_input.
enum class DecodeOutcome {
    written,  // the image or thumbnail is complete under its output name
    failed,   // reported; nothing was left under the output name
};

// Decodes the identified input (or takes its thumbnail when the caller chose a thumbnail
// writer) and writes the output at `target`.
DecodeOutcome decode_input(DecodeState& state, const OutputTarget& target, const char* name);

// A file opened on a state for a caller of the decoder other than the entry: everything of
// an earlier input is reset first; the file is closed and the input's buffers freed when
// the scope ends, however it ends. ok() is false (errno set) when the file cannot be opened.
class OpenedFile {
public:
    OpenedFile(DecodeState& state, const char* path);
    ~OpenedFile();
    OpenedFile(const OpenedFile&) = delete;
    OpenedFile& operator=(const OpenedFile&) = delete;
    bool ok() const { return stream_ != nullptr; }

private:
    DecodeState& state_;
    std::FILE* stream_;
};

// The decoder as a library: identifies the file at `path` and decodes it with the decode
// options in `state`, prepared as the entry prepares a decode, and writes the image as the
// default writer does to `out`. Everything of the input is reset first and released after;
// the options stay. Each decode works on its own state and input, so decodes on other
// threads may run at the same time. False when the file is no raw image this build decodes,
// its claims are refused, or it is damaged (all reported).
bool decode_file(DecodeState& state, const char* path, std::FILE* out);
// The same into `picture`, as write_picture makes it; on false the picture is left empty.
bool decode_file(DecodeState& state, const char* path, Picture& picture);

}  // namespace pelraw
