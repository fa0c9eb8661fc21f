// Repairs of defective sensor sites: zero-valued sites and the user's dead-pixel list.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/raw/state/mosaic.h"
#include "engine/raw/process/steps.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

constexpr int kDeadListLineSize = 128;  // at most 127 characters of a line are read
constexpr size_t kMaxWorkingDirectory = 1 << 16;

// Doubles a buffer from 32 bytes, up to 65536, until getcwd succeeds, leaving the last 16 bytes
// unused, and returns empty if no size suffices. c_str() cuts the result at its first null.
std::string working_directory() {
    std::string buffer(32, '\0');
    while (buffer.size() <= kMaxWorkingDirectory) {
        if (getcwd(buffer.data(), buffer.size() - 16)) return buffer.c_str();
        buffer.resize(buffer.size() * 2);
    }
    return std::string();
}

// ".badpixels" in the working directory or the nearest of its parents.
std::FILE* find_default_list() {
    std::string path = working_directory();
    // A drive prefix is dropped and backslashes become slashes. A path such as C:\a\b becomes
    // /a/b, which is tried as /a/b/.badpixels and then /a/.badpixels. A relative or empty path
    // skips straight to the root.
    if (path.size() >= 2 && path[1] == ':') path.erase(0, 2);
    for (char& c : path)
        if (c == '\\') c = '/';
    if (!path.empty() && path.back() == '/') path.pop_back();
    while (!path.empty() && path[0] == '/') {
        if (std::FILE* file = std::fopen((path + "/.badpixels").c_str(), "r")) return file;
        size_t slash = path.rfind('/');
        if (slash == 0 || slash == std::string::npos) break;
        path.erase(slash);
    }
    // The root itself is the last place searched.
    return std::fopen("/.badpixels", "r");
}

// Maps sensor coordinates into the possibly shrunk buffer, in the channel of the site's own
// colour. With shrink 1, site (5, 7) is buffer row 2, column 3.
uint16_t& site_in_own_colour(DecodeState& state, int row, int col) {
    size_t index =
        static_cast<size_t>(row >> state.shrink) * state.buffer_width + (col >> state.shrink);
    return state.image_buffer[index][sensor_colour(state, row, col)];
}

// Mean of the same-coloured sites on the ring of the given radius; false when there is none.
bool ring_mean(DecodeState& state, int row, int col, int radius, int& mean) {
    // Scans the whole square of side 2 * radius + 1, skipping sites outside the image, so radius 2
    // also counts the radius-1 neighbours.
    int total = 0, count = 0, colour = sensor_colour(state, row, col);
    for (int r = row - radius; r <= row + radius; r++) {
        for (int c = col - radius; c <= col + radius; c++) {
            if (r < 0 || c < 0 || r >= state.image_height || c >= state.image_width) continue;
            if ((r == row && c == col) || sensor_colour(state, r, c) != colour) continue;
            total += site_in_own_colour(state, r, c);
            count++;
        }
    }
    if (count) mean = total / count;
    return count != 0;
}

}  // namespace

// Does nothing without a colour filter pattern or a readable list. A '#' starts a comment in a
// line. Entries need a column, a row and a time; those off the image or later than the capture
// time are skipped. Each listed site gets the mean of same-coloured sites within radius 1, or
// within radius 2 when none is found.
void fix_dead_pixels(DecodeState& state, const char* path) {
    if (!state.cfa_pattern) return;
    std::FILE* file = path ? std::fopen(path, "r") : find_default_list();
    if (!file) return;
    char line[kDeadListLineSize];
    bool reported = false;
    while (std::fgets(line, sizeof line, file)) {
        if (char* comment = std::strchr(line, '#')) *comment = 0;
        int col, row;
        long long time;
        if (std::sscanf(line, "%d %d %lld", &col, &row, &time) != 3) continue;
        // The unsigned casts make negative coordinates fail the bound checks as well.
        if (static_cast<unsigned>(col) >= state.image_width ||
            static_cast<unsigned>(row) >= state.image_height || time > state.capture_time)
            continue;
        int mean;
        if (!ring_mean(state, row, col, 1, mean) && !ring_mean(state, row, col, 2, mean)) continue;
        site_in_own_colour(state, row, col) = static_cast<uint16_t>(mean);
        if (state.report_progress) {
            if (!reported) err_printf("Fixed dead pixels at:");
            err_printf(" %d,%d", col, row);
        }
        reported = true;
    }
    if (reported && state.report_progress) err_printf("\n");
    std::fclose(file);
}

}  // namespace pelraw
