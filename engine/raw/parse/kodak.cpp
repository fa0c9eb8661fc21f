// Kodak's private directory (TIFF tag 33424): white balance, linearisation and ISO.
#include <cmath>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {
namespace {

constexpr unsigned kMaxKodakEntries = 1024;

struct KodakBalance {
    int64_t wb_index = -2;  // 64-bit: the index is added to tag numbers
    int64_t wb_temp = 6500;
    float mul[3] = {};
};

// Daylight gains from the sensor's own reading (a 72-byte block).
void read_sensor_balance(DecodeState& state) {
    skip_input(state, 40);
    for (int c = 0; c < 3; c++) {
        unsigned value = read_u16(state);
        if (value) state.camera_multipliers[c] = 2048.0f / value;  // zero would give infinity
    }
}

// Each gain is a cubic in the colour temperature (in hundreds of kelvin), scaled by `mul`.
void read_temperature_balance(DecodeState& state, const KodakBalance& kodak, int type) {
    double hundreds = kodak.wb_temp / 100.0;
    for (int c = 0; c < 3; c++) {
        double num = 0;
        for (int i = 0; i < 4; i++) num += read_tiff_real(state, type) * std::pow(hundreds, i);
        double denominator = num * kodak.mul[c];
        if (denominator != 0) state.camera_multipliers[c] = static_cast<float>(2048 / denominator);
    }
}

void apply_kodak_tag(DecodeState& state, KodakBalance& kodak, const EntryHeader& e) {
    if (e.tag == 1020) kodak.wb_index = static_cast<int32_t>(read_tiff_int(state, e.type));
    if (e.tag == 1021 && e.count == 72) {
        read_sensor_balance(state);
        kodak.wb_index = -2;
    }
    if (e.tag == 2118) kodak.wb_temp = static_cast<int32_t>(read_tiff_int(state, e.type));
    if (e.tag == kodak.wb_index + 2130)
        for (int c = 0; c < 3; c++)
            kodak.mul[c] = static_cast<float>(read_tiff_real(state, e.type));
    if (e.tag == kodak.wb_index + 2140 && kodak.wb_index >= 0)
        read_temperature_balance(state, kodak, e.type);
    if (e.tag == 2317) read_linearization_table(state, e.count);
    if (e.tag == 6020) state.iso_speed = static_cast<float>(read_tiff_int(state, e.type));
}

}  // namespace

void read_kodak_ifd(DecodeState& state, int64_t base) {
    KodakBalance kodak;
    unsigned entries = read_u16(state);
    if (entries > kMaxKodakEntries) return;
    for (unsigned i = 0; i < entries && take_directory_entry(state); i++) {
        EntryHeader e = read_entry_header(state, base);
        apply_kodak_tag(state, kodak, e);
        seek_input(state, e.next);
    }
}

}  // namespace pelraw
