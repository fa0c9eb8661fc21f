// Dark-frame subtraction from a 16-bit binary PGM of the picture's size.
#include <cctype>
#include <cstdio>
#include <memory>

#include "engine/raw/io/input.h"
#include "engine/raw/process/steps.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

constexpr unsigned kMaxHeaderNumber = 1u << 30;  // keeps the digit accumulation from overflowing

// Reads "P5" and three numbers; false on anything else.
bool read_pgm_header(std::FILE* file, unsigned numbers[3]) {
    if (std::fgetc(file) != 'P' || std::fgetc(file) != '5') return false;
    int found = 0;
    bool in_number = false, in_comment = false;
    numbers[0] = numbers[1] = numbers[2] = 0;
    while (found < 3) {
        int c = std::fgetc(file);
        // End of file before three numbers ends the loop, and found == 3 then fails.
        if (c == EOF) break;
        if (c == '#') {
            in_comment = true;
            continue;
        }
        if (in_comment) {
            if (c == '\n') in_comment = false;
            continue;
        }
        if (std::isdigit(c)) {
            if (numbers[found] >= kMaxHeaderNumber) return false;
            numbers[found] = numbers[found] * 10 + (c - '0');
            in_number = true;
        } else if (std::isspace(c)) {
            if (in_number) found++;
            in_number = false;
        } else {
            return false;
        }
    }
    return found == 3;
}

}  // namespace

// The frame must match the picture's width and height and state a maximum of 65535. Each mismatch
// reports and returns without touching the picture.
void subtract(DecodeState& state, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        err_system(path);
        return;
    }
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> closer(file, std::fclose);
    unsigned numbers[3];
    if (!read_pgm_header(file, numbers)) {
        err_printf("%s is not a valid PGM file!\n", path);
        return;
    }
    if (numbers[0] != state.image_width || numbers[1] != state.image_height ||
        numbers[2] != 65535) {
        err_printf("%s has the wrong dimensions!\n", path);
        return;
    }
    // Room for one row of 16-bit samples, read as byte pairs.
    auto row = allocate_zeroed<uint8_t>(state, state.image_width * 2u + 1, "subtract()");
    for (int r = 0; r < state.image_height; r++) {
        // A short frame subtracts nothing from the rows it lacks.
        size_t got = std::fread(row.get(), 2, state.image_width, file);
        for (size_t c = 0; c < got; c++) {
            // Samples are big-endian: bytes 0x01 0x02 give 258. A mosaic value of 1000 becomes
            // 742, and a value of 200 becomes 0 rather than wrapping.
            int value =
                mosaic_sample(state, r, static_cast<int>(c)) - (row[2 * c] << 8 | row[2 * c + 1]);
            mosaic_sample(state, r, static_cast<int>(c)) =
                static_cast<uint16_t>(value > 0 ? value : 0);
        }
    }
    // Zeroed whenever the frame was applied, short or not. The early returns above leave it
    // unchanged.
    state.black_level = 0;
}

}  // namespace pelraw
