// The engine entry: options, the input list and the per-input loop with its recovery point.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>

#include "engine/host.h"
#include "engine/load/input.h"
#include "engine/load/mosaic.h"
#include "engine/messages.h"
#include "engine/outcome.h"
#include "engine/parse/identify.h"
#include "engine/pelraw/options.h"
#include "engine/pelraw/pelraw.h"
#include "engine/state.h"
#include "engine/variants.h"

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
};

bool is_standard_stream(std::FILE* file) {
    return !file || file == stdin || file == stdout || file == stderr;
}

void close_input() {
    if (state.input_file) std::fclose(state.input_file);
    state.input_file = nullptr;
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
        note_skipped("%s", reason);
        return nullptr;
    }
    std::FILE* file = fd >= 0 && fcntl(fd, F_SETFL, O_RDONLY) == 0 ? fdopen(fd, "rb") : nullptr;
    if (!file) {
        int reason = errno;
        if (fd >= 0) close(fd);
        err_printf("%s: %s\n", name, std::strerror(reason));
        note_skipped("cannot open: %s", std::strerror(reason));
    }
    return file;
}

// A second stream on the open input, so that the variant step decodes the very file that was
// identified even if the name now leads elsewhere.
std::FILE* duplicate_input() {
    if (!state.input_file) return nullptr;
    int fd = dup(fileno(state.input_file));
    if (fd < 0) return nullptr;
    std::FILE* copy = fdopen(fd, "rb");
    if (!copy) close(fd);
    return copy;
}

// The outcome of an input nothing more specific was noted for.
void note_default_outcome(const Input& input) {
    if (state.call.identify_only && state.raw_image_count)
        note_skipped("camera raw file, identified only");
    else if (jpeg_extension_length(input.name.c_str()))
        note_skipped("not converted");
    else
        note_skipped("not a JPEG");
}

std::deque<std::string> list_directory(const char* path) {
    std::deque<std::string> names;
    if (DIR* dir = opendir(path)) {
        while (dirent* entry = readdir(dir)) names.emplace_back(entry->d_name);
        closedir(dir);
    }
    if (names.size() >= 2) {
        for (const char* special : {".", ".."}) {
            for (auto it = names.begin(); it != names.end(); ++it) {
                if (*it == special) {
                    names.erase(it);
                    break;
                }
            }
        }
    }
    return names;
}

// Angles from some containers become flip codes.
int orientation_code(int orientation) {
    switch ((orientation + 3600) % 360) {
        case 270: return 5;
        case 180: return 3;
        case 90: return 6;
        default: return orientation;
    }
}

Ending set_file_times(Input& input) {
    if (!state.capture_time) input.status = 1;
    if (input.status) {
        std::fprintf(stderr, "%s has no timestamp.\n", input.name.c_str());
    } else if (state.call.identify_only) {
        std::printf("%10ld%10d %s\n", static_cast<long>(static_cast<int32_t>(state.capture_time)),
                    static_cast<int>(state.shot_order), input.name.c_str());
    } else {
        if (state.report_progress)
            std::fprintf(stderr, "%s time set to %d.\n", input.name.c_str(),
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

void print_metadata_report(const Input& input) {
    std::printf("\nFilename: %s\n", input.name.c_str());
    time_t when = static_cast<time_t>(state.capture_time);
    if (const char* text = std::ctime(&when))
        std::printf("Date: %s", text);
    else
        std::printf("Date: %lld\n", static_cast<long long>(state.capture_time));
    std::printf("Timestamp: %llu\n", static_cast<unsigned long long>(state.capture_time));
    std::printf("Camera: %s %s\n", state.camera_make, state.camera_model);
    std::printf("ISO speed: %d\n", saturate_to_int(state.iso_speed));
    std::printf("Shutter: ");
    double shutter = state.shutter_seconds;
    if (shutter > 0 && shutter < 1) {
        std::printf("1/");
        shutter = 1 / shutter;
    }
    std::printf("%0.1f sec\n", shutter);
    std::printf("Aperture: f/%0.1f\n", state.aperture);
    std::printf("Focal length: %0.1f mm\n", state.focal_length_mm);
    std::printf("Embedded ICC profile: %s\n", state.embedded_profile_length ? "yes" : "no");
    std::printf("Number of raw images: %d\n", state.raw_image_count);
    std::printf("Full size: %d x %d\n", state.raw_width, state.raw_height);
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
    std::printf("Image size:  %4d x %d\n", state.image_width, state.image_height);
    std::printf("Output size: %4d x %d\n", width, height);
    std::printf("Raw colors: %d", state.color_count);
    if (state.cfa_pattern) {
        std::printf("\nFilter pattern: ");
        if (!state.colour_letters[3]) state.colour_letters[3] = 'G';
        for (int i = 0; i < 16; i++)
            std::putchar(state.colour_letters[sensor_colour(i >> 1, i & 1)]);
    }
    std::printf("\nDaylight multipliers:");
    for (int c = 0; c < state.color_count && c < 4; c++)
        std::printf(" %f", state.preset_multipliers[c]);
    if (state.camera_multipliers[0] > 0) {
        std::printf("\nCamera multipliers:");
        for (float m : state.camera_multipliers) std::printf(" %f", m);
    }
    std::printf("\n");
}

void set_buffer_size() {
    bool shrink =
        state.cfa_pattern && (state.half_size_output || state.denoise_threshold != 0 ||
                              state.aberration_scale[0] != 1 || state.aberration_scale[2] != 1);
    state.shrink = shrink;
    state.buffer_height = (state.image_height + state.shrink) >> state.shrink;
    state.buffer_width = (state.image_width + state.shrink) >> state.shrink;
}

// Decoding and writing of raw images and thumbnails arrive with the loaders, the
// processing pipeline and the image writers; until then such inputs are refused plainly.
Ending refuse_decoding(Input& input, const char* what) {
    err_printf("%s: %s is not available in this build\n", input.name.c_str(), what);
    note_skipped("%s is not available in this build", what);
    input.status = 1;
    return Ending::clean_up;
}

Ending handle_thumbnail(Input& input) {
    if (!state.thumb_offset) {
        input.status = 1;
        std::fprintf(stderr, "%s has no thumbnail.\n", input.name.c_str());
        return Ending::next_input;
    }
    return refuse_decoding(input, "thumbnail extraction");
}

// Everything after the input was opened: identification, reports, decoding.
Ending handle_open_input(Input& input) {
    identify_camera();
    input.status = state.raw_image_count ? 0 : 1;
    if (state.call.user_orientation >= 0) state.orientation = state.call.user_orientation;
    state.orientation = orientation_code(state.orientation);

    if (state.call.set_file_times) return set_file_times(input);

    state.write_routine = Writer::write_ppm_tiff;
    if (state.call.extract_thumbnail) return handle_thumbnail(input);
    if (state.load_routine == Loader::kodak_block_ycc_load_raw) {
        state.image_height += state.image_height & 1;
        state.image_width += state.image_width & 1;
    }

    if (state.call.identify_only && state.report_progress && state.camera_make[0])
        print_metadata_report(input);
    else if (!state.raw_image_count)
        std::fprintf(stderr, "Cannot decode file %s\n", input.name.c_str());
    if (!state.raw_image_count) return Ending::variants;

    set_buffer_size();
    if (state.call.identify_only) {
        if (state.report_progress)
            print_size_report();
        else
            std::printf("%s is a %s %s image.\n", input.name.c_str(), state.camera_make,
                        state.camera_model);
        return Ending::next_input;
    }
    return refuse_decoding(input, "raw decoding");
}

void release_input_buffers() {
    state.meta_buffer.reset();
    state.image_buffer.reset();
}

class Run {
public:
    Run(int arg, int limit, std::deque<std::string> entries)
        : arg_(arg), limit_(limit), entries_(std::move(entries)) {}

    int loop(const char* const* vector) {
        int status = 0;
        // A stop takes effect between inputs, so that no output is left half written.
        for (; arg_ < limit_ && !engine_host().stop_requested(); arg_++)
            status = handle_one(vector);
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
            std::printf("ERROR: Please recompile using larger filename size\n");
            ending = Ending::clean_up;
            return true;
        }
        input.name = current_;
        return !is_generated_name(current_.c_str());
    }

    int handle_one(const char* const* vector) {
        Input input;
        release_input_buffers();
        Ending ending = Ending::next_input;
        if (!next_name(vector, input, ending)) return status_;
        state.outcome = InputOutcome{};
        state.outcome.input = input.name;
        int status = handle_named(input, ending);
        if (!state.outcome.noted) note_default_outcome(input);
        engine_host().input_outcome(state.outcome);
        return status;
    }

    int handle_named(Input& input, Ending ending) {
        bool opened = false;
        try {
            if (ending == Ending::clean_up) {
                note_skipped("name too long");
            } else {
                state.input_name = input.name.c_str();
                state.input_file = open_for_reading(input.name.c_str());
                if (!state.input_file) return status_ = input.status;
                opened = true;
                ending = handle_open_input(input);
                if (ending == Ending::variants) {
                    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(duplicate_input(),
                                                                           std::fclose);
                    close_input();
                    close_output(input);
                    generate_variants(source.get());
                    ending = Ending::clean_up;
                }
            }
        } catch (const FatalError&) {
            close_input();
            close_output(input);
            input.status = 1;
            note_skipped("decoding failed");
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
    std::string current_;
    bool repeat_ = false;
    int status_ = 0;
};

}  // namespace

int main(int count, const char* const* vector) {
    state.call = CallSettings{};
    state.g_image_path[kPathSize - 1] = 0;
    setenv("TZ", "UTC", 1);
    tzset();
    if (count <= 1) {
        print_usage(count == 1 && vector[0] ? vector[0] : "pelraw");
        return 1;
    }
    int arg = parse_options(count, vector);
    if (arg < 0) return 1;
    if (state.use_embedded_matrix < 0) state.use_embedded_matrix = state.camera_white_balance;

    CallSettings& call = state.call;
    if (arg >= count && !call.directory_mode) {
        std::fprintf(stderr, "No files to process.\n");
        return 1;
    }
    if (call.directory_mode) {
        size_t length = std::strlen(call.directory_path);
        if (!length || call.directory_path[length - 1] != '/')
            std::strcat(call.directory_path, "/");
    }
    if (call.output_to_stdout && isatty(STDOUT_FILENO)) {
        std::fprintf(stderr, "Will not write an image to the terminal!\n");
        return 1;
    }

    if (call.custom_variant && !custom_variant_width(state.variant_width_text))
        err_printf("\"%s\" is not an output width: give whole pixels, 1 to 65500\n",
                   state.variant_width_text);

    std::deque<std::string> entries;
    int limit = count;
    if (call.directory_mode) {
        entries = list_directory(call.directory_path);
        limit = arg + static_cast<int>(entries.size());
        std::snprintf(state.g_image_path, kPathSize, "%s", call.directory_path);
    }
    std::printf("g_image_path(%s)\n", state.g_image_path);
    std::fflush(stdout);

    Run run(arg, limit, std::move(entries));
    int status = run.loop(vector);
    std::fflush(stdout);
    return status;
}

}  // namespace pelraw
