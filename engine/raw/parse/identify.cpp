// Camera identification: from header magic, file size, make and model to the geometry,
// colour data and loader of the input.
#include "engine/raw/parse/identify.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/parse/identify_tables.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

bool head_is(size_t at, const char* text, size_t length) {
    return !std::memcmp(state.head + at, text, length);
}

int find_phase_one_mark() {
    for (int i = 0; i + 4 <= 32; i++)
        if (head_is(i, "MMMM", 4) || head_is(i, "IIII", 4)) return i;
    return -1;
}

void read_exif_jpeg_header() {
    seek_input(4);
    state.data_offset = 4 + read_u16();
    seek_input(state.data_offset);
    // Raw data straight after the EXIF segment, not another marker: a raw file.
    if (read_byte() != 0xff) read_tiff_container(12);
    state.thumb_offset = 0;
}

void read_contax_header() {
    std::snprintf(state.camera_make, kTextSize, "Contax");
    std::snprintf(state.camera_model, kTextSize, "N Digital");
    seek_input(33);
    read_date_time(1);
    seek_input(60);
    for (int c = 0; c < 4; c++)
        state.camera_multipliers[c ^ (c >> 1)] = static_cast<float>(read_u32());
}

void read_fujifilm_header() {
    seek_input(84);
    state.thumb_offset = read_u32();
    state.thumb_length = read_u32();
    seek_input(92);
    read_fuji_header(read_u32());
    if (state.thumb_offset > 120) {
        seek_input(120);
        uint32_t second = read_u32();
        if (second) state.raw_image_count++;
        if (state.raw_image_count == 2 && state.selected_image) read_fuji_header(second);
    }
    seek_input(100);
    state.data_offset = read_u32();
    read_tiff_container(int64_t{state.thumb_offset} + 12);
}

void read_nokia_header() {
    seek_input(6);
    read_input(state.camera_make, 8);
    read_input(state.camera_model, 8);
    read_input(state.camera_model2, 16);
    state.data_offset = read_u16();
    read_u16();
    state.raw_width = static_cast<uint16_t>(read_u16());
    state.raw_height = static_cast<uint16_t>(read_u16());
    state.load_routine = Loader::nokia_load_raw;
    state.cfa_pattern = 0x61616161;
}

void identify_by_file_size() {
    for (const FileSizeRow& row : kFileSizeTable) {
        if (row.size != state.input.size) continue;
        std::snprintf(state.camera_make, kTextSize, "%s", row.make);
        std::snprintf(state.camera_model, kTextSize, "%s", row.model);
        if (row.companion_jpeg) parse_external();
        return;
    }
}

void set_make_model(const char* make, const char* model) {
    std::snprintf(state.camera_make, kTextSize, "%s", make);
    std::snprintf(state.camera_model, kTextSize, "%s", model);
}

// The header's magic decides which container reader runs; the first match wins.
void dispatch_header() {
    uint16_t order = state.input.order;
    if (int at = find_phase_one_mark(); at >= 0) {
        read_phase_one(at);
        if (at) read_tiff_container(0);
    } else if (order == kLittleEndian || order == kBigEndian) {
        if (head_is(6, "HEAPCCDR", 8)) {
            state.data_offset = state.header_length;
            read_ciff(state.header_length, state.input.size - state.header_length);
        } else {
            read_tiff_container(0);
        }
    } else if (head_is(0, "\xff\xd8\xff\xe1", 4) && head_is(6, "Exif", 4)) {
        read_exif_jpeg_header();
    } else if (head_is(25, "ARECOYK", 7)) {
        read_contax_header();
    } else if (head_is(0, "PXN", 4)) {
        set_make_model("Logitech", "Fotoman Pixtura");
    } else if (head_is(0, "qktk", 5)) {
        set_make_model("Apple", "QuickTake 100");
    } else if (head_is(0, "qktn", 5)) {
        set_make_model("Apple", "QuickTake 150");
    } else if (head_is(0, "FUJIFILM", 8)) {
        read_fujifilm_header();
    } else if (head_is(0, "RIFF", 4)) {
        seek_input(0);
        read_riff();
    } else if (head_is(0, "\0\1\0\1\0\100", 6)) {
        read_nokia_header();
    } else if (head_is(0, "DSC-Image", 9)) {
        read_rollei();
    } else if (head_is(0, "PWAD", 4)) {
        read_sinar_ia();
    } else if (head_is(0, "\0MRM", 4)) {
        read_minolta_container(0);
    } else if (head_is(0, "FOVb", 4)) {
        read_foveon();
    } else if (!head_is(0, "CI", 2)) {
        identify_by_file_size();
    } else {
        read_cine();
    }
}

// Readers fill text fields with raw bytes; every later step relies on the NULs.
void terminate_texts() {
    for (char* text : {state.camera_make, state.camera_model, state.camera_model2, state.artist})
        text[kTextSize - 1] = 0;
    state.image_description[sizeof state.image_description - 1] = 0;
}

// Every name is looked for in the make as read, so the last one found wins.
void normalise_make() {
    char found[kTextSize];
    std::memcpy(found, state.camera_make, kTextSize);
    for (const char* name : kMakeNames)
        if (std::strstr(found, name)) std::snprintf(state.camera_make, kTextSize, "%s", name);
    if (!std::strncmp(state.camera_make, "KODAK", 5))
        state.camera_make[16] = state.camera_model[16] = 0;
}

void remove_trailing_blanks(char* text) {
    size_t n = std::strlen(text);
    while (n && text[n - 1] == ' ') text[--n] = 0;
}

void remove_prefix(char* text, size_t length) {
    std::memmove(text, text + length, std::strlen(text + length) + 1);
}

void clean_up_model() {
    remove_trailing_blanks(state.camera_make);
    remove_trailing_blanks(state.camera_model);
    size_t make = std::strlen(state.camera_make);
    if (!strncasecmp(state.camera_model, state.camera_make, make) &&
        state.camera_model[make] == ' ')
        remove_prefix(state.camera_model, make + 1);
    if (!std::strncmp(state.camera_model, "Digital Camera ", 15))
        remove_prefix(state.camera_model, 15);
    terminate_texts();
}

void apply_generic_defaults() {
    if (!state.white_level)
        state.white_level =
            static_cast<uint32_t>((uint64_t{1} << std::clamp(state.tiff_bits, 0, 32)) - 1);
    if (!state.image_height) state.image_height = state.raw_height;
    if (!state.image_width) state.image_width = state.raw_width;
    if (state.rotated_sensor_width) {
        state.image_width = claimed_side(int64_t{state.image_height} + state.rotated_sensor_width);
        state.image_height = claimed_side(int64_t{state.image_width} - 1);
        state.pixel_aspect_ratio = 1;
    }
    for (const SizeCorrectionRow& row : kSizeCorrections) {
        if (state.image_width != row.width || state.image_height != row.height) continue;
        state.image_width = row.new_width;
        state.image_height = row.new_height;
    }
}

void apply_dng_defaults() {
    if (state.cfa_pattern == 0xFFFFFFFF) state.cfa_pattern = 0;
    if (state.cfa_pattern) {
        state.raw_image_count = static_cast<unsigned>(state.tiff_samples);
    } else {  // more colours than four cannot be held by the pixel
        state.color_count = std::min(state.tiff_samples, 4);
        state.raw_image_count = 1;  // four tiles anywhere in the file are no four-shot back
    }
    if (state.tiff_compression == 1) state.load_routine = Loader::adobe_dng_load_raw_nc;
    if (state.tiff_compression == 7) state.load_routine = Loader::dng_tiled_ljpeg_load_raw;
}

// Returns false when the per-model overrides are to be skipped.
bool apply_generic_choices() {
    if (!std::strcmp(state.camera_make, "Canon")) {
        state.load_routine =
            head_is(6, "HEAPCCDR", 8) ? Loader::canon_compressed_load_raw : Loader::ljpeg_load_raw;
        state.white_level = 4095;
    }
    if (!std::strcmp(state.camera_make, "NIKON") && state.load_routine == Loader::none)
        state.load_routine = Loader::bitstream_12bit_load_raw;
    if (state.foveon_sensor) {
        if (2 * state.image_height < state.image_width) state.pixel_aspect_ratio = 0.5;
        if (state.image_width < state.image_height) state.pixel_aspect_ratio = 2;
        state.cfa_pattern = 0;
        state.load_routine = Loader::foveon_sample_load_raw;
        apply_fixed_matrix(0);
        return false;
    }
    if (!std::strcmp(state.camera_make, "Canon") && state.tiff_samples == 4) {
        state.cfa_pattern = 0;
        state.load_routine = Loader::small_raw_ycc_load_raw;
        return false;
    }
    return true;
}

void complete_identification() {
    if (!state.camera_model[0])
        std::snprintf(state.camera_model, kTextSize, "%dx%d", state.image_width,
                      state.image_height);
    if (state.cfa_pattern == 0xFFFFFFFF) state.cfa_pattern = 0x94949494;
    if (state.keep_camera_colours) apply_color_table(state.camera_make, state.camera_model);
    if (state.thumb_offset && !state.thumb_height) {
        seek_input(state.thumb_offset);
        LosslessJpegHeader jh;
        if (ljpeg_start(jh, 1)) {
            state.thumb_width = static_cast<uint16_t>(jh.columns);
            state.thumb_height = static_cast<uint16_t>(jh.rows);
        }
    }
}

// A green sharing its row with blue becomes the fourth colour.
uint32_t split_greens(uint32_t pattern) {
    for (int s = 0; s < 32; s += 4) {
        unsigned group = pattern >> s & 15;
        if (group == 9) pattern |= 2u << s;
        if (group == 6) pattern |= 8u << s;
    }
    return pattern;
}

void apply_final_defaults() {
    if (state.load_routine == Loader::none || state.image_height < 22) state.raw_image_count = 0;
    if (!state.colour_letters[0])
        std::snprintf(state.colour_letters, sizeof state.colour_letters, "%s",
                      state.color_count == 3 ? "RGB" : "GMCY");
    if (!state.raw_height) state.raw_height = state.image_height;
    if (!state.raw_width) state.raw_width = state.image_width;
    if (state.cfa_pattern && state.color_count == 3)
        state.cfa_pattern = split_greens(state.cfa_pattern);
}

void read_file_start() {
    seek_input(0);
    state.input.order = static_cast<uint16_t>(read_u16());
    state.header_length = read_u32();
    seek_input(0);
    read_input(state.head, sizeof state.head);
    if (state.input.stream && std::fseek(state.input.stream, 0, SEEK_END) == 0)
        state.input.size = std::max<int64_t>(0, tell_input());
    else
        state.input.size = 0;
}

void identify_raw_file() {
    apply_generic_defaults();
    if (state.dng_version) return apply_dng_defaults();
    if (apply_generic_choices()) apply_model_overrides();
    complete_identification();
}

}  // namespace

void identify_camera() {
    // Nothing of the previous input may leak into this one.
    reset_identification_state();
    read_file_start();
    dispatch_header();
    terminate_texts();
    if (!state.camera_make[0]) read_smal(0, state.input.size);
    if (!state.camera_make[0]) {
        state.raw_image_count = 0;
        read_jpeg_stream(0);
    }
    terminate_texts();
    normalise_make();
    clean_up_model();
    if (state.raw_image_count) {
        identify_raw_file();
        apply_final_defaults();
    }
    if (state.orientation == -1) state.orientation = state.tiff_orientation;
    if (state.orientation == -1) state.orientation = 0;
}

uint16_t guess_byte_order(int words) {
    uint8_t previous[2][2] = {}, word[2];
    double sum_big = 0, sum_little = 0;
    for (int i = 0; i < words; i++) {
        if (read_input(word, 2) < 2) break;
        if (i >= 2) {
            const uint8_t* earlier = previous[i & 1];
            double big = (earlier[0] << 8 | earlier[1]) - (word[0] << 8 | word[1]);
            double little = (earlier[0] | earlier[1] << 8) - (word[0] | word[1] << 8);
            sum_big += big * big;
            sum_little += little * little;
        }
        std::memcpy(previous[i & 1], word, 2);
    }
    return sum_little > sum_big ? kBigEndian : kLittleEndian;
}

void apply_fixed_matrix(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kFixedMatrices))) return;
    const float* values = kFixedMatrices[index];
    int colours = std::clamp(state.color_count, 0, 4);
    state.keep_camera_colours = 0;
    for (int row = 0; row < 3; row++)
        for (int i = 0; i < colours; i++) state.camera_to_rgb[row][i] = values[row * colours + i];
}

}  // namespace pelraw
