// Rollei: a text header of KEY=value lines ending at "EOHD".
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Reads a Rollei text header line by line from the start of the file, splitting each line at '='
// into key and value and letting read_line store date, time, size and thumbnail fields in a
// RolleiHeader or the state. Reading stops at EOHD, at end of file or after kMaxLines lines. The
// raw data is then placed right after the thumbnail, at two bytes per pixel, and make and model
// are fixed.
constexpr int kLineSize = 128;   // 127 characters and the NUL
constexpr int kMaxLines = 1000;  // the header holds a few dozen

// Parts as the file writes them: month from 1 and the full year, both converted in
// set_capture_time.
struct RolleiHeader {
    int day = 0, month = 0, year = 0, hour = 0, minute = 0, second = 0;
};

// "%d<sep>%d<sep>%d": fields read before a mismatch are kept, like scanf.
void scan_triple(const char* text, char separator, int& a, int& b, int& c) {
    TextScanner scan(text);
    if (scan.integer(a) && scan.literal(separator) && scan.integer(b) && scan.literal(separator))
        scan.integer(c);
}

// Keys are compared whole, trailing blanks included as "X  " shows; a repeated key overwrites the
// earlier value.
void read_line(DecodeState& state, const char* key, const char* value, RolleiHeader& header) {
    if (!std::strcmp(key, "DAT")) scan_triple(value, '.', header.day, header.month, header.year);
    if (!std::strcmp(key, "TIM"))
        scan_triple(value, ':', header.hour, header.minute, header.second);
    if (!std::strcmp(key, "HDR")) state.thumb_offset = static_cast<uint32_t>(parse_integer(value));
    if (!std::strcmp(key, "X  ")) state.raw_width = claimed_side(state, parse_integer(value));
    if (!std::strcmp(key, "Y  ")) state.raw_height = claimed_side(state, parse_integer(value));
    if (!std::strcmp(key, "TX "))
        state.thumb_width = claimed_thumb_side(state, parse_integer(value));
    if (!std::strcmp(key, "TY "))
        state.thumb_height = claimed_thumb_side(state, parse_integer(value));
}

void set_capture_time(DecodeState& state, const RolleiHeader& h) {
    std::tm when{};
    when.tm_year = h.year - 1900;
    when.tm_mon = h.month - 1;
    when.tm_mday = h.day;
    when.tm_hour = h.hour;
    when.tm_min = h.minute;
    when.tm_sec = h.second;
    int64_t time = utc_seconds(when);
    if (time > 0) state.capture_time = time;
}

}  // namespace

void read_rollei(DecodeState& state) {
    seek_input(state, 0);
    RolleiHeader header;
    char line[kLineSize];
    for (int n = 0;
         n < kMaxLines && state.input.stream && std::fgets(line, sizeof line, state.input.stream);
         n++) {
        if (!std::strncmp(line, "EOHD", 4)) break;
        // Line ends are cut before splitting so values carry no CR or LF; a line over 127
        // characters is read in pieces, each handled as its own line.
        line[std::strcspn(line, "\r\n")] = 0;
        char* value = std::strchr(line, '=');
        if (value)
            *value++ = 0;
        else
            value = line + std::strlen(line);
        read_line(state, line, value, header);
    }
    // E.g. a 96 x 72 thumbnail at offset 1024 puts the data at 1024 + 96 * 72 * 2 = 14848.
    state.data_offset =
        state.thumb_offset + static_cast<uint32_t>(state.thumb_width) * state.thumb_height * 2;
    set_capture_time(state, header);
    set_text(state.camera_make, sizeof state.camera_make, "Rollei");
    set_text(state.camera_model, sizeof state.camera_model, "d530flex");
    state.thumb_write_routine = Writer::rollei_thumb;
}

}  // namespace pelraw
