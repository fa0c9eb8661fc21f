// The engine entry: the call's options checked, the inputs listed, the run started.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <utility>

#include "engine/base/output_folder.h"
#include "engine/pelraw/entry_state.h"
#include "engine/pelraw/folder_list.h"
#include "engine/pelraw/options.h"
#include "engine/pelraw/pelraw.h"
#include "engine/pelraw/run.h"
#include "engine/raw/state/state.h"
#include "engine/report/host.h"
#include "engine/report/messages.h"
#include "engine/resize/variants.h"

namespace pelraw {

EntryState& entry_state() {
    // Built on first use, never destroyed: a host may still be handed outcomes at exit.
    static EntryState* state = new EntryState;
    return *state;
}

// Assigning through the RunSettings base resets only that part, including call; reset_decode_state
// covers the DecodeState part, and the outcome starts empty with no input name.
void reset_entry_state(EntryState& state) {
    static_cast<RunSettings&>(state) = RunSettings{};
    reset_decode_state(state);
    state.start_outcome("");
}

InputOutcome& EntryState::outcome() {
    // damage and failure are not cleared here, so the next call passes them in again.
    if (!damage.empty()) outcome_.note_damaged(damage);
    if (!failure.empty()) outcome_.note_failed("%s", failure.c_str());
    return outcome_;
}

void EntryState::start_outcome(const std::string& input) {
    outcome_ = InputOutcome{};
    outcome_.input = input;
}

OutputPlacement EntryState::output_placement() const {
    // directory_mode is an int flag in CallSettings, turned into a bool here.
    return {call.output_folder, call.directory_path, call.directory_mode != 0};
}

OutputTarget EntryState::output_target() const {
    return {output_placement(), call.output_to_stdout != 0, call.extract_thumbnail != 0,
            all_images != 0};
}

namespace {

// Decode options given for one call only: they start afresh at every call, unlike the rest.
void reset_call_options(DecodeOptions& options) {
    // A default-built DecodeOptions supplies the defaults; only these seven fields are reset, and
    // every other decode option keeps its value from the previous call.
    const DecodeOptions fresh;
    options.rotate_diagonal_sensor = fresh.rotate_diagonal_sensor;
    options.interpolation_quality = fresh.interpolation_quality;
    options.user_black_level = fresh.user_black_level;
    options.user_white_level = fresh.user_white_level;
    options.user_orientation = fresh.user_orientation;
    options.dead_pixel_list = fresh.dead_pixel_list;
    options.dark_frame_file = fresh.dark_frame_file;
}

// Standard output belongs to the image for a run with -c.
class ImageOnStandardOutput {
public:
    // Tying the flag to scope releases standard output on every return path, exceptions included.
    explicit ImageOnStandardOutput(bool taken) { set_image_on_standard_output(taken); }
    ~ImageOnStandardOutput() { set_image_on_standard_output(false); }
    ImageOnStandardOutput(const ImageOnStandardOutput&) = delete;
    ImageOnStandardOutput& operator=(const ImageOnStandardOutput&) = delete;
};

// Order matters: call settings and per-call options are reset, and a remembered "always" answer to
// the overwrite question is forgotten, before the options are parsed.
int run_entry(int count, const char* const* vector) {
    EntryState& state = entry_state();
    state.call = CallSettings{};
    reset_call_options(state.options());
    forget_overwrite_always();
    if (count <= 1) {
        // The usage text names the program by vector[0] when there is one, otherwise "pelraw".
        print_usage(count == 1 && vector[0] ? vector[0] : "pelraw");
        return 1;
    }
    int arg = parse_options(state, count, vector);
    if (arg == kOptionsAnswered) return 0;
    if (arg < 0) return 1;
    // A negative value means no choice was given, so the camera white balance setting decides.
    if (state.use_embedded_matrix < 0) state.use_embedded_matrix = state.camera_white_balance;

    CallSettings& call = state.call;
    // A -L run needs no file arguments; its inputs come from the folder listing.
    if (arg >= count && !call.directory_mode) {
        err_printf("No files to process.\n");
        return 1;
    }
    if (call.directory_mode && (call.directory_path.empty() || call.directory_path.back() != '/'))
        call.directory_path += '/';
    if (call.output_to_stdout && isatty(STDOUT_FILENO)) {
        err_printf("Will not write an image to the terminal!\n");
        return 1;
    }
    // The folder is copied first because prepare_output_folder may append a '/', and the message
    // should name the folder as given.
    std::string given_folder = call.output_folder;
    if (!prepare_output_folder(call.output_folder)) {
        err_printf("Cannot save to %s: %s\n", given_folder.c_str(), std::strerror(errno));
        return 1;
    }
    // Built only after the checks above, so an early failure never claims standard output.
    ImageOnStandardOutput image_output(call.output_to_stdout);

    // A bad width is reported but does not stop the run.
    if (call.custom_variant && !custom_variant_width(state.variant_width_text.c_str()))
        err_printf("\"%s\" is not an output width: give whole pixels, 1 to 65500\n",
                   state.variant_width_text.c_str());

    std::deque<std::string> entries;
    int limit = count;
    if (call.directory_mode) {
        // With -Y the tree walk leaves out the output folder; otherwise only the chosen folder's
        // own entries are listed.
        entries = call.include_subfolders
                      ? list_folder_tree(call.directory_path, call.output_folder)
                      : list_folder(call.directory_path);
        // The limit counts listed entries after the options, for example arg 3 and 10 entries give
        // 13.
        limit = arg + static_cast<int>(entries.size());
        state.image_path = call.directory_path;
    }
    out_printf("g_image_path(%s)\n", state.image_path.c_str());
    // Flushed so the path line reaches standard output before anything the run prints.
    std::fflush(stdout);

    int status = run_inputs(state, arg, limit, std::move(entries), vector);
    std::fflush(stdout);
    return status;
}

}  // namespace

int main(int count, const char* const* vector) {
    try {
        return run_entry(count, vector);
    } catch (const std::bad_alloc&) {  // outside any input: listing the folder, say
        err_printf("pelraw: Out of memory in main()\n");
        std::fflush(stdout);
        return 1;
    }
}

}  // namespace pelraw
