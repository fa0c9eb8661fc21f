// Camera identification: from header magic, file size, make and model to the geometry,
// colour data and loader of the input.
#include "engine/raw/parse/identify.h"

#include <algorithm>
#include <cstdarg>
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

bool head_is(DecodeState& state, size_t at, const char* text, size_t length) {
    return !std::memcmp(state.head + at, text, length);
}

// Scans offsets 0 to 28 for four repeated byte-order letters; the first hit gives the offset
// passed on to read_phase_one.
int find_phase_one_mark(DecodeState& state) {
    for (int i = 0; i + 4 <= 32; i++)
        if (head_is(state, i, "MMMM", 4) || head_is(state, i, "IIII", 4)) return i;
    return -1;
}

void read_exif_jpeg_header(DecodeState& state) {
    seek_input(state, 4);
    // The 16-bit length at byte 4 counts from there, so a length of 4096 puts the data at 4100.
    state.data_offset = 4 + read_u16(state);
    seek_input(state, state.data_offset);
    // Raw data straight after the EXIF segment, not another marker: a raw file.
    if (read_byte(state) != 0xff) read_tiff_container(state, 12);
    state.thumb_offset = 0;
}

void read_contax_header(DecodeState& state) {
    std::snprintf(state.camera_make, kTextSize, "Contax");
    std::snprintf(state.camera_model, kTextSize, "N Digital");
    seek_input(state, 33);
    // This header keeps its date back to front, hence reversed = 1.
    read_date_time(state, 1);
    seek_input(state, 60);
    for (int c = 0; c < 4; c++)
        state.camera_multipliers[c ^ (c >> 1)] = static_cast<float>(read_u32(state));
}

void read_fujifilm_header(DecodeState& state) {
    seek_input(state, 84);
    state.thumb_offset = read_u32(state);
    state.thumb_length = read_u32(state);
    seek_input(state, 92);
    read_fuji_header(state, read_u32(state));
    // A second header directory is looked for only when the thumbnail starts past byte 120; it is
    // read, overriding the first's values, only when the count reaches 2 and a non-first image is
    // selected.
    if (state.thumb_offset > 120) {
        seek_input(state, 120);
        uint32_t second = read_u32(state);
        if (second) state.raw_image_count++;
        if (state.raw_image_count == 2 && state.selected_image) read_fuji_header(state, second);
    }
    seek_input(state, 100);
    state.data_offset = read_u32(state);
    read_tiff_container(state, int64_t{state.thumb_offset} + 12);
}

void read_nokia_header(DecodeState& state) {
    seek_input(state, 6);
    // Make and model are fixed 8-byte fields and the second model text is 16 bytes;
    // terminate_texts adds the ending NULs later in identify_camera.
    read_input(state, state.camera_make, 8);
    read_input(state, state.camera_model, 8);
    keep_stored_text(state.stored.make, state.camera_make);
    keep_stored_text(state.stored.model, state.camera_model);
    read_input(state, state.camera_model2, 16);
    state.data_offset = read_u16(state);
    read_u16(state);
    state.raw_width = static_cast<uint16_t>(read_u16(state));
    state.raw_height = static_cast<uint16_t>(read_u16(state));
    state.load_routine = Loader::nokia_load_raw;
    state.cfa_pattern = 0x61616161;
}

void identify_by_file_size(DecodeState& state) {
    for (const FileSizeRow& row : kFileSizeTable) {
        // Only an exact size match counts; the first matching row sets make and model and, for
        // rows flagged so, reads a companion JPEG.
        if (row.size != state.input.size) continue;
        std::snprintf(state.camera_make, kTextSize, "%s", row.make);
        std::snprintf(state.camera_model, kTextSize, "%s", row.model);
        if (row.companion_jpeg) parse_external(state);
        return;
    }
}

void set_make_model(DecodeState& state, const char* make, const char* model) {
    std::snprintf(state.camera_make, kTextSize, "%s", make);
    std::snprintf(state.camera_model, kTextSize, "%s", model);
}

// The header's magic decides which container reader runs; the first match wins.
void dispatch_header(DecodeState& state) {
    // order holds the file's first 16-bit word as read_file_start took it.
    uint16_t order = state.input.order;
    if (int at = find_phase_one_mark(state); at >= 0) {
        read_phase_one(state, at);
        // When the mark is not at the very start, a TIFF container from offset 0 is read as well.
        if (at) read_tiff_container(state, 0);
    } else if (order == kLittleEndian || order == kBigEndian) {
        // Among byte-order files, "HEAPCCDR" at byte 6 selects the CIFF reader over the range from
        // header_length to the end of the file.
        if (head_is(state, 6, "HEAPCCDR", 8)) {
            state.data_offset = state.header_length;
            read_ciff(state, state.header_length, state.input.size - state.header_length);
        } else {
            read_tiff_container(state, 0);
        }
    } else if (head_is(state, 0, "\xff\xd8\xff\xe1", 4) && head_is(state, 6, "Exif", 4)) {
        read_exif_jpeg_header(state);
    } else if (head_is(state, 25, "ARECOYK", 7)) {
        read_contax_header(state);
    } else if (head_is(state, 0, "PXN", 4)) {
        set_make_model(state, "Logitech", "Fotoman Pixtura");
    } else if (head_is(state, 0, "qktk", 5)) {
        set_make_model(state, "Apple", "QuickTake 100");
    } else if (head_is(state, 0, "qktn", 5)) {
        set_make_model(state, "Apple", "QuickTake 150");
    } else if (head_is(state, 0, "FUJIFILM", 8)) {
        read_fujifilm_header(state);
    } else if (head_is(state, 0, "RIFF", 4)) {
        seek_input(state, 0);
        read_riff(state);
    } else if (head_is(state, 0, "\0\1\0\1\0\100", 6)) {
        read_nokia_header(state);
    } else if (head_is(state, 0, "DSC-Image", 9)) {
        read_rollei(state);
    } else if (head_is(state, 0, "PWAD", 4)) {
        read_sinar_ia(state);
    } else if (head_is(state, 0, "\0MRM", 4)) {
        read_minolta_container(state, 0);
    } else if (head_is(state, 0, "FOVb", 4)) {
        read_foveon(state);
    } else if (!head_is(state, 0, "CI", 2)) {
        identify_by_file_size(state);
    } else {
        read_cine(state);
    }
}

// Readers fill text fields with raw bytes; every later step relies on the NULs.
void terminate_texts(DecodeState& state) {
    // A NUL in the last byte caps each field at kTextSize - 1 characters, whatever a reader copied
    // in.
    for (char* text : {state.camera_make, state.camera_model, state.camera_model2, state.artist})
        text[kTextSize - 1] = 0;
    state.image_description[sizeof state.image_description - 1] = 0;
}

// Every name is looked for in the make as read, so the last one found wins.
void normalise_make(DecodeState& state) {
    char found[kTextSize];
    // The search runs on a copy, so rewriting camera_make cannot hide a later name; if the make
    // holds two names from kMakeNames, the one later in the table wins.
    std::memcpy(found, state.camera_make, kTextSize);
    for (const char* name : kMakeNames)
        if (std::strstr(found, name)) std::snprintf(state.camera_make, kTextSize, "%s", name);
    // KODAK makes and models are cut to 16 characters.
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

void clean_up_model(DecodeState& state) {
    remove_trailing_blanks(state.camera_make);
    remove_trailing_blanks(state.camera_model);
    size_t make = std::strlen(state.camera_make);
    // Case-insensitive: make "Canon" and model "Canon EOS 5D" leave "EOS 5D"; the character after
    // the make must be a space, so a model equal to the make stays whole.
    if (!strncasecmp(state.camera_model, state.camera_make, make) &&
        state.camera_model[make] == ' ')
        remove_prefix(state.camera_model, make + 1);
    if (!std::strncmp(state.camera_model, "Digital Camera ", 15))
        remove_prefix(state.camera_model, 15);
    terminate_texts(state);
}

void apply_generic_defaults(DecodeState& state) {
    // Without a white level the TIFF bit depth gives 2^bits - 1, with the depth clamped to 0..32
    // and the shift done in 64 bits; 12 bits gives 4095 and 32 bits gives 0xffffffff.
    if (!state.white_level)
        state.white_level =
            static_cast<uint32_t>((uint64_t{1} << std::clamp(state.tiff_bits, 0, 32)) - 1);
    if (!state.image_height) state.image_height = state.raw_height;
    if (!state.image_width) state.image_width = state.raw_width;
    // A rotated sensor makes the width the height plus rotated_sensor_width and the height that
    // width less one: height 1000 and 500 give 1500 x 1499, with square pixels.
    if (state.rotated_sensor_width) {
        state.image_width =
            claimed_side(state, int64_t{state.image_height} + state.rotated_sensor_width);
        state.image_height = claimed_side(state, int64_t{state.image_width} - 1);
        state.pixel_aspect_ratio = 1;
    }
    // Every matching row applies in table order, so a corrected size can match a later row too.
    for (const SizeCorrectionRow& row : kSizeCorrections) {
        if (state.image_width != row.width || state.image_height != row.height) continue;
        state.image_width = row.new_width;
        state.image_height = row.new_height;
    }
}

void apply_dng_defaults(DecodeState& state) {
    // For DNG an all-ones pattern means no pattern; other files get a default pattern for it in
    // complete_identification.
    if (state.cfa_pattern == 0xFFFFFFFF) state.cfa_pattern = 0;
    if (state.cfa_pattern) {
        state.raw_image_count = static_cast<unsigned>(state.tiff_samples);
    } else {  // more colours than four cannot be held by the pixel
        state.color_count = std::min(state.tiff_samples, 4);
        state.raw_image_count = 1;  // four tiles anywhere in the file are no four-shot back
    }
    // Any other compression keeps whatever loader the container set.
    if (state.tiff_compression == 1) state.load_routine = Loader::adobe_dng_load_raw_nc;
    if (state.tiff_compression == 7) state.load_routine = Loader::dng_tiled_ljpeg_load_raw;
}

// Returns false when the per-model overrides are to be skipped.
bool apply_generic_choices(DecodeState& state) {
    // CIFF files get the compressed Canon loader and other Canon files lossless JPEG; the white
    // level is fixed at 4095 whatever was read.
    if (!std::strcmp(state.camera_make, "Canon")) {
        state.load_routine = head_is(state, 6, "HEAPCCDR", 8) ? Loader::canon_compressed_load_raw
                                                              : Loader::ljpeg_load_raw;
        state.white_level = 4095;
    }
    if (!std::strcmp(state.camera_make, "NIKON") && state.load_routine == Loader::none)
        state.load_routine = Loader::bitstream_12bit_load_raw;
    // The pixel aspect follows the shape: 4000 x 1500 gives 0.5 and 1500 x 2000 gives 2. Model
    // overrides are then skipped.
    if (state.foveon_sensor) {
        if (2 * state.image_height < state.image_width) state.pixel_aspect_ratio = 0.5;
        if (state.image_width < state.image_height) state.pixel_aspect_ratio = 2;
        state.cfa_pattern = 0;
        state.load_routine = Loader::foveon_sample_load_raw;
        apply_fixed_matrix(state, 0);
        return false;
    }
    if (!std::strcmp(state.camera_make, "Canon") && state.tiff_samples == 4) {
        state.cfa_pattern = 0;
        state.load_routine = Loader::small_raw_ycc_load_raw;
        return false;
    }
    return true;
}

void complete_identification(DecodeState& state) {
    // A missing model becomes the image size, e.g. "3000x2000".
    if (!state.camera_model[0])
        std::snprintf(state.camera_model, kTextSize, "%dx%d", state.image_width,
                      state.image_height);
    if (state.cfa_pattern == 0xFFFFFFFF) state.cfa_pattern = 0x94949494;
    // apply_fixed_matrix clears keep_camera_colours, so a fixed matrix chosen earlier is not
    // replaced by the table here.
    if (state.keep_camera_colours) apply_color_table(state, state.camera_make, state.camera_model);
    // An unknown thumbnail size is taken from a lossless JPEG header at the thumbnail offset; if
    // ljpeg_start fails, the size stays unset.
    if (state.thumb_offset && !state.thumb_height) {
        seek_input(state, state.thumb_offset);
        LosslessJpegHeader jh;
        if (ljpeg_start(state, jh, 1)) {
            state.thumb_width = static_cast<uint16_t>(jh.columns);
            state.thumb_height = static_cast<uint16_t>(jh.rows);
        }
    }
}

// A green sharing its row with blue becomes the fourth colour.
uint32_t split_greens(uint32_t pattern) {
    // Each 4-bit group is checked: 9 gains bit 1 and becomes 11, and 6 gains bit 3 and becomes 14,
    // so 0x96 turns into 0xBE.
    for (int s = 0; s < 32; s += 4) {
        unsigned group = pattern >> s & 15;
        if (group == 9) pattern |= 2u << s;
        if (group == 6) pattern |= 8u << s;
    }
    return pattern;
}

void apply_final_defaults(DecodeState& state) {
    // A missing loader is checked first, and the row count only when a loader exists; either
    // refusal zeroes raw_image_count and records the message.
    if (state.load_routine == Loader::none)
        refuse_raw_data(state, "no loader for its raw data (%s %s)", state.camera_make,
                        state.camera_model);
    else if (state.image_height < 22)
        refuse_raw_data(state, "its picture has %d rows, too few to decode",
                        static_cast<int>(state.image_height));
    if (!state.colour_letters[0])
        std::snprintf(state.colour_letters, sizeof state.colour_letters, "%s",
                      state.color_count == 3 ? "RGB" : "GMCY");
    // Raw sizes left at 0 take the output sizes.
    if (!state.raw_height) state.raw_height = state.image_height;
    if (!state.raw_width) state.raw_width = state.image_width;
    if (state.cfa_pattern && state.color_count == 3)
        state.cfa_pattern = split_greens(state.cfa_pattern);
}

void read_file_start(DecodeState& state) {
    seek_input(state, 0);
    state.input.order = static_cast<uint16_t>(read_u16(state));
    state.header_length = read_u32(state);
    seek_input(state, 0);
    // head keeps the file's first bytes for the magic checks in dispatch_header.
    read_input(state, state.head, sizeof state.head);
    // The size is the end offset found by seeking; with no stream or a failed seek it is 0.
    if (state.input.stream && std::fseek(state.input.stream, 0, SEEK_END) == 0)
        state.input.size = std::max<int64_t>(0, tell_input(state));
    else
        state.input.size = 0;
}

void identify_raw_file(DecodeState& state) {
    apply_generic_defaults(state);
    // DNG files take their own defaults and skip model overrides and complete_identification.
    if (state.dng_version) return apply_dng_defaults(state);
    if (apply_generic_choices(state)) apply_model_overrides(state);
    complete_identification(state);
}

}  // namespace

void refuse_raw_data(DecodeState& state, const char* format, ...) {
    // A zero count marks the input as having no decodable raw image; the message is cut to fit
    // undecodable.
    state.raw_image_count = 0;
    std::va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(state.undecodable, sizeof state.undecodable, format, arguments);
    va_end(arguments);
}

void identify_camera(DecodeState& state) {
    // Nothing of the previous input may leak into this one.
    reset_identification_state(state);
    read_file_start(state);
    dispatch_header(state);
    terminate_texts(state);
    // Fallbacks when no reader set a make: the SMaL reader over the whole file, then a plain JPEG
    // stream with the count at 0 so no raw identification follows.
    if (!state.camera_make[0]) read_smal(state, 0, state.input.size);
    if (!state.camera_make[0]) {
        state.raw_image_count = 0;
        read_jpeg_stream(state, 0);
    }
    terminate_texts(state);
    normalise_make(state);
    clean_up_model(state);
    if (state.raw_image_count) {
        identify_raw_file(state);
        apply_final_defaults(state);
    }
    // -1 means unset: the TIFF orientation is used, then 0.
    if (state.orientation == -1) state.orientation = state.tiff_orientation;
    if (state.orientation == -1) state.orientation = 0;
}

// Guesses the byte order from smoothness: each 16-bit word is compared with the word two before it
// under both orders, and the order with the smaller sum of squared differences wins, ties going to
// little-endian. E.g. words 00 10, 00 10, 00 11 give a big-endian sum of 1 and a little-endian sum
// of 65536, so big-endian.
uint16_t guess_byte_order(DecodeState& state, int words) {
    uint8_t previous[2][2] = {}, word[2];
    double sum_big = 0, sum_little = 0;
    for (int i = 0; i < words; i++) {
        // A short read ends the scan early, with the sums as they stand.
        if (read_input(state, word, 2) < 2) break;
        if (i >= 2) {
            // previous[i & 1] still holds word i - 2 until the copy below replaces it.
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

void apply_fixed_matrix(DecodeState& state, int index) {
    if (index < 0 || index >= static_cast<int>(std::size(kFixedMatrices))) return;
    const float* values = kFixedMatrices[index];
    // Rows are read with a stride of the colour count, so a 3-colour camera uses 9 values of the
    // table row and a 4-colour one uses 12.
    int colours = std::clamp(state.color_count, 0, 4);
    // Clearing this flag keeps complete_identification from replacing the matrix with
    // apply_color_table.
    state.keep_camera_colours = 0;
    for (int row = 0; row < 3; row++)
        for (int i = 0; i < colours; i++) state.camera_to_rgb[row][i] = values[row * colours + i];
}

}  // namespace pelraw
