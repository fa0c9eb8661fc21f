/*
 * Opens, duplicates and closes the streams of one input, and notes how its handling ended when
 * nothing more specific applies. open_for_reading opens without blocking, refuses anything but a
 * regular file, then makes reads blocking again before wrapping the descriptor in a FILE.
 * duplicate_input gives the variant step a descriptor of its own on the same open file.
 * close_output never closes a standard stream and leaves stdout as the output.
 */
#include "engine/pelraw/inputs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "engine/raw/decode.h"
#include "engine/pelraw/entry_state.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"
#include "engine/resize/variants.h"

namespace pelraw {

// A null stream counts as standard too, so close_output never hands null to fclose.
bool is_standard_stream(std::FILE* file) {
    return !file || file == stdin || file == stdout || file == stderr;
}

void close_input(DecodeState& state) {
    if (state.input.stream) std::fclose(state.input.stream);
    state.input.stream = nullptr;
}

void close_output(Input& input) {
    if (!is_standard_stream(input.output_file)) std::fclose(input.output_file);
    input.output_file = stdout;
}

std::FILE* open_for_reading(EntryState& state, const char* name) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    // Directories, devices and pipes are refused here, after the open that could not block; a
    // directory is named as such, anything else as not a regular file.
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        const char* reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        err_printf("%s: %s\n", name, reason);
        state.outcome().note_not_taken(state.call.directory_mode, reason);
        return nullptr;
    }
    // F_SETFL with O_RDONLY clears O_NONBLOCK, so later reads wait for data as usual; F_SETFL
    // leaves the access mode as it is.
    std::FILE* file = fd >= 0 && fcntl(fd, F_SETFL, O_RDONLY) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        // errno is kept before close, which may change it.
        int reason = errno;
        if (fd >= 0) close(fd);
        err_printf("%s: %s\n", name, std::strerror(reason));
        state.outcome().note_failed("cannot open: %s", std::strerror(reason));
    }
    return file;
}

std::FILE* duplicate_input(const DecodeState& state) {
    if (!state.input.stream) return nullptr;
    // The duplicate shares the open file description, so it still reads the file that was opened
    // even if its name has since been renamed or replaced.
    int fd = dup(fileno(state.input.stream));
    if (fd < 0) return nullptr;
    std::FILE* copy = fdopen(fd, "rb");
    if (!copy) close(fd);
    return copy;
}

void note_default_outcome(EntryState& state, const std::string& input) {
    // The order matters: with -i a camera raw file is only identified, a name with a JPEG
    // extension is skipped without conversion, and anything else is not taken.
    if (state.call.identify_only && (state.raw_image_count || is_undecodable_camera_file(state)))
        state.outcome().note_skipped("camera raw file, identified only");
    else if (jpeg_extension_length(input.c_str()))
        state.outcome().note_skipped("not converted");
    else
        state.outcome().note_not_taken(state.call.directory_mode, "not a JPEG");
}

void report_cannot_decode(EntryState& state) {
    say_cannot_decode(state);
    state.outcome().note_failed("%s", cannot_decode_text(state).c_str());
}

}  // namespace pelraw
