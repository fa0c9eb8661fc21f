#include "engine/raw/write_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/raw/registry/registry.h"
#include "engine/report/messages.h"
#include "engine/base/partial_files.h"
#include "engine/base/output_folder.h"
#include "engine/raw/state/routines.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr const char* kExtensions[] = {".pgm", ".ppm", ".ppm", ".pam"};  // by colour count 1..4

const char* extension(const DecodeState& state) {
    if (state.write_routine == Writer::jpeg_thumb) return ".jpg";
    if (state.write_tiff && state.write_routine == Writer::write_ppm_tiff) return ".tiff";
    int colours = state.color_count < 1 ? 1 : state.color_count > 4 ? 4 : state.color_count;
    return kExtensions[colours - 1];
}

int digits(unsigned value) {
    int count = 1;
    while (value >= 10) value /= 10, count++;
    return count;
}

// "<output>: <reason>" on standard error, and the decode's failure.
void report_write_error(DecodeState& state, const std::string& name, int reason) {
    err_printf("%s: %s\n", name.c_str(), std::strerror(reason));
    if (state.failure.empty())
        state.failure = "cannot write the output: " + std::string(std::strerror(reason));
}

// Damage reported while a thumbnail was read means it is cut short: it is not kept. The entry
// puts aside what was reported of the input before.
bool thumbnail_cut(const DecodeState& state, const OutputTarget& target) {
    return target.thumbnail && state.data_error;
}

}  // namespace

std::string output_name(const DecodeState& state, const OutputTarget& target,
                        const char* input_name) {
    if (target.to_stdout) return "standard output";
    std::string name = output_place(target.placement, input_name);
    // The extension of the file name only: a folder may have a dot in its name.
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
    if (target.numbered) {
        char number[32];
        unsigned last = state.raw_image_count ? state.raw_image_count - 1 : 0;
        std::snprintf(number, sizeof number, "_%0*u", digits(last), state.selected_image);
        name += number;
    }
    if (target.thumbnail) name += ".thumb";
    return name + extension(state);
}

bool write_output(DecodeState& state, const OutputTarget& target, const char* input_name) {
    const std::string name = output_name(state, target, input_name);
    WriteFunction write = write_function(state.write_routine);
    if (target.to_stdout) {
        if (state.report_progress) err_printf("Writing data to %s ...\n", name.c_str());
        errno = 0;
        write(state, stdout);
        if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
            report_write_error(state, name, errno ? errno : EIO);
            std::clearerr(stdout);
            return false;
        }
        return !thumbnail_cut(state, target);
    }
    OwnedFd folder = open_output_folder(target.placement, name);
    if (!folder) {
        report_write_error(state, name, errno);
        return false;
    }
    PartialFile output;
    if (!output.open(folder.get(), leaf_of(name))) {
        report_write_error(state, name, errno);
        return false;
    }
    if (state.report_progress) err_printf("Writing data to %s ...\n", name.c_str());
    write(state, output.stream());
    if (thumbnail_cut(state, target)) return false;  // the temporary file goes unseen
    // A decode's image replaces its earlier one unasked, as it always has.
    if (!output.commit(Existing::replace)) {
        report_write_error(state, name, errno);
        return false;
    }
    return true;
}

}  // namespace pelraw
