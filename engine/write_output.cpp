/*
 * Writes the decoded image either to standard output or to a file named by output_name from the
 * input name, the image number and the write routine. write_output gets the routine from
 * write_function and runs it on a TemporaryOutput stream. The target name appears only when commit
 * succeeds after the whole write. Failures of the stream, the close or the rename reach the caller
 * through errno and are reported under the output's name.
 */
#include "engine/write_output.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/output_folder.h"
#include "engine/routines.h"
#include "engine/state.h"
#include "engine/messages.h"

namespace pelraw {

namespace {

constexpr int kMaxTemporaryAttempts = 100;
// Indexed by the clamped colour count minus one: 3 colours gives ".ppm", 0 gives ".pgm", 6 gives
// ".pam".
constexpr const char* kExtensions[] = {".pgm", ".ppm", ".ppm", ".pam"};  // by colour count 1..4

// The temporary file is removed unless committed, also when a fatal error unwinds past it.
class TemporaryOutput {
public:
    explicit TemporaryOutput(const std::string& target) : target_(target) {
        // O_EXCL makes each attempt claim a fresh name. A name that already exists moves on to the
        // next attempt number, and any other open error stops at once.
        for (int attempt = 0; attempt < kMaxTemporaryAttempts && !file_; attempt++) {
            path_ = target + ".part" + std::to_string(getpid()) + "-" + std::to_string(attempt);
            int fd = open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0) {
                if (errno != EEXIST) break;
                continue;
            }
            // When fdopen fails, the descriptor and the new empty file are removed here because
            // nothing else owns them.
            file_ = fdopen(fd, "wb");
            if (!file_) {
                close(fd);
                unlink(path_.c_str());
                break;
            }
        }
        // With no stream, the path is cleared so the destructor never unlinks a file this object
        // did not create.
        if (!file_) path_.clear();
    }
    ~TemporaryOutput() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) unlink(path_.c_str());
    }
    TemporaryOutput(const TemporaryOutput&) = delete;
    TemporaryOutput& operator=(const TemporaryOutput&) = delete;

    std::FILE* file() const { return file_; }

    // Closes and renames; false (errno set) when any write, the close or the rename failed.
    bool commit() {
        // The precondition is that file() was non-null. A stream error keeps its errno, falling
        // back to EIO when errno is 0, and a later close error does not replace that first cause.
        bool written = !std::ferror(file_);
        int saved = written ? 0 : errno ? errno : EIO;
        if (std::fclose(file_) != 0 && written) {
            written = false;
            saved = errno;
        }
        file_ = nullptr;
        if (written && std::rename(path_.c_str(), target_.c_str()) != 0) {
            written = false;
            saved = errno;
        }
        // Clearing the path marks success, so the destructor has nothing left to unlink.
        if (written) path_.clear();
        // errno is restored last because fclose and rename may change it even on success.
        errno = saved;
        return written;
    }

private:
    std::string target_, path_;
    std::FILE* file_ = nullptr;
};

const char* extension() {
    if (state.write_routine == Writer::jpeg_thumb) return ".jpg";
    if (state.write_tiff && state.write_routine == Writer::write_ppm_tiff) return ".tiff";
    int colours = state.color_count < 1 ? 1 : state.color_count > 4 ? 4 : state.color_count;
    return kExtensions[colours - 1];
}

// Counts decimal digits, treating 0 as one digit: 9 gives 1, 10 gives 2, 150 gives 3.
int digits(unsigned value) {
    int count = 1;
    while (value >= 10) value /= 10, count++;
    return count;
}

void report_write_error(const std::string& name) {
    err_printf("%s: %s\n", name.c_str(), std::strerror(errno ? errno : EIO));
}

}  // namespace

std::string output_name(const char* input_name) {
    if (state.call.output_to_stdout) return "standard output";
    std::string name = output_place(input_name);
    size_t dot = name.rfind('.');
    // Everything from the last dot is dropped before the number, the thumbnail marker and the
    // extension are added.
    if (dot != std::string::npos) name.erase(dot);
    if (state.all_images) {
        char number[32];
        // The width comes from the highest image index. With 12 images the last is 11, so image 3
        // becomes "_03"; a count of 0 gives width 1.
        unsigned last = state.raw_image_count ? state.raw_image_count - 1 : 0;
        std::snprintf(number, sizeof number, "_%0*u", digits(last), state.selected_image);
        name += number;
    }
    if (state.call.extract_thumbnail) name += ".thumb";
    return name + extension();
}

bool write_output(const char* input_name) {
    const std::string name = output_name(input_name);
    WriteFunction write = write_function(state.write_routine);
    if (state.call.output_to_stdout) {
        if (state.report_progress) err_printf("Writing data to %s ...\n", name.c_str());
        // errno is cleared so report_write_error can tell a real error from none and fall back to
        // EIO.
        errno = 0;
        write(stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            report_write_error(name);
            // The error flag is cleared so this failure is not reported again on later writes to
            // stdout.
            std::clearerr(stdout);
            return false;
        }
        return true;
    }
    if (!make_output_subfolders(name)) {
        err_system(name.c_str());
        return false;
    }
    TemporaryOutput output(name);
    if (!output.file()) {
        err_system(name.c_str());
        return false;
    }
    if (state.report_progress) err_printf("Writing data to %s ...\n", name.c_str());
    errno = 0;
    write(output.file());
    if (!output.commit()) {
        report_write_error(name);
        return false;
    }
    return true;
}

}  // namespace pelraw
