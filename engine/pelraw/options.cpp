/*
 * Turns the argument vector into the run settings and the decode options of one EntryState, and
 * prints the usage text. parse_options walks the elements from index 1: a whole-word long option
 * prints its answer and ends the run, and any other element starting with '-' or '+' is one option
 * letter. Each letter's numeric arguments are checked first, then apply_option stores the letter
 * and consumes its arguments. The first element without a leading sign ends the options, and its
 * index is returned. variant_request later copies the stored settings into the variant step's
 * request.
 */
#include "engine/pelraw/options.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/report/messages.h"
#include "engine/pelraw/pelraw.h"
#include "engine/pelraw/entry_state.h"

namespace pelraw {

namespace {

// Letters that take numeric arguments, and how many each takes.
constexpr const char kNumericLetters[] = "nbrkStqmHAC";
// Each digit gives the argument count of the letter at the same position in kNumericLetters: 'r'
// and 'A' take four, 'C' two, the rest one. -o is left out because its argument is optional, and
// -s because it also takes "all".
constexpr const char kNumericCounts[] = "11411111142";

// print_usage prints these in this order, one per line.
constexpr const char* kUsageLines[] = {
    "-v        Print verbose messages",
    "-c        Write image data to standard output",
    "-e        Extract embedded thumbnail image",
    "-i        Identify files without decoding them (a JPEG still gets its resized copies)",
    "-i -v     Identify files and show metadata",
    "-z        Change file dates to camera timestamp",
    "-w        Use camera white balance, if possible",
    "-a        Average the whole image for white balance",
    "-A <x y w h> Average a grey box for white balance",
    "-r <r g b g> Set custom white balance",
    "+M/-M     Use/don't use an embedded color matrix",
    "-G        Render colours as the camera does",
    "-C <r b>  Correct chromatic aberration",
    "-P <file> Fix the dead pixels listed in this file",
    "-K <file> Subtract dark frame (16-bit raw PGM)",
    "-k <num>  Set the darkness level",
    "-S <num>  Set the saturation level",
    "-n <num>  Set threshold for wavelet denoising",
    "-H [0-9]  Highlight mode (0=clip, 1=unclip, 2=blend, 3+=rebuild)",
    "-t [0-7]  Flip image (0=none, 3=180, 5=90CCW, 6=90CW)",
    "-o [0-5]  Output colorspace (raw,sRGB,Adobe,Wide,ProPhoto,XYZ)",
    "-d        Document mode (no color, no interpolation)",
    "-D        Document mode without scaling (totally raw)",
    "-j        Don't stretch or rotate raw pixels",
    "-W        Don't automatically brighten the image",
    "-b <num>  Adjust brightness (default = 1.0)",
    "-q [0-3]  Set the interpolation quality",
    "-h        Half-size color image (twice as fast as \"-q 0\")",
    "-f        Interpolate RGGB as four colors",
    "-m <num>  Apply a 3x3 median filter to R-G and B-G",
    "-s [0..N-1] Select one raw image or \"all\" from each file",
    "-4        Write 16-bit linear instead of 8-bit with gamma",
    "-T        Write TIFF instead of PPM",
    "-R <num>  Resize each JPEG to this one width, 1 to 65500 (default: a series of sizes)",
    "-Q <num>  JPEG quality of the resized copies, 1 to 100 (default = 95)",
    "-O <rgb|yuv> Colour coding of the copies: RGB, or YCbCr 4:2:2 (the default)",
    "-F        Make the copies even when the photo's _tn200.jpg exists already",
    "-E        Size the long edge as shown instead of the width (-R, or the series)",
    "-N        Don't enlarge: a narrower photo keeps its own size",
    "-X <mode> Resize camera raw files too: decode, or the camera's preview",
    "-U <dir>  Write the outputs into this folder (made if missing)",
    "-Y        With -L, also the subfolders, each after the folder's own files",
    "-L <dir>  Process each file in the directory",
};

// The element after the last is an empty text, so a missing argument reads as "".
class Arguments {
public:
    // The vector is not copied; it must outlive the Arguments.
    Arguments(int count, const char* const* vector) : count_(count), vector_(vector) {}
    const char* at(int index) const {
        // An index past the end, or a null element, reads as "", so next() on a missing argument
        // gives atof and atoi a 0.
        return index >= 0 && index < count_ && vector_[index] ? vector_[index] : "";
    }

private:
    int count_;
    const char* const* vector_;
};

// A missing folder name would make the run work in another folder; one the system cannot
// open (PATH_MAX) would look like an empty folder.
bool folder_argument_ok(char letter, const char* folder) {
    // An empty name is refused before it is stored, so the run never falls back to some other
    // folder.
    if (!*folder) {
        err_printf("\"-%c\" needs a folder\n", letter);
        return false;
    }
    // A name of PATH_MAX bytes or more is refused, because opening it would fail and the folder
    // would look empty.
    if (std::strlen(folder) >= PATH_MAX) {
        err_printf("\"-%c\": folder name too long: %s\n", letter, folder);
        return false;
    }
    return true;
}

bool numeric_arguments_ok(char letter, const Arguments& args, int arg) {
    const char* found = std::strchr(kNumericLetters, letter);
    // A bare "-" or "+" (letter 0) is let through here; apply_option then refuses it as an unknown
    // option.
    if (!letter || !found) return true;
    int needed = kNumericCounts[found - kNumericLetters] - '0';
    for (int i = 0; i < needed; i++) {
        // Only the first character of each argument is checked: "-b 1.5" passes and "-b .5" is
        // refused, while "5x" passes and atoi reads its leading 5. A missing argument reads as ""
        // and is refused.
        if (!std::isdigit(static_cast<unsigned char>(args.at(arg + i)[0]))) {
            err_printf("Non-numeric argument to \"-%c\"\n", letter);
            return false;
        }
    }
    return true;
}

// Applies one option whose letter was read; `arg` points past the option element.
bool apply_option(EntryState& state, char opt, char letter, const Arguments& args, int& arg) {
    EntryState& s = state;
    CallSettings& c = s.call;
    // Each call returns the element at arg and moves arg past it, so the arguments are taken in
    // order.
    auto next = [&]() { return args.at(arg++); };
    switch (letter) {
        case 'n': s.denoise_threshold = std::atof(next()); break;
        case 'b': s.brightness = std::atof(next()); break;
        case 'r':
            // Each multiplier takes the next argument in turn.
            for (float& m : s.user_multipliers) m = std::atof(next());
            break;
        case 'C':
            s.aberration_scale[0] = 1 / std::atof(next());
            s.aberration_scale[2] = 1 / std::atof(next());
            break;
        case 'P': s.dead_pixel_list = next(); break;
        case 'K': s.dark_frame_file = next(); break;
        case 'k': s.user_black_level = std::atoi(next()); break;
        case 'S': s.user_white_level = std::atoi(next()); break;
        case 't': s.user_orientation = std::atoi(next()); break;
        case 'q': s.interpolation_quality = std::atoi(next()); break;
        case 'm': s.median_passes = std::atoi(next()); break;
        case 'H': s.highlight_mode = std::atoi(next()); break;
        case 'A':
            // The cast cannot meet a negative number, because the check above demands a leading
            // digit.
            for (unsigned& v : s.balance_box) v = static_cast<unsigned>(std::atoi(next()));
            s.auto_white_balance = 1;
            break;
        case 's': {
            const char* text = next();
            // "all" reads as 0 through atoi, so it selects image 0 and also sets all_images.
            s.selected_image = static_cast<unsigned>(std::abs(std::atoi(text)));
            s.all_images = std::strcmp(text, "all") == 0;
            break;
        }
        case 'o': {
            // The argument is optional: only a lone digit is taken. For "-o 12", arg stays put and
            // "12", which has no leading sign, ends the options as the first input name.
            const char* text = args.at(arg);
            if (std::isdigit(static_cast<unsigned char>(text[0])) && !text[1]) {
                s.output_colour_space = text[0] - '0';
                arg++;
            }
            break;
        }
        case 'i': c.identify_only = 1; break;
        case 'e': c.extract_thumbnail = 1; break;
        case 'c': c.output_to_stdout = 1; break;
        case 'v': s.report_progress = 1; break;
        case 'z': c.set_file_times = 1; break;
        case 'a': s.auto_white_balance = 1; break;
        case 'w': s.camera_white_balance = 1; break;
        // "+M" turns the embedded matrix on and "-M" turns it off.
        case 'M': s.use_embedded_matrix = opt == '+'; break;
        case 'G': s.render_colours = 1; break;
        case 'd':
        case 'D':
            // -d gives mode 1 and -D mode 2; both also stop the diagonal-sensor rotation, as -j
            // does.
            s.raw_document_mode = letter == 'd' ? 1 : 2;
            s.rotate_diagonal_sensor = 0;
            break;
        case 'j': s.rotate_diagonal_sensor = 0; break;
        case 'W': s.keep_brightness = 1; break;
        case 'T': s.write_tiff = 1; break;
        case '4': s.output_bits = 16; break;
        case 'h':
            // Half size also sets four-colour mode; -f sets only the latter.
            s.half_size_output = 1;
            s.four_colour_mode = 1;
            break;
        case 'f': s.four_colour_mode = 1; break;
        case 'F': s.force_variants = 1; break;
        case 'L': {
            const char* folder = next();
            // A bad folder refuses all the options, so the run does not start.
            if (!folder_argument_ok(letter, folder)) return false;
            c.directory_mode = 1;
            c.directory_path = folder;
            break;
        }
        case 'U': {
            const char* folder = next();
            if (!folder_argument_ok(letter, folder)) return false;
            c.output_folder = folder;
            break;
        }
        case 'N': c.no_enlarging = 1; break;
        case 'E': c.long_edge = 1; break;
        case 'X': {
            const char* mode = next();
            if (!std::strcmp(mode, "decode")) {
                c.raw_variants = RawVariants::decode;
            } else if (!std::strcmp(mode, "preview")) {
                c.raw_variants = RawVariants::preview;
            } else {
                // Any other mode refuses all the options; a missing mode reads as "" and is named
                // in the message.
                err_printf("\"-X\" takes decode or preview, not \"%s\"\n", mode);
                return false;
            }
            break;
        }
        case 'Y': c.include_subfolders = 1; break;
        case 'R':
            c.custom_variant = 1;
            // The width is kept as text, unparsed, for the variant step.
            s.variant_width_text = next();
            break;
        case 'Q': c.jpeg_quality = std::atoi(next()); break;
        // Any text other than exactly "rgb" selects YCbCr 4:2:2.
        case 'O': c.rgb_output = std::strcmp(next(), "rgb") == 0; break;
        default: err_printf("Unknown option \"-%c\".\n", letter); return false;
    }
    return true;
}

// Options of more than one letter: each prints its answer, and the run ends there.
struct LongOption {
    const char* name;
    void (*answer)(const char* program);
};

// The program name is not used; the signature only matches LongOption::answer.
void print_version(const char*) { out_printf("pelraw %s\n", kVersion); }

constexpr LongOption kLongOptions[] = {
    {"--help", print_usage},
    {"--version", print_version},
};

const LongOption* find_long_option(const char* element) {
    // Only the whole element matches, so "--help" counts but "--helpme" does not.
    for (const LongOption& option : kLongOptions)
        if (!std::strcmp(element, option.name)) return &option;
    return nullptr;
}

}  // namespace

void print_usage(const char* program) {
    out_printf("\nRaw photo decoder \"pelraw\" v%s", kVersion);
    out_printf("\nby the Pelmora team, for batch photo work");
    out_printf("\nUsage:  %s [OPTION]... [FILE]...\n\n", program);
    for (const char* line : kUsageLines) out_printf("%s\n", line);
    out_printf(
        "\nExit status: 0 when every input was handled (written, kept, or skipped for a "
        "stated reason\nthat is no fault), 1 when any input failed (damaged, unreadable, "
        "not decodable,\nnot written) or the options were refused.\n\n");
}

int parse_options(EntryState& state, int count, const char* const* vector) {
    Arguments args(count, vector);
    // Element 0 is the program name, so options start at 1.
    int arg = 1;
    while (arg < count) {
        const char* element = args.at(arg);
        char opt = element[0];
        // The first element without a sign ends the options, even if option-like elements follow
        // it.
        if (opt != '-' && opt != '+') break;
        if (const LongOption* option = find_long_option(element)) {
            // An empty or missing program name prints as "pelraw".
            option->answer(args.at(0)[0] ? args.at(0) : "pelraw");
            return kOptionsAnswered;
        }
        // Any other element starting with "--" is refused here, before it could be read as the
        // letter '-'.
        if (opt == '-' && element[1] == '-') {
            err_printf("Unknown option \"%s\".\n", element);
            return kOptionsRefused;
        }
        // Only the second character counts: "-vw" gives -v, and its 'w' is ignored.
        char letter = element[1];
        // arg moves past the option element first, so the check and apply_option both read the
        // arguments that follow it.
        arg++;
        if (!numeric_arguments_ok(letter, args, arg)) return kOptionsRefused;
        if (!apply_option(state, opt, letter, args, arg)) return kOptionsRefused;
    }
    // When every element was an option, this equals count, which leaves no input names.
    return arg;
}

VariantRequest variant_request(EntryState& state) {
    VariantRequest request;
    request.input_name = state.input_name;
    request.fallback_folder = state.image_path;
    request.placement = state.output_placement();
    // The int flags of the settings become bools here; any nonzero value means on.
    request.force = state.force_variants != 0;
    request.raw_width = state.raw_width;
    request.raw_height = state.raw_height;
    request.custom = state.call.custom_variant != 0;
    request.width_text = state.variant_width_text;
    request.quality = state.call.jpeg_quality;
    request.rgb = state.call.rgb_output != 0;
    request.no_enlarging = state.call.no_enlarging != 0;
    request.long_edge = state.call.long_edge != 0;
    return request;
}

}  // namespace pelraw
