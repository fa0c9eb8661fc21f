// EXIF and GPS directories, capture date text and linearisation tables.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/parse/tiff_internal.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Each case reads from wherever read_entry_header left the input, and read_exif_ifd seeks to
// e.next afterwards, so a case need not use up its whole entry.
void read_exif_entry(DecodeState& state, int64_t base, const EntryHeader& e, bool kodak) {
    switch (e.tag) {
        case 33434:
            state.shutter_seconds =
                static_cast<float>(read_stored_real(state, e.type, state.stored.exposure));
            break;
        case 33437:
            state.aperture =
                static_cast<float>(read_stored_real(state, e.type, state.stored.f_number));
            break;
        case 34855:
            state.iso_speed = static_cast<float>(read_u16(state));
            // The ISO word is kept for output only when it was stored as type 3; any other type
            // records 0.
            state.stored.iso = e.type == 3 ? static_cast<uint16_t>(state.iso_speed) : 0;
            break;
        // Only this date keeps its text in stored.date_original; the next tag sets capture_time
        // alone.
        case 36867: read_date_time(state, 0, &state.stored.date_original); break;
        case 36868: read_date_time(state, 0); break;
        case 37377: {
            // The value is negated so the exposure is 2^exponent, e.g. a stored 7 gives 2^-7,
            // about 0.0078 s. It is used only when no shutter time was read before it, and an
            // exponent of 128 or more is dropped because 2^128 is past the float range.
            double exponent = -read_tiff_real(state, e.type);
            if (exponent < 128 && state.shutter_seconds == 0)
                state.shutter_seconds = static_cast<float>(std::pow(2, exponent));
            break;
        }
        case 37378:
            // Aperture is 2^(value / 2): a stored 4 gives f/4.
            state.aperture = static_cast<float>(std::pow(2, read_tiff_real(state, e.type) / 2));
            break;
        case 37386:
            state.focal_length_mm =
                static_cast<float>(read_stored_real(state, e.type, state.stored.focal_length));
            break;
        case 37500: read_maker_note(state, base, 0); break;
        case 40962:
            // Pixel sizes come from these tags only when the make read so far begins with EASTMAN.
            if (kodak) state.raw_width = claimed_side(state, read_u32(state));
            break;
        case 40963:
            if (kodak) state.raw_height = claimed_side(state, read_u32(state));
            break;
        case 41730:
            // Only an entry whose first word has both 16-bit halves equal to 2 is used.
            if (read_u32(state) != 0x00020002) break;
            state.exif_cfa = 0;
            for (int k = 0; k < 8; k += 2)
                state.exif_cfa |= static_cast<uint32_t>(read_byte(state) & 0xff) * 0x01010101u << k;
            break;
        default: break;
    }
}

void read_gps_text(DecodeState& state, int first_word, uint32_t count) {
    // At most 12 bytes are read; a count of 0 stores nothing.
    int size = static_cast<int>(count < 12 ? count : 12);
    if (size < 1) return;
    char text[12];
    read_text_line(state, text, size);
    // The text and its NUL are copied from gps_data[first_word] onwards, so up to 12 bytes span
    // three 32-bit words.
    std::memcpy(&state.gps_data[first_word], text, std::strlen(text) + 1);
}

struct GpsForm {
    unsigned tag, type, count;  // count 0: any
};

// The GPS tags kept, in the type and count the EXIF standard gives them; only a tag stored in
// that form is carried into the outputs.
constexpr GpsForm kGpsForms[] = {{1, 2, 2}, {2, 5, 3}, {3, 2, 2},  {4, 5, 3},  {5, 1, 1},
                                 {6, 5, 1}, {7, 5, 3}, {18, 2, 0}, {29, 2, 11}};

// A tag missing from kGpsForms fails, as does one with another type; a count of 0 in the table
// accepts any count.
bool in_standard_form(const EntryHeader& e) {
    for (const GpsForm& form : kGpsForms)
        if (form.tag == e.tag) return form.type == e.type && (!form.count || form.count == e.count);
    return false;
}

void read_gps_entry(DecodeState& state, const EntryHeader& e) {
    // One bit per tag number; the highest kept tag, 29, still fits in the 32-bit mask.
    if (in_standard_form(e)) state.stored.gps_tags |= 1u << e.tag;
    switch (e.tag) {
        case 1:
        case 3:
        case 5:
            // Tags 1, 3 and 5 land in words 29, 30 and 31, since 29 + tag / 2 gives 29 + 0, 1 and
            // 2.
            state.gps_data[29 + e.tag / 2] = static_cast<uint32_t>(read_byte(state) & 0xff);
            break;
        case 2:
        case 4:
        case 7:
            // Tags 2, 4 and 7 take six words each, starting at tag / 3 * 6: words 0, 6 and 12.
            for (int c = 0; c < 6; c++) state.gps_data[e.tag / 3 * 6 + c] = read_u32(state);
            break;
        case 6:
            for (int c = 0; c < 2; c++) state.gps_data[18 + c] = read_u32(state);
            break;
        case 18:
        // Text starts at word 14 + tag / 3: word 20 for tag 18 and word 23 for tag 29, both clear
        // of words 29 to 31.
        case 29: read_gps_text(state, 14 + e.tag / 3, e.count); break;
        default: break;
    }
}

// "%d" as sscanf reads it, but saturating instead of overflowing.
bool parse_number(const char*& text, int& value) {
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') text++;
    bool negative = *text == '-';
    if (*text == '-' || *text == '+') text++;
    // A sign with no digit after it fails, and text is left just past the sign.
    if (*text < '0' || *text > '9') return false;
    long long number = 0;
    for (; *text >= '0' && *text <= '9'; text++)
        number = std::min(number * 10 + (*text - '0'), 99999999LL);
    value = static_cast<int>(negative ? -number : number);
    return true;
}

// Six numbers as "%d:%d:%d %d:%d:%d" reads them.
bool parse_date_time(const char* text, int (&field)[6]) {
    // Separator expected after each of the first five numbers: a colon, except after the day,
    // where any run of blanks (none included) is accepted.
    static constexpr char kSeparators[] = ":: ::";
    for (int i = 0; i < 6; i++) {
        if (!parse_number(text, field[i])) return false;
        if (i == 5) break;
        if (kSeparators[i] == ' ') {
            while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\r') text++;
        } else if (*text++ != ':') {
            return false;
        }
    }
    return true;
}

// "YYYY:MM:DD HH:MM:SS", digits and separators where the EXIF standard puts them.
bool in_exif_date_form(const char* text) {
    static constexpr char kForm[] = "0000:00:00 00:00:00";
    for (size_t i = 0; i < sizeof kForm - 1; i++) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '0' in kForm stands for any digit; every other character must match exactly.
        if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return false;
    }
    return true;
}

}  // namespace

void keep_stored_text(char* stored, const char* text) {
    // Longer text is cut to kTextSize - 1 characters and NUL-terminated.
    std::snprintf(stored, kTextSize, "%s", text);
}

double read_stored_real(DecodeState& state, unsigned type, uint32_t (&words)[2]) {
    // Both words are cleared first, so only a type-5 entry with a nonzero denominator leaves a
    // stored fraction behind.
    words[0] = words[1] = 0;
    if (type != 5) return read_tiff_real(state, static_cast<int>(type));
    const uint32_t numerator = read_u32(state), denominator = read_u32(state);
    if (denominator) {
        words[0] = numerator;
        words[1] = denominator;
    }
    return static_cast<double>(numerator) / denominator;
}

void read_exif_ifd(DecodeState& state, int64_t base) {
    // The guard counts this directory against tiff_depth for as long as the function runs; when
    // the limit is reached, the directory is skipped.
    NestingLevel nesting(state.input.budget.tiff_depth, kMaxContainerDepth);
    if (nesting.too_deep()) return;
    bool kodak = !std::strncmp(state.camera_make, "EASTMAN", 7);
    unsigned entries = read_u16(state);
    while (entries-- && take_directory_entry(state)) {
        EntryHeader e = read_entry_header(state, base);
        read_exif_entry(state, base, e, kodak);
        // Seeking to e.next makes each entry start at its own place, whatever its case read.
        seek_input(state, e.next);
    }
}

void read_gps_ifd(DecodeState& state, int64_t base) {
    unsigned entries = read_u16(state);
    while (entries-- && take_directory_entry(state)) {
        EntryHeader e = read_entry_header(state, base);
        read_gps_entry(state, e);
        seek_input(state, e.next);
    }
}

int64_t utc_seconds(std::tm broken_down) {
    // timegm reads the fields as UTC, so no daylight-saving shift is applied.
    broken_down.tm_isdst = 0;
    return static_cast<int64_t>(timegm(&broken_down));
}

void read_date_time(DecodeState& state, int reversed, char (*stored)[20]) {
    char text[20] = {};
    // Always 19 bytes; reversed stores them back to front for headers that keep the date that way,
    // and EOF becomes a NUL that ends the text early.
    for (int i = 0; i < 19; i++) {
        int c = read_byte(state);
        text[reversed ? 18 - i : i] = static_cast<char>(c == EOF ? 0 : c);
    }
    // The stored copy gets text only in the exact EXIF layout; anything else stores an empty
    // string.
    if (stored) std::snprintf(*stored, sizeof *stored, "%s", in_exif_date_form(text) ? text : "");
    int field[6];
    // Parsing is looser than the layout check, so text like "2020:1:2 3:4:5" still sets
    // capture_time even though nothing was stored.
    if (!parse_date_time(text, field)) return;
    std::tm t{};
    t.tm_year = field[0] - 1900;
    t.tm_mon = field[1] - 1;
    t.tm_mday = field[2];
    t.tm_hour = field[3];
    t.tm_min = field[4];
    t.tm_sec = field[5];
    t.tm_isdst = 0;
    int64_t when = utc_seconds(t);
    // Times at or before the epoch, including timegm's -1 on failure, leave capture_time
    // unchanged.
    if (when > 0) state.capture_time = when;
}

void read_linearization_table(DecodeState& state, unsigned count) {
    // At most 4096 entries are read; the rest of the table repeats the last one read, so with 1024
    // entries, entries 1024 to 4095 equal entry 1023, and that value becomes the white level. With
    // count 0 nothing is read and the table is filled from entry 0's existing value.
    size_t n = count < 4096 ? count : 4096;
    read_u16_array(state, state.tone_curve, n);
    for (size_t i = std::max<size_t>(n, 1); i < 4096; i++)
        state.tone_curve[i] = state.tone_curve[i - 1];
    state.white_level = state.tone_curve[4095];
}

}  // namespace pelraw
