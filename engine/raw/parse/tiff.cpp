// TIFF image directories: tags, DNG colour data and the colour-filter pattern. Which image
// is the raw one is chosen in tiff_choice.cpp once all directories are read.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/ljpeg.h"
#include "engine/raw/io/input.h"
#include "engine/raw/colour/color_matrix.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/parse/tiff_internal.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Walks the chain of TIFF image directories from a header at base, handing each entry through the
// kIfdTags table to an action that reads its value where read_entry_header left the stream. Each
// directory gets a Directory with its own slot in state.ifd_table, neutral DNG colour defaults and
// Sony private-block fields; SubIFD, EXIF, GPS and private directories are read recursively with
// their own Directory. After its entries, a directory reads any Sony private block and folds its
// DNG colour tags into the state. A shared entry budget and depth bound the walk, and
// choose_images runs once the chain ends.
constexpr unsigned kMaxIfdEntries = 512;

// Parser-local state of one directory; nested directories have their own.
struct Directory {
    // Offsets inside this directory's entries are relative to base, which is also passed to nested
    // directories.
    int64_t base;
    int slot;
    uint8_t cfa_bytes[16] = {};
    // The pattern repeats every cfa_length bytes over 16 positions.
    int cfa_length = 16;
    // Maps each CFA byte value to a colour index; identity until a plane-colour tag or a known
    // value mask replaces it.
    uint8_t cfa_colors[4] = {0, 1, 2, 3};
    double calibration[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    double color_matrix[4][3] = {};
    double analog_balance[4] = {1, 1, 1, 1};
    double as_shot_neutral[4] = {};
    double white_xyz[3] = {1, 1, 1};
    bool use_matrix = false;
    // Breakpoints of the Sony tone curve; only entries 1 to 4 come from the file, the ends stay 0
    // and 4095.
    unsigned sony_curve[6] = {0, 0, 0, 0, 0, 4095};
    uint32_t sony_offset = 0, sony_length = 0, sony_key = 0;
    uint32_t imacon_length = 0;

    // A reference into the shared table, so writes made by nested calls to the same slot show
    // here.
    IfdInfo& ifd(DecodeState& state) const { return state.ifd_table[slot]; }
};

using Entry = EntryHeader;
using TagAction = void (*)(DecodeState& state, Directory&, const Entry&);

// Colour count as an array bound: files may claim any number of colours.
int colours(DecodeState& state) { return std::clamp(state.color_count, 0, 4); }

// Keeps the low 32 bits and reads them as signed: 0x100000010 gives 16, 0xFFFFFFFF gives -1.
int32_t wrap32(int64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

void set_width(DecodeState& state, Directory& d, const Entry& e) {
    d.ifd(state).width = wrap32(read_tiff_int(state, e.type));
}
void set_height(DecodeState& state, Directory& d, const Entry& e) {
    d.ifd(state).height = wrap32(read_tiff_int(state, e.type));
}

// Tags 17 and 18 fill multipliers (17 - 17) * 2 = 0 and (18 - 17) * 2 = 2; a stored 512 gives 2.0.
void set_half_multiplier(DecodeState& state, Directory&, const Entry& e) {
    if (e.type == 3 && e.count == 1)
        state.camera_multipliers[(e.tag - 17) * 2] = read_u16(state) / 256.0f;
}

// Tags 36 to 38 fill multipliers 0 to 2.
void set_multiplier(DecodeState& state, Directory&, const Entry& e) {
    state.camera_multipliers[e.tag - 36] = read_u16(state);
}

void set_multipliers_39(DecodeState& state, Directory&, const Entry& e) {
    // Needs more than 49 values, and does nothing once multiplier 0 is already set.
    if (e.count <= 49 || state.camera_multipliers[0] != 0) return;
    skip_input(state, 12);
    for (int c = 0; c < 3; c++) state.camera_multipliers[c] = read_u16(state);
}

void set_embedded_jpeg(DecodeState& state, Directory&, const Entry& e) {
    // Only a type 7 block that starts with FF D8 is taken; the offset is moved back to point at
    // those two bytes.
    if (e.type != 7) return;
    if (read_byte(state) != 0xff || read_byte(state) != 0xd8) return;
    state.thumb_offset = static_cast<uint32_t>(tell_input(state) - 2);
    state.thumb_length = e.count;
}

void set_bits(DecodeState& state, Directory& d, const Entry& e) {
    // The low three bits of the count become samples per pixel, the first value the bit depth.
    d.ifd(state).samples = e.count & 7;
    d.ifd(state).bits = read_u16(state);
}

// A strip that starts with a lossless-JPEG header tells the sizes the tags may lack.
void set_strip_offset(DecodeState& state, Directory& d, const Entry&) {
    IfdInfo& ifd = d.ifd(state);
    ifd.offset = wrap32(read_u32(state) + d.base);
    // Probing happens only while the bit depth is unknown, and a shared budget, restored by
    // reset_directory_limits, limits how many strips are probed.
    if (ifd.bits || state.input.budget.strip_probes_left <= 0) return;
    state.input.budget.strip_probes_left--;
    seek_input(state, static_cast<uint32_t>(ifd.offset));
    LosslessJpegHeader jh;
    if (!ljpeg_start(state, jh, 1)) return;
    ifd.compression = 6;
    // Two-component streams carry two columns per sample column, so 1000 columns with 2 components
    // give a width of 2000.
    ifd.width = jh.columns << (jh.components == 2);
    ifd.height = jh.rows;
    ifd.bits = jh.precision;
    ifd.samples = jh.components;
}

void set_orientation(DecodeState& state, Directory& d, const Entry&) {
    // Only the low three bits index the table string.
    d.ifd(state).orientation = "50132467"[read_u16(state) & 7] - '0';
}

void set_samples(DecodeState& state, Directory& d, const Entry& e) {
    d.ifd(state).samples = read_tiff_int(state, e.type) & 7;
}
void set_byte_count(DecodeState& state, Directory& d, const Entry&) {
    d.ifd(state).byte_count = wrap32(read_u32(state));
}
void set_linearization(DecodeState& state, Directory&, const Entry& e) {
    read_linearization_table(state, e.count);
}

void set_software(DecodeState& state, Directory&, const Entry&) {
    char software[64];
    read_text_line(state, software, 64);
    static constexpr const char* kConverters[] = {"Adobe", "pelraw", "Bibble", "Nikon Scan"};
    // One name must match whole; the converter names need only match as prefixes.
    bool converted = !std::strcmp(software, "Digital Photo Professional");
    for (const char* name : kConverters)
        converted = converted || !std::strncmp(software, name, std::strlen(name));
    if (converted) refuse_raw_data(state, "written by a converter, not a camera");
}

void set_tile_width(DecodeState& state, Directory& d, const Entry& e) {
    // Stored both for this directory and in the state, so the last directory read sets the state's
    // value.
    state.tile_width = d.ifd(state).tile_width = read_tiff_int(state, e.type);
}

void set_tile_length(DecodeState& state, Directory& d, const Entry& e) {
    state.tile_length = d.ifd(state).tile_length = read_tiff_int(state, e.type);
}

void set_tile_offsets(DecodeState& state, Directory& d, const Entry& e) {
    d.ifd(state).tile_count = e.count;
    // A single tile's offset is the value itself; for several, the position where the offset list
    // starts is kept instead.
    d.ifd(state).offset = e.count > 1 ? wrap32(tell_input(state)) : wrap32(read_u32(state));
    if (e.count == 4) {
        state.load_routine = Loader::sinar_4shot_load_raw;
        state.raw_image_count = 5;
    }
}

void read_sub_ifds(DecodeState& state, Directory& d, const Entry& e) {
    // For this model and width the SubIFD word is taken as the data offset and the slot advances,
    // so later tags of this directory go to the next table entry; no sub-directories are read.
    if (!std::strcmp(state.camera_model, "DSLR-A100") && d.ifd(state).width == 3872) {
        state.data_offset = static_cast<uint32_t>(read_u32(state) + d.base);
        d.slot = std::min(d.slot + 1, kMaxIfds);  // the table keeps a spare slot for this
        return;
    }
    // Offsets are 32-bit words in the entry; after each nested directory the stream returns to the
    // next word, and a nested stop ends the list.
    for (uint32_t i = 0; i < e.count; i++) {
        int64_t back = tell_input(state);
        seek_input(state, read_u32(state) + d.base);
        if (read_ifd(state, d.base)) break;
        seek_input(state, back + 4);
    }
}

void set_sarnoff(DecodeState& state, Directory&, const Entry&) {
    std::snprintf(state.camera_make, kTextSize, "Sarnoff");
    state.white_level = 4095;
}

// A five-segment curve: each segment doubles the step of the one before.
void set_sony_curve(DecodeState& state, Directory& d, const Entry&) {
    // Breakpoints are 12-bit fields of four stored words; each curve entry after a breakpoint adds
    // 1 << i to the one before, starting from the existing tone_curve[0]. E.g. breakpoints 0, 2, 4
    // make entries 1 and 2 rise by 1 each, entries 3 and 4 by 2; a breakpoint not above the
    // previous leaves that segment empty.
    for (int i = 1; i < 5; i++) d.sony_curve[i] = (read_u16(state) >> 2) & 0xfff;
    for (int i = 0; i < 5; i++)
        for (unsigned j = d.sony_curve[i] + 1; j <= d.sony_curve[i + 1]; j++)
            state.tone_curve[j] = static_cast<uint16_t>(state.tone_curve[j - 1] + (1 << i));
}

void set_sony_offset(DecodeState& state, Directory& d, const Entry&) {
    d.sony_offset = read_u32(state);
}
void set_sony_length(DecodeState& state, Directory& d, const Entry&) {
    d.sony_length = read_u32(state);
}
void set_sony_key(DecodeState& state, Directory& d, const Entry&) { d.sony_key = read_u32(state); }

void read_minolta_block(DecodeState& state, Directory&, const Entry&) {
    read_minolta_container(state, tell_input(state));
    // A width set while reading the Minolta block is cleared afterwards.
    state.raw_width = 0;
}

void set_multipliers_7303(DecodeState& state, Directory&, const Entry&) {
    // Values fill multipliers 1, 0, 2, 3 in that order, swapping the first two.
    for (int c : {1, 0, 2, 3}) state.camera_multipliers[c] = read_u16(state);
}

// Sony ColorMatrix (0x7800 of the deciphered SR2SubIFD: nine signed whole numbers), kept for
// the rendering only.
void keep_sony_colour_matrix(DecodeState& state, Directory&, const Entry& e) {
    if (!std::strncmp(state.camera_make, "SONY", 4)) keep_note_colour_matrix(state, e);
}

void set_model2(DecodeState& state, Directory&, const Entry&) {
    read_text_line(state, state.camera_model2, kTextSize);
}

void read_kodak_private(DecodeState& state, Directory& d, const Entry&) {
    seek_input(state, read_u32(state) + d.base);
    read_kodak_ifd(state, d.base);
}

void set_shutter(DecodeState& state, Directory&, const Entry& e) {
    state.shutter_seconds = read_stored_real(state, e.type, state.stored.exposure);
}
void set_aperture(DecodeState& state, Directory&, const Entry& e) {
    state.aperture = read_stored_real(state, e.type, state.stored.f_number);
}
void set_focal_length(DecodeState& state, Directory&, const Entry& e) {
    state.focal_length_mm = read_stored_real(state, e.type, state.stored.focal_length);
}
void set_make(DecodeState& state, Directory&, const Entry&) {
    // Read up to a newline, then also kept as the file stores it for output EXIF.
    read_text_line(state, state.camera_make, kTextSize);
    keep_stored_text(state.stored.make, state.camera_make);
}
void set_model(DecodeState& state, Directory&, const Entry&) {
    read_text_line(state, state.camera_model, kTextSize);
    keep_stored_text(state.stored.model, state.camera_model);
}
void set_leaf(DecodeState& state, Directory&, const Entry&) {
    std::snprintf(state.camera_make, kTextSize, "Leaf");
}

void set_leaf_multipliers(DecodeState& state, Directory&, const Entry&) {
    // Each value v becomes 4096 / v, with index pairs 0/1 and 2/3 swapped by c ^ 1.
    for (int c = 0; c < 4; c++) state.camera_multipliers[c ^ 1] = 4096.0f / read_u16(state);
}

// A text matrix, camera colours to sRGB, written as decimal numbers.
void set_leaf_matrix(DecodeState& state, Directory&, const Entry&) {
    char text[8] = {};
    read_input(state, text, 7);
    // The data must begin with "MATRIX"; the numbers are then scanned as text from the stream.
    if (std::strncmp(text, "MATRIX", 6)) return;
    // A text matrix means four colours and turns off keeping camera colours.
    state.color_count = 4;
    state.keep_camera_colours = 0;
    for (int i = 0; i < 3; i++) {
        float sum = 0;
        for (int c = 0; c < 4; c++) {
            float value = 0;
            // A number that fails to scan counts as 0.
            if (state.input.stream && std::fscanf(state.input.stream, "%f", &value) != 1) value = 0;
            state.camera_to_rgb[i][c ^ 1] = value;
            sum += value;
        }
        // With camera white balance on, each row is scaled to sum to 1; a zero sum leaves the row
        // as read.
        if (!state.camera_white_balance || sum == 0) continue;
        for (int c = 0; c < 4; c++) state.camera_to_rgb[i][c] /= sum;
    }
}

void read_leaf_block(DecodeState& state, Directory&, const Entry&) {
    read_leaf_packets(state, tell_input(state));
    std::snprintf(state.camera_make, kTextSize, "Leaf");
}

void read_exif_block(DecodeState& state, Directory& d, const Entry&) {
    seek_input(state, read_u32(state) + d.base);
    read_exif_ifd(state, d.base);
}

void set_profile(DecodeState& state, Directory&, const Entry& e) {
    // The profile itself is not read; only its offset and length are recorded.
    state.embedded_profile_offset = static_cast<uint32_t>(tell_input(state));
    state.embedded_profile_length = e.count;
}

void read_gps_block(DecodeState& state, Directory& d, const Entry&) {
    seek_input(state, read_u32(state) + d.base);
    read_gps_ifd(state, d.base);
}

void set_compressed_bits(DecodeState& state, Directory&, const Entry&) {
    state.compressed_bits = read_u32(state);
}
void set_shot_order(DecodeState& state, Directory&, const Entry& e) {
    state.shot_order = read_tiff_int(state, e.type);
}

void set_embedded_rgb_matrix(DecodeState& state, Directory&, const Entry& e) {
    // Each of the three rows begins with one value that is read and dropped, then three that fill
    // camera_to_rgb.
    state.keep_camera_colours = 0;
    for (int j = 0; j < 3; j++) {
        read_tiff_real(state, e.type);
        for (int i = 0; i < 3; i++)
            state.camera_to_rgb[j][i] = static_cast<float>(read_tiff_real(state, e.type));
    }
}

void set_imacon(DecodeState& state, Directory& d, const Entry& e) {
    std::snprintf(state.camera_make, kTextSize, "Imacon");
    state.data_offset = static_cast<uint32_t>(tell_input(state));
    // Kept for an iXpress tag later in the same directory; if that tag comes first it sees 0.
    d.imacon_length = e.count;
}

void read_ixpress(DecodeState& state, Directory& d, const Entry&) {
    read_ixpress_header(state, d.imacon_length);
}
void read_sinar(DecodeState& state, Directory&, const Entry& e) { read_sinar_text(state, e.count); }
void read_hasselblad(DecodeState& state, Directory&, const Entry&) {
    read_hasselblad_directory(state);
}

void set_dng_version(DecodeState& state, Directory&, const Entry&) {
    uint8_t bytes[4] = {};
    read_input(state, bytes, 4);
    // Four bytes form the version big-endian whatever the file order: 1, 4, 0, 0 gives 0x01040000.
    // Any non-zero value turns on DNG colour handling for later entries.
    state.dng_version =
        static_cast<uint32_t>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
}

// The CFA pattern word, built from the repeat bytes and the colour each value stands for.
void build_cfa_pattern(DecodeState& state, Directory& d) {
    // lookup maps a byte value to its colour index, values with no colour mapping to 0; positions
    // are then packed two bits each, and since i runs down position 0 ends in the lowest bits.
    // E.g. bytes 0, 1, 1, 2 with length 4 repeat four times.
    uint8_t lookup[256] = {};
    for (int c = 0; c < colours(state); c++) lookup[d.cfa_colors[c]] = static_cast<uint8_t>(c);
    state.colour_letters[colours(state)] = 0;
    for (int i = 15; i >= 0; i--)
        state.cfa_pattern = state.cfa_pattern << 2 | lookup[d.cfa_bytes[i % d.cfa_length]];
}

void set_cfa_pattern(DecodeState& state, Directory& d, const Entry& e) {
    if (!e.count) return;
    // At most 16 bytes are used.
    d.cfa_length = static_cast<int>(std::min<uint32_t>(e.count, 16));
    read_input(state, d.cfa_bytes, static_cast<size_t>(d.cfa_length));
    uint32_t mask = 0;
    // A bitmask of the distinct values (low five bits) gives the colour count.
    for (int i = 0; i < d.cfa_length; i++) mask |= 1u << (d.cfa_bytes[i] & 31);
    // More than four distinct values cannot be told apart by a 2-bit pattern.
    state.color_count = std::min(std::popcount(mask), 4);
    if (mask == 0x38) std::memcpy(d.cfa_colors, "\3\4\5", 3);
    if (mask == 0x3a) std::memcpy(d.cfa_colors, "\5\3\4\1", 4);
    build_cfa_pattern(state, d);
}

void set_cfa_colors(DecodeState& state, Directory& d, const Entry& e) {
    if (!e.count) return;
    // At most four plane colours are read, and their number becomes the colour count.
    int n = static_cast<int>(std::min<uint32_t>(e.count, 4));
    state.color_count = n;
    read_input(state, d.cfa_colors, static_cast<size_t>(n));
    build_cfa_pattern(state, d);
}

void set_cfa_layout(DecodeState& state, Directory&, const Entry&) {
    if (read_u16(state) != 2) return;
    state.rotated_sensor_width = 1;
    state.cfa_pattern = 0x49494949;
}

void set_black_level(DecodeState& state, Directory&, const Entry& e) {
    // The count is limited to what the file still holds; the rounded mean is added to the current
    // black level, so several black tags accumulate. E.g. values 63 and 64 add 64.
    uint32_t count = state.input.entries_left(e.count, tiff_type_size(e.type));
    if (!count) return;
    double sum = 0;
    for (uint32_t i = 0; i < count; i++) sum += read_tiff_real(state, e.type);
    state.black_level = truncate_to_u32(state.black_level + sum / count + 0.5);
}

void set_white_level(DecodeState& state, Directory&, const Entry& e) {
    state.white_level = read_tiff_int(state, e.type);
}

// Only plausible ratios are kept: the output size is computed from this one.
void set_pixel_aspect(DecodeState& state, Directory&, const Entry& e) {
    // E.g. 3 then 2 give 1.5; a zero denominator gives a non-finite ratio that is dropped.
    double ratio = read_tiff_real(state, e.type);
    ratio /= read_tiff_real(state, e.type);
    if (std::isfinite(ratio) && ratio >= 0.01 && ratio <= 100) state.pixel_aspect_ratio = ratio;
}

void set_color_matrix(DecodeState& state, Directory& d, const Entry& e) {
    // Only the first colours() rows are read, and use_matrix makes apply_dng_colour convert them;
    // both matrix tags fill the same array, so the later one wins.
    for (int i = 0; i < colours(state); i++)
        for (int j = 0; j < 3; j++) d.color_matrix[i][j] = read_tiff_real(state, e.type);
    d.use_matrix = true;
}

void set_analog_balance(DecodeState& state, Directory& d, const Entry& e) {
    for (int i = 0; i < colours(state); i++) d.analog_balance[i] = read_tiff_real(state, e.type);
}

// The reading runs on into the analog balance, as the format's first readers did.
void set_calibration(DecodeState& state, Directory& d, const Entry& e) {
    // Both calibration tags fill the same matrix, so the later one wins.
    for (int i = 0; i < colours(state); i++)
        for (int j = 0; j < colours(state); j++)
            d.calibration[i][j] = read_tiff_real(state, e.type);
    set_analog_balance(state, d, e);
}

void set_as_shot_neutral(DecodeState& state, Directory& d, const Entry& e) {
    for (int i = 0; i < colours(state); i++) d.as_shot_neutral[i] = read_tiff_real(state, e.type);
}

void set_as_shot_white(DecodeState& state, Directory& d, const Entry& e) {
    static constexpr double kD65[3] = {0.950456, 1, 1.088754};
    double x = read_tiff_real(state, e.type), y = read_tiff_real(state, e.type);
    // The as-shot chromaticity x, y becomes x, y, 1 - x - y, divided per component by D65 to
    // weight the matrix columns in apply_dng_colour.
    double xyz[3] = {x, y, 1 - x - y};
    for (int c = 0; c < 3; c++) d.white_xyz[c] = xyz[c] / kD65[c];
}

void read_dng_private(DecodeState& state, Directory& d, const Entry&) {
    // Only for files not yet known as DNG; the same offset is read first as a Minolta container,
    // then as a TIFF directory.
    if (state.dng_version) return;
    int64_t at = read_u32(state) + d.base;
    read_minolta_container(state, at);
    seek_input(state, at);
    read_ifd(state, d.base);
}

void set_slice_widths(DecodeState& state, Directory&, const Entry&) {
    read_u16_array(state, state.slice_widths, 3);
}

void set_crop(DecodeState& state, Directory&, const Entry& e) {
    // Values come as top, left, bottom, right; sizes are differences, so 8, 12, 3008, 4012 give
    // 3000 x 4000 at margins 8 and 12.
    const int64_t top = read_tiff_int(state, e.type), left = read_tiff_int(state, e.type);
    const int64_t bottom = read_tiff_int(state, e.type), right = read_tiff_int(state, e.type);
    state.top_margin = claimed_side(state, top);
    state.left_margin = claimed_side(state, left);
    state.image_height = claimed_side(state, bottom - top);
    state.image_width = claimed_side(state, right - left);
    state.active_area = 1;
}

void set_packed_offsets(DecodeState& state, Directory&, const Entry&) {
    // The data offset is the sum of two words at 16 and 48 bytes into the tag's data.
    skip_input(state, 16);
    state.data_offset = read_u32(state);
    skip_input(state, 28);
    state.data_offset += read_u32(state);
    state.load_routine = Loader::packed_12bit_load_raw;
}

struct TagRow {
    unsigned tag;
    TagAction act;
};

// Tags acted on in image directories, searched in order.
// clang-format off
constexpr TagRow kIfdTags[] = {
    {2, set_width},
    {256, set_width},
    {3, set_height},
    {257, set_height},
    {17, set_half_multiplier},
    {18, set_half_multiplier},
    {23,
     [](DecodeState& state, Directory&, const Entry& e) {
         if (e.type == 3) state.iso_speed = read_u16(state);
     }},
    {36, set_multiplier},
    {37, set_multiplier},
    {38, set_multiplier},
    {39, set_multipliers_39},
    {46, set_embedded_jpeg},
    {258, set_bits},
    {259, [](DecodeState& state, Directory& d, const Entry&) { d.ifd(state).compression = read_u16(state); }},
    {262, [](DecodeState& state, Directory& d, const Entry&) { d.ifd(state).photometric = read_u16(state); }},
    {270, [](DecodeState& state, Directory&, const Entry&) { read_input(state, state.image_description, 512); }},
    {271, set_make},
    {272, set_model},
    {273, set_strip_offset},
    {513, set_strip_offset},
    {274, set_orientation},
    {277, set_samples},
    {279, set_byte_count},
    {514, set_byte_count},
    {291, set_linearization},
    {50712, set_linearization},
    {305, set_software},
    {306, [](DecodeState& state, Directory&, const Entry&) { read_date_time(state, 0, &state.stored.date_time); }},
    {315, [](DecodeState& state, Directory&, const Entry&) { read_input(state, state.artist, kTextSize); }},
    {322, set_tile_width},
    {323, set_tile_length},
    {324, set_tile_offsets},
    {330, read_sub_ifds},
    {400, set_sarnoff},
    {28688, set_sony_curve},
    {29184, set_sony_offset},
    {29185, set_sony_length},
    {29217, set_sony_key},
    {29264, read_minolta_block},
    {29443, set_multipliers_7303},
    {30720, keep_sony_colour_matrix},
    {33405, set_model2},
    {33422, set_cfa_pattern},
    {64777, set_cfa_pattern},
    {33424, read_kodak_private},
    {33434, set_shutter},
    {33437, set_aperture},
    {34303, set_leaf},
    {34306, set_leaf_multipliers},
    {34307, set_leaf_matrix},
    {34310, read_leaf_block},
    {34665, read_exif_block},
    {34675, set_profile},
    {50831, set_profile},
    {34853, read_gps_block},
    {37122, set_compressed_bits},
    {37386, set_focal_length},
    {37393, set_shot_order},
    {37400, set_embedded_rgb_matrix},
    {46275, set_imacon},
    {46279, read_ixpress},
    {50454, read_sinar},
    {50455, read_sinar},
    {50459, read_hasselblad},
    {50706, set_dng_version},
    {50710, set_cfa_colors},
    {50711, set_cfa_layout},
    {50714, set_black_level},
    {50715, set_black_level},
    {50716, set_black_level},
    {50717, set_white_level},
    {50718, set_pixel_aspect},
    {50721, set_color_matrix},
    {50722, set_color_matrix},
    {50723, set_calibration},
    {50724, set_calibration},
    {50727, set_analog_balance},
    {50728, set_as_shot_neutral},
    {50729, set_as_shot_white},
    {50740, read_dng_private},
    {50752, set_slice_widths},
    {50829, set_crop},
    {64772, set_packed_offsets},
};
// clang-format on

void act_on_tag(DecodeState& state, Directory& d, const Entry& e) {
    // In DNG files each entry also goes to keep_dng_colour_tag, before its table action; only the
    // first matching row then acts.
    if (state.dng_version) keep_dng_colour_tag(state, e);
    for (const TagRow& row : kIfdTags) {
        if (row.tag != e.tag) continue;
        row.act(state, d, e);
        return;
    }
}

// DNG colour tags of this directory become camera_to_rgb and the white balances.
void apply_dng_colour(DecodeState& state, Directory& d) {
    // Each calibration row is scaled by its analog balance, then cam_xyz is calibration times
    // ColorMatrix with each XYZ column weighted by white_xyz.
    int n = colours(state);
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) d.calibration[i][j] *= d.analog_balance[i];
    if (d.use_matrix) {
        double cam_xyz[4][3] = {};
        for (int c = 0; c < n; c++)
            for (int i = 0; i < 3; i++)
                for (int j = 0; j < n; j++)
                    cam_xyz[c][i] += d.calibration[c][j] * d.color_matrix[j][i] * d.white_xyz[i];
        derive_from_camera_xyz(state, cam_xyz);
    }
    // The multipliers become reciprocals of the neutral: 0.5, 1, 0.8 gives 2, 1, 1.25; multiplier
    // 3 is cleared first so three-colour files leave it 0.
    if (d.as_shot_neutral[0] != 0) {
        state.camera_multipliers[3] = 0;
        for (int c = 0; c < n; c++)
            state.camera_multipliers[c] = static_cast<float>(1 / d.as_shot_neutral[c]);
    }
    // Without a colour matrix, preset multipliers are divided by the calibration diagonal instead.
    if (!d.use_matrix)
        for (int c = 0; c < n; c++)
            state.preset_multipliers[c] =
                static_cast<float>(state.preset_multipliers[c] / d.calibration[c][c]);
}

}  // namespace

// Restores the shared entry, strip-probe and depth counters to their defaults.
void reset_directory_limits(DecodeState& state) { state.input.budget = ParseBudget{}; }

unsigned tiff_type_size(unsigned type) {
    static constexpr char kSizes[] = "11124811248488";
    // Types 0 to 13 are looked up by index in the digit string; any other type counts as one byte.
    return type <= 13 ? static_cast<unsigned>(kSizes[type] - '0') : 1;
}

// Reads until size - 1 bytes, end of file or a newline, which is kept; the text is terminated
// whenever size is positive.
void read_text_line(DecodeState& state, char* text, int size) {
    int n = 0;
    while (n < size - 1) {
        int c = read_byte(state);
        if (c == EOF) break;
        text[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    if (size > 0) text[n] = 0;
}

uint32_t truncate_to_u32(double value) {
    // NaN and non-positive values give 0, values at or above the 32-bit maximum saturate, and 63.9
    // gives 63.
    if (!(value > 0)) return 0;
    if (value >= 4294967295.0) return 4294967295u;
    return static_cast<uint32_t>(value);
}

bool take_directory_entry(DecodeState& state) {
    if (state.input.budget.entries_left <= 0) return false;
    state.input.budget.entries_left--;
    return true;
}

EntryHeader read_entry_header(DecodeState& state, int64_t base) {
    EntryHeader e;
    e.tag = read_u16(state);
    e.type = read_u16(state);
    e.count = read_u32(state);
    // The position after the 4-byte value field, where the next entry begins.
    e.next = tell_input(state) + 4;
    // Values over 4 bytes live elsewhere: the field is an offset from base and the stream moves
    // there, else it stays on the inline value. The 64-bit product keeps a huge count from
    // wrapping into an inline read.
    if (static_cast<uint64_t>(e.count) * tiff_type_size(e.type) > 4)
        seek_input(state, read_u32(state) + base);
    return e;
}

int read_ifd(DecodeState& state, int64_t base) {
    // Depth is counted on the shared budget; too deep or a full table returns 1 so the caller
    // stops walking.
    NestingLevel nesting(state.input.budget.tiff_depth, kMaxContainerDepth);
    if (nesting.too_deep() || state.ifd_count >= kMaxIfds) return 1;
    // The slot is taken before entries are read, so nested directories get later slots.
    Directory d{base, state.ifd_count++};
    unsigned entries = read_u16(state);
    if (entries > kMaxIfdEntries) return 1;
    // Handlers may move the stream anywhere; seeking to next after each keeps the walk on the
    // entry list.
    while (entries-- && take_directory_entry(state)) {
        EntryHeader e = read_entry_header(state, base);
        act_on_tag(state, d, e);
        seek_input(state, e.next);
    }
    // The Sony block is read after all entries, since offset, length and key may come in any
    // order.
    if (d.sony_length) {
        int64_t next = tell_input(state);  // the caller reads the next directory's offset here
        read_sony_private_block(state, d.sony_offset, d.sony_length, d.sony_key);
        seek_input(state, next);
    }
    // Colour data is folded in once per directory, after all its tags have been read.
    apply_dng_colour(state, d);
    return 0;
}

void read_tiff_container(DecodeState& state, int64_t base) {
    NestingLevel nesting(state.input.budget.tiff_depth, kMaxContainerDepth);
    if (nesting.too_deep()) return;
    seek_input(state, base);
    unsigned order = read_u16(state);
    // Only the two byte-order markers are accepted; anything else leaves the state untouched.
    if (order != kLittleEndian && order != kBigEndian) return;
    state.input.order = static_cast<uint16_t>(order);
    // The second header word is read and not checked.
    read_u16(state);
    // Cleared here, so each container numbers its slots from 0.
    std::memset(state.ifd_table, 0, sizeof state.ifd_table);
    state.ifd_count = 0;
    // Follows the chain of next-directory offsets read right after each directory's entries; a
    // zero offset ends it, and a 1 from read_ifd stops it early.
    while (uint32_t offset = read_u32(state)) {
        seek_input(state, base + offset);
        if (read_ifd(state, base)) break;
    }
    choose_images(state);
}

}  // namespace pelraw
