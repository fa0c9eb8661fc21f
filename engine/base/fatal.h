// Fatal decode errors unwind to the per-input loop of the entry as this exception.
#pragma once

namespace pelraw {

enum FatalCode { kOutOfMemory = 1, kDecoderOverflow = 2, kJpegSizeMismatch = 3 };

struct FatalError {
    int code;
};

[[noreturn]] inline void unwind_to_failure_point(int code) { throw FatalError{code}; }

}  // namespace pelraw
