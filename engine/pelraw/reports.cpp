/*
 * Prints the identification reports: the metadata report gives filename, UTC date, camera,
 * exposure and claimed raw size, and the size report gives the image and output sides, filter
 * pattern and multipliers. Both read a DecodeState filled by identification. calendar_text formats
 * dates for the metadata report without touching the process's time zone.
 */
#include "engine/pelraw/reports.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "engine/raw/prepare.h"
#include "engine/raw/state/mosaic.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Values from crafted files may not fit an int; truncation toward zero otherwise.
int saturate_to_int(double value) {
    // NaN is the only value unequal to itself, and it prints as 0.
    if (!(value == value)) return 0;
    if (value >= 2147483647.0) return 2147483647;
    // INT_MIN is written as -2147483647 - 1 so the constant stays an int.
    if (value <= -2147483648.0) return -2147483647 - 1;
    return static_cast<int>(value);
}

}  // namespace

bool calendar_text(int64_t seconds, char* text, size_t size) {
    static constexpr const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                  "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t when = static_cast<time_t>(seconds);
    std::tm t;
    // gmtime_r fills the caller's tm, so threads do not share a buffer; the year check keeps
    // tm_year + 1900 from overflowing int.
    if (!gmtime_r(&when, &t) || t.tm_year > INT_MAX - 1900) return false;
    // Width 3 on the day pads it: 0 seconds gives "Thu Jan  1 00:00:00 1970\n", with ctime's
    // trailing newline.
    std::snprintf(text, size, "%.3s %.3s%3d %.2d:%.2d:%.2d %d\n", kDays[t.tm_wday],
                  kMonths[t.tm_mon], t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, t.tm_year + 1900);
    return true;
}

void print_metadata_report(DecodeState& state, const Input& input) {
    out_printf("\nFilename: %s\n", input.name.c_str());
    char date[64];
    // The calendar text carries its own newline; the fallback prints the raw seconds and adds one.
    if (calendar_text(state.capture_time, date, sizeof date))
        out_printf("Date: %s", date);
    else
        out_printf("Date: %lld\n", static_cast<long long>(state.capture_time));
    out_printf("Timestamp: %llu\n", static_cast<unsigned long long>(state.capture_time));
    out_printf("Camera: %s %s\n", state.camera_make, state.camera_model);
    out_printf("ISO speed: %d\n", saturate_to_int(state.iso_speed));
    out_printf("Shutter: ");
    double shutter = state.shutter_seconds;
    // A shutter under one second is shown as its reciprocal: 0.004 prints "1/250.0 sec".
    if (shutter > 0 && shutter < 1) {
        out_printf("1/");
        shutter = 1 / shutter;
    }
    out_printf("%0.1f sec\n", shutter);
    out_printf("Aperture: f/%0.1f\n", state.aperture);
    out_printf("Focal length: %0.1f mm\n", state.focal_length_mm);
    out_printf("Embedded ICC profile: %s\n", state.embedded_profile_length ? "yes" : "no");
    out_printf("Number of raw images: %d\n", state.raw_image_count);
    // A side the header claims beyond what is kept is refused next, with the claimed value.
    if (!state.oversized_side)
        out_printf("Full size: %d x %d\n", state.raw_width, state.raw_height);
}

void print_size_report(DecodeState& state) {
    const PictureSides output =
        decoded_sides(state, state.half_size_output, state.rotate_diagonal_sensor);
    out_printf("Image size:  %4d x %d\n", state.image_width, state.image_height);
    out_printf("Output size: %4d x %d\n", output.width, output.height);
    out_printf("Raw colors: %d", state.color_count);
    if (state.cfa_pattern) {
        out_printf("\nFilter pattern: ");
        // An unset fourth colour letter becomes 'G', so each of the printed positions has a
        // letter.
        if (!state.colour_letters[3]) state.colour_letters[3] = 'G';
        // i >> 1 walks rows 0 to 7 and i & 1 columns 0 and 1, printing 16 letters with no
        // separator.
        for (int i = 0; i < 16; i++)
            out_putchar(state.colour_letters[sensor_colour(state, i >> 1, i & 1)]);
    }
    out_printf("\nDaylight multipliers:");
    for (int c = 0; c < state.color_count && c < 4; c++)
        out_printf(" %f", state.preset_multipliers[c]);
    // Camera multipliers are printed only when the first is positive, and then the whole array is
    // printed.
    if (state.camera_multipliers[0] > 0) {
        out_printf("\nCamera multipliers:");
        for (float m : state.camera_multipliers) out_printf(" %f", m);
    }
    out_printf("\n");
}

}  // namespace pelraw
