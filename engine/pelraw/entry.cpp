// The engine entry: options, the input list and the per-input loop with its recovery point.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <utility>

#include "engine/raw/registry/registry.h"
#include "engine/report/host.h"
#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/mosaic.h"
#include "engine/report/messages.h"
#include "engine/report/outcome.h"
#include "engine/base/output_folder.h"
#include "engine/raw/parse/identify.h"
#include "engine/pelraw/folder_list.h"
#include "engine/pelraw/options.h"
#include "engine/pelraw/pelraw.h"
#include "engine/raw/decode.h"
#include "engine/raw/prepare.h"
#include "engine/raw/state/state.h"
#include "engine/base/thread_pool.h"
#include "engine/report/transcript.h"
#include "engine/resize/variants.h"
#include "engine/raw/write_output.h"

namespace pelraw {

namespace {

// Where the handling of one input ended, for the loop to know what comes next.
enum class Ending {
    next_input,  // nothing was allocated: go straight on
    variants,    // close the input, then the variant step, then clean up
    clean_up,    // free the input's buffers, then go on
};

struct Input {
    std::string name;
    std::FILE* output_file = stdout;
    int status = 1;
    const char* step = "main()";  // the routine named when memory runs out
    int earlier_damage = 0;       // reported before the thumbnail was read
};

bool is_standard_stream(std::FILE* file) {
    return !file || file == stdin || file == stdout || file == stderr;
}

void close_input() {
    if (state.input.stream) std::fclose(state.input.stream);
    state.input.stream = nullptr;
}

void close_output(Input& input) {
    if (!is_standard_stream(input.output_file)) std::fclose(input.output_file);
    input.output_file = stdout;
}

// Opened without waiting (a named pipe would block until someone writes to it); only regular
// files are inputs. Reports a failure and notes it as the input's outcome.
std::FILE* open_for_reading(const char* name) {
    int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd >= 0 && (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))) {
        close(fd);
        const char* reason = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file";
        err_printf("%s: %s\n", name, reason);
        state.outcome.note_skipped("%s", reason);
        return nullptr;
    }
    std::FILE* file = fd >= 0 && fcntl(fd, F_SETFL, O_RDONLY) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        int reason = errno;
        if (fd >= 0) close(fd);
        err_printf("%s: %s\n", name, std::strerror(reason));
        state.outcome.note_skipped("cannot open: %s", std::strerror(reason));
    }
    return file;
}

// A second stream on the open input, so that the variant step decodes the very file that was
// identified even if the name now leads elsewhere.
std::FILE* duplicate_input() {
    if (!state.input.stream) return nullptr;
    int fd = dup(fileno(state.input.stream));
    if (fd < 0) return nullptr;
    std::FILE* copy = fdopen(fd, "rb");
    if (!copy) close(fd);
    return copy;
}

// The outcome of an input nothing more specific was noted for.
void note_default_outcome(const std::string& input) {
    if (state.call.identify_only && state.raw_image_count)
        state.outcome.note_skipped("camera raw file, identified only");
    else if (jpeg_extension_length(input.c_str()))
        state.outcome.note_skipped("not converted");
    else
        state.outcome.note_skipped("not a JPEG");
}

Ending set_file_times(Input& input) {
    if (!state.capture_time) input.status = 1;
    if (input.status) {
        err_printf("%s has no timestamp.\n", input.name.c_str());
    } else if (state.call.identify_only) {
        out_printf("%10ld%10d %s\n", static_cast<long>(static_cast<int32_t>(state.capture_time)),
                   static_cast<int>(state.shot_order), input.name.c_str());
    } else {
        if (state.report_progress)
            err_printf("%s time set to %d.\n", input.name.c_str(),
                       static_cast<int>(state.capture_time));
        utimbuf times{static_cast<time_t>(state.capture_time),
                      static_cast<time_t>(state.capture_time)};
        utime(input.name.c_str(), &times);
    }
    return Ending::next_input;
}

// Values from crafted files may not fit an int; truncation toward zero otherwise.
int saturate_to_int(double value) {
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

// The calendar text ctime gives, in UTC whatever the process's time zone: the engine leaves
// the environment alone, since other threads read it.
bool calendar_text(int64_t seconds, char* text, size_t size) {
    static constexpr const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t when = static_cast<time_t>(seconds);
    std::tm t;
    if (!gmtime_r(&when, &t) || t.tm_year > INT_MAX - 1900) return false;
    std::snprintf(text, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[t.tm_wday],
                  kMonths[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return true;
}

void print_metadata_report(const Input& input) {
    out_printf("\nFilename: %s\n", input.name.c_str());
    char date[64];
    if (calendar_text(state.capture_time, date, sizeof date))
        out_printf("Date: %s", date);
    else
        out_printf("Date: %lld\n", static_cast<long long>(state.capture_time));
    out_printf("Timestamp: %llu\n", static_cast<unsigned long long>(state.capture_time));
    out_printf("Camera: %s %s\n", state.camera_make, state.camera_model);
    out_printf("ISO speed: %d\n", saturate_to_int(state.iso_speed));
    out_printf("Shutter: ");
    double shutter = state.shutter_seconds;
    if (shutter > 0 && shutter < 1) {
        out_printf("1/");
        shutter = 1 / shutter;
    }
    out_printf("%0.1f sec\n", shutter);
    out_printf("Aperture: f/%0.1f\n", state.aperture);
    out_printf("Focal length: %0.1f mm\n", state.focal_length_mm);
    out_printf("Embedded ICC profile: %s\n", state.embedded_profile_length ? "yes" : "no");
    out_printf("Number of raw images: %d\n", state.raw_image_count);
    out_printf("Full size: %d x %d\n", state.raw_width, state.raw_height);
}

void print_size_report() {
    int width = state.buffer_width, height = state.buffer_height;
    if (state.call.rotate_diagonal_sensor) {
        if (state.rotated_sensor_width) {
            state.rotated_sensor_width =
                (state.rotated_sensor_width - 1 + state.shrink) >> state.shrink;
            width = static_cast<int>(state.rotated_sensor_width / std::sqrt(0.5));
            height = static_cast<int>((state.buffer_height - state.rotated_sensor_width) /
                                      std::sqrt(0.5));
        } else if (state.pixel_aspect_ratio < 1) {
            height = saturate_to_int(height / state.pixel_aspect_ratio + 0.5);
        } else if (state.pixel_aspect_ratio > 1) {
            width = saturate_to_int(width * state.pixel_aspect_ratio + 0.5);
        }
    }
    if (state.orientation & 4) std::swap(width, height);
    out_printf("Image size:  %4d x %d\n", state.image_width, state.image_height);
    out_printf("Output size: %4d x %d\n", width, height);
    out_printf("Raw colors: %d", state.color_count);
    if (state.cfa_pattern) {
        out_printf("\nFilter pattern: ");
        if (!state.colour_letters[3]) state.colour_letters[3] = 'G';
        for (int i = 0; i < 16; i++)
            out_putchar(state.colour_letters[sensor_colour(i >> 1, i & 1)]);
    }
    out_printf("\nDaylight multipliers:");
    for (int c = 0; c < state.color_count && c < 4; c++)
        out_printf(" %f", state.preset_multipliers[c]);
    if (state.camera_multipliers[0] > 0) {
        out_printf("\nCamera multipliers:");
        for (float m : state.camera_multipliers) out_printf(" %f", m);
    }
    out_printf("\n");
}

// A written image goes on to the variant step; a failed one was reported already.
Ending finish_decoding(Input& input) {
    if (decode_input(input.name.c_str()) == DecodeOutcome::written) {
        state.outcome.note_written(output_name(input.name.c_str()));
        input.status = 0;  // a thumbnail needs no decodable raw image
        return Ending::variants;
    }
    state.outcome.note_skipped("not decoded");
    input.status = 1;
    return Ending::clean_up;
}

// A header whose claims cannot be was reported; nothing was allocated for it.
Ending refuse_claims(Input& input) {
    input.status = 1;
    state.outcome.note_skipped("size refused: the header claims more than the file holds");
    return Ending::next_input;
}

// Everything after the input was opened: identification, reports, decoding.
Ending handle_open_input(Input& input) {
    input.step = "identify_camera()";
    identify_camera();
    input.step = "main()";
    input.status = state.raw_image_count ? 0 : 1;
    settle_orientation();

    if (state.call.set_file_times) return set_file_times(input);

    state.write_routine = Writer::write_ppm_tiff;
    if (state.call.extract_thumbnail) {
        if (!state.thumb_offset) {
            input.status = 1;
            err_printf("%s has no thumbnail.\n", input.name.c_str());
            return Ending::next_input;
        }
        // Whether the thumbnail is kept depends on its own damage alone (see write_output).
        input.earlier_damage = std::exchange(state.data_error, 0);
        if (!take_thumbnail_as_image()) {
            if (!claimed_sides_are_sound(true) || !data_backs_the_claim())
                return refuse_claims(input);
            return finish_decoding(input);
        }
    }
    round_sides_for_loader(state.call.extract_thumbnail);

    if (state.call.identify_only && state.report_progress && state.camera_make[0])
        print_metadata_report(input);
    else if (!state.raw_image_count)
        err_printf("Cannot decode file %s\n", input.name.c_str());
    if (!state.raw_image_count) return Ending::variants;
    if (!size_buffers(state.call.extract_thumbnail)) return refuse_claims(input);
    if (state.call.identify_only) {
        if (state.report_progress)
            print_size_report();
        else
            out_printf("%s is a %s %s image.\n", input.name.c_str(), state.camera_make,
                       state.camera_model);
        return Ending::next_input;
    }
    if (!data_backs_the_claim()) return refuse_claims(input);
    return finish_decoding(input);
}

void release_input_buffers() {
    state.meta_buffer.reset();
    state.image_buffer.reset();
    state.output_icc_profile.reset();
}

class Run {
public:
    Run(int arg, int limit, std::deque<std::string> entries)
        : arg_(arg), limit_(limit), entries_(std::move(entries)) {}

    int loop(const char* const* vector) {
        int status = 0;
        set_active_sequence(&sequence_);
        // A stop takes effect between inputs, so that no output is left half written.
        try {
            for (; arg_ < limit_ && !engine_host().stop_requested(); arg_++)
                status = handle_one(vector);
        } catch (...) {
            sequence_.drain(engine_host());  // tasks in hand still use the sequence
            set_active_sequence(nullptr);
            throw;
        }
        sequence_.drain(engine_host());
        set_active_sequence(nullptr);
        return status;
    }

private:
    // Returns false when the input is to be skipped without a trace.
    bool next_name(const char* const* vector, Input& input, Ending& ending) {
        if (repeat_) {
            input.name = current_;
            repeat_ = false;
            return true;
        }
        if (!state.call.directory_mode) {
            input.name = current_ = vector[arg_];
            return true;
        }
        std::string entry = entries_.empty() ? std::string() : entries_.front();
        if (!entries_.empty()) entries_.pop_front();
        current_ = std::string(state.call.directory_path) + entry;
        if (current_.size() >= static_cast<size_t>(kPathSize)) {
            out_printf("ERROR: Please recompile using larger filename size\n");
            ending = Ending::clean_up;
            return true;
        }
        input.name = current_;
        return !is_generated_name(current_.c_str());
    }

    int handle_one(const char* const* vector) {
        Input input;
        reset_input_state();
        Ending ending = Ending::next_input;
        if (!next_name(vector, input, ending)) return status_;
        sequence_.wait_below(in_flight_limit(), engine_host());
        Transcript& transcript = sequence_.begin(input.name);
        RecordingInto recording(&transcript);
        state.outcome = InputOutcome{};
        state.outcome.input = input.name;
        std::unique_ptr<VariantJob> job;
        int status = 0;
        try {
            status = handle_named(input, ending, job);
        } catch (...) {
            finish(transcript);
            throw;
        }
        if (job)
            hand_out(std::move(job), transcript);
        else
            finish(transcript);
        sequence_.flush(engine_host());
        return status;
    }

    // The input's outcome closes what it said.
    void finish(Transcript& transcript) {
        if (!state.outcome.noted) note_default_outcome(transcript.input());
        transcript.outcome(state.outcome);
        sequence_.close(transcript);
    }

    // Inputs in hand at once: one running per engine thread and one queued behind them, so
    // that a thread finishing its input finds the next one ready while the engine thread is
    // still busy helping. A queued input holds no buffers until it runs.
    static size_t in_flight_limit() { return static_cast<size_t>(engine_thread_count()) + 1; }

    // Decoding and writing of a JPEG input's variants touch nothing of the state, so they run
    // on the engine's threads while the loop goes on identifying later inputs.
    void hand_out(std::unique_ptr<VariantJob> job, Transcript& transcript) {
        std::shared_ptr<VariantJob> shared = std::move(job);
        InputSequence& sequence = sequence_;
        auto task = [shared, &transcript, &sequence] {
            RecordingInto recording(&transcript);
            try {
                run_variant_job(*shared);
            } catch (const std::bad_alloc&) {
                err_printf("%s: Out of memory in %s\n", shared->input_name.c_str(),
                           "run_variant_job()");
                shared->outcome.note_skipped("out of memory");
            } catch (...) {
                shared->outcome.note_skipped("failed");
            }
            shared->source.reset();
            transcript.outcome(shared->outcome);
            sequence.close(transcript);
        };
        try {
            submit_task(task);
        } catch (const std::bad_alloc&) {
            task();  // no room to queue it: do it here
        }
    }

    int handle_named(Input& input, Ending ending, std::unique_ptr<VariantJob>& job) {
        bool opened = false;
        try {
            if (ending == Ending::clean_up) {
                state.outcome.note_skipped("name too long");
            } else {
                state.input_name = input.name.c_str();
                state.input.stream = open_for_reading(input.name.c_str());
                if (!state.input.stream) return status_ = input.status;
                opened = true;
                ending = handle_open_input(input);
                state.data_error |= input.earlier_damage;
                if (state.data_error) input.status = 1;  // even when a picture was rescued
                if (ending == Ending::variants) {
                    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(duplicate_input(),
                                                                           std::fclose);
                    close_input();
                    close_output(input);
                    input.step = "generate_variants()";
                    job = plan_variants(variant_request(), source.release(), state.outcome);
                    ending = Ending::clean_up;
                }
            }
        } catch (const FatalError&) {
            close_input();
            close_output(input);
            input.status = 1;
            state.outcome.note_skipped("decoding failed");
            ending = Ending::clean_up;
        } catch (const std::bad_alloc&) {
            // Whatever ran out of memory, it is this input's out-of-memory failure.
            err_printf("%s: Out of memory in %s\n",
                       input.name.empty() ? current_.c_str() : input.name.c_str(), input.step);
            close_input();
            close_output(input);
            input.status = 1;
            state.outcome.note_skipped("out of memory");
            ending = Ending::clean_up;
        }
        if (opened && ending == Ending::next_input) {
            close_input();
            return status_ = input.status;
        }
        close_input();
        close_output(input);
        clean_up();
        state.input_name = "";
        return status_ = input.status;
    }

    void clean_up() {
        release_input_buffers();
        if (!state.all_images) return;
        if (++state.selected_image < state.raw_image_count) {
            repeat_ = true;
            arg_--;
        } else {
            state.selected_image = 0;
        }
    }

    int arg_, limit_;
    std::deque<std::string> entries_;
    InputSequence sequence_{run_waiting_task};
    std::string current_;
    bool repeat_ = false;
    int status_ = 0;
};

}  // namespace

namespace {

// Standard output belongs to the image for a run with -c.
class ImageOnStandardOutput {
public:
    explicit ImageOnStandardOutput(bool taken) { set_image_on_standard_output(taken); }
    ~ImageOnStandardOutput() { set_image_on_standard_output(false); }
    ImageOnStandardOutput(const ImageOnStandardOutput&) = delete;
    ImageOnStandardOutput& operator=(const ImageOnStandardOutput&) = delete;
};

int run_entry(int count, const char* const* vector) {
    state.call = CallSettings{};
    state.g_image_path[kPathSize - 1] = 0;
    if (count <= 1) {
        print_usage(count == 1 && vector[0] ? vector[0] : "pelraw");
        return 1;
    }
    int arg = parse_options(count, vector);
    if (arg < 0) return 1;
    if (state.use_embedded_matrix < 0) state.use_embedded_matrix = state.camera_white_balance;

    CallSettings& call = state.call;
    if (arg >= count && !call.directory_mode) {
        err_printf("No files to process.\n");
        return 1;
    }
    if (call.directory_mode) {
        size_t length = std::strlen(call.directory_path);
        if (!length || call.directory_path[length - 1] != '/')
            std::strcat(call.directory_path, "/");
    }
    if (call.output_to_stdout && isatty(STDOUT_FILENO)) {
        err_printf("Will not write an image to the terminal!\n");
        return 1;
    }
    std::string given_folder = call.output_folder;
    if (!prepare_output_folder(call.output_folder)) {
        err_printf("Cannot save to %s: %s\n", given_folder.c_str(), std::strerror(errno));
        return 1;
    }
    ImageOnStandardOutput image_output(call.output_to_stdout);

    if (call.custom_variant && !custom_variant_width(state.variant_width_text))
        err_printf("\"%s\" is not an output width: give whole pixels, 1 to 65500\n",
                   state.variant_width_text);

    std::deque<std::string> entries;
    int limit = count;
    if (call.directory_mode) {
        entries = call.include_subfolders
                      ? list_folder_tree(call.directory_path, call.output_folder)
                      : list_folder(call.directory_path);
        limit = arg + static_cast<int>(entries.size());
        std::snprintf(state.g_image_path, kPathSize, "%s", call.directory_path);
    }
    out_printf("g_image_path(%s)\n", state.g_image_path);
    std::fflush(stdout);

    Run run(arg, limit, std::move(entries));
    int status = run.loop(vector);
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
