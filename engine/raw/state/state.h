// The state of one decode of one file: its options, what identification finds out, its
// input and buffers, and what it reports. The run around it (which outputs, where, the
// outcome of each input) is the caller's and is not seen here.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/raw/io/bits.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/routines.h"

namespace pelraw {

constexpr int kTextSize = 64;
constexpr int kMaxIfds = 10;

// One image directory met while reading a TIFF structure; zero when not stated.
struct IfdInfo {
    int32_t width, height, bits, compression, photometric, offset, orientation, samples, byte_count;
    uint32_t tile_width, tile_length, tile_count;  // tile_count 0: not tiled
};

struct PhaseOneInfo {
    int32_t format, key_offset, black, black_offset, split_column, tag_21a;
    float tag_210;
};

// Four 16-bit channels per pixel; mosaic loaders fill one, demosaicing the rest.
using Pixel = uint16_t[4];

// A picture's width and height.
struct PictureSides {
    int width = 0, height = 0;
};

struct WhiteBalanceKeys;

// Where the colours of a rendered decode (-G, -X decode) came from; `unchanged`: the decode
// was not asked to render, or its output keeps no colours to render (one colour, document
// mode, the raw output space).
enum class RenderingSource { unchanged, preview, file_matrix, camera_matrix, generic };

// The DNG colour tags as stored, for the rendering (identification keeps its own reading).
// Each part is kept only when its count fits `colours`, the camera colours of the first
// colour matrix.
struct DngColour {
    int colours = 0;                      // 0: no colour matrix read
    double color_matrix[2][4][3] = {};    // XYZ to camera, per calibration illuminant
    double forward_matrix[2][3][4] = {};  // white-balanced camera to XYZ under D50
    double calibration[2][4][4] = {};
    double analog_balance[4] = {};
    double neutral[4] = {};   // AsShotNeutral
    double white_xy[2] = {};  // AsShotWhiteXY
    uint16_t illuminant[2] = {};
    bool has_matrix[2] = {}, has_forward[2] = {}, has_calibration[2] = {};
    bool has_balance = false, has_neutral = false, has_white_xy = false;
};

// How the file is decoded: its processing, its colours and its output picture. The caller
// sets them before a decode; the decode only reads them.
struct DecodeOptions {
    int report_progress = 0;  // -v: the decode says what it does on the messages
    int half_size_output = 0;
    int four_colour_mode = 0;
    int raw_document_mode = 0;
    int highlight_mode = 0;
    int auto_white_balance = 0;
    int camera_white_balance = 0;
    int use_embedded_matrix = -1;
    int render_colours = 0;  // -G: the file's matrices, else a generic one, never raw primaries
    unsigned balance_box[4] = {0, 0, 4294967295u, 4294967295u};
    float user_multipliers[4] = {};
    double aberration_scale[4] = {1, 1, 1, 1};
    float brightness = 1;
    float denoise_threshold = 0;
    int output_colour_space = 1;
    int output_bits = 8;
    int write_tiff = 0;  // the image writer makes a TIFF rather than a PPM
    int keep_brightness = 0;
    int median_passes = 0;
    unsigned selected_image = 0;
    int rotate_diagonal_sensor = 1;
    int interpolation_quality = -1;  // -1: not given
    int user_black_level = -1;
    int user_white_level = 0;
    int user_orientation = -1;
    const char* dead_pixel_list = nullptr;
    const char* dark_frame_file = nullptr;
    // The key tables of the enciphered white balance (maker-note tag 0xa7); while there are
    // none the tag takes nothing rather than multipliers out of still-enciphered bytes.
    const WhiteBalanceKeys* white_balance_keys = nullptr;
};

// The file's own metadata as it stores it, for the EXIF of the raw outputs only: the
// identification (and every message) uses the normalised names and the values below it.
// Zero where the file does not state the value in that form.
struct StoredMetadata {
    char make[kTextSize], model[kTextSize];
    char date_time[20], date_original[20];               // "YYYY:MM:DD HH:MM:SS"
    uint32_t exposure[2], f_number[2], focal_length[2];  // numerator, denominator
    uint16_t iso;
    uint32_t gps_tags;  // bit n: the GPS directory holds tag n
};

// What identification finds out about one input. Plain data, so resetting it is one copy
// (the tone curve alone is 128 KB: never build one on a small stack, assign from a static).
struct InputIdentity {
    uint8_t head[32] = {};
    uint32_t header_length = 0;

    char camera_make[kTextSize] = {}, camera_model[kTextSize] = {}, camera_model2[kTextSize] = {};
    char artist[kTextSize] = {};
    char image_description[512] = {};
    unsigned raw_image_count = 0;
    int64_t capture_time = 0;
    float iso_speed = 0, shutter_seconds = 0, aperture = 0, focal_length_mm = 0;
    uint32_t shot_order = 0, unique_id = 0;
    uint32_t gps_data[32] = {};
    uint32_t embedded_profile_offset = 0, embedded_profile_length = 0;
    StoredMetadata stored = {};
    // Why a file identified as a camera's cannot be decoded (raw_image_count 0); empty when
    // identification found no particular reason.
    char undecodable[96] = {};

    uint16_t raw_height = 0, raw_width = 0;
    uint16_t image_height = 0, image_width = 0;
    uint16_t top_margin = 0, left_margin = 0;
    // The first side the file stated beyond 16 bits or below 0 (of the picture or sensor, of
    // the thumbnail); 0 when none.
    int64_t oversized_side = 0, oversized_thumb_side = 0;
    int active_area = 0;  // the margins and picture size are the file's own crop of the sensor
    uint16_t shrink = 0;
    uint16_t buffer_height = 0, buffer_width = 0;
    uint16_t rotated_sensor_width = 0;
    uint16_t fuji_layout = 0;
    double pixel_aspect_ratio = 1;

    int color_count = 3;
    uint32_t cfa_pattern = 0;
    uint32_t exif_cfa = 0;
    char colour_letters[5] = {};
    int foveon_sensor = 0, average_greens = 0, zero_sites_bad = 0;

    uint32_t black_level = 0, white_level = 0;
    float camera_multipliers[4] = {}, preset_multipliers[4] = {};
    float camera_to_rgb[3][4] = {}, embedded_matrix[3][4] = {};
    DngColour dng_colour = {};
    // A maker-note colour matrix (Pentax, Samsung, Sony) as stored, for the rendering.
    double note_colour_matrix[3][3] = {};
    bool has_note_colour_matrix = false;
    int keep_camera_colours = 1;
    int apply_gamma = 1;
    uint16_t tone_curve[0x10000] = {};
    uint16_t white_sample_block[8][8] = {};
    uint16_t sraw_multipliers[4] = {};
    float flash_value = 0, exposure_value = 0;

    int orientation = 0;
    int tiff_orientation = 0;
    uint32_t data_offset = 0;
    uint32_t meta_offset = 0, meta_length = 0;
    uint32_t strip_offset = 0;
    uint32_t dng_version = 0;
    int32_t tiff_bits = 0, tiff_compression = 0, tiff_samples = 0;
    uint32_t tile_width = 0, tile_length = 0;
    // The raw image's own tiles (its directory's, not the last ones read); no count: strips.
    uint32_t raw_tile_width = 0, raw_tile_length = 0, raw_tile_count = 0;
    uint16_t slice_widths[3] = {};
    uint32_t compressed_bits = 0;
    int smal_version = 0;  // SMaL header version; picks the segment layout
    PhaseOneInfo phase_one = {};

    Loader load_routine = Loader::none;
    uint32_t thumb_offset = 0, thumb_length = 0;
    uint16_t thumb_width = 0, thumb_height = 0, thumb_misc = 0;
    Loader thumb_load_routine = Loader::none;
    Writer thumb_write_routine = Writer::none;

    IfdInfo ifd_table[kMaxIfds + 1] = {};  // one spare slot for the DSLR-A100 quirk
    int ifd_count = 0;

    int data_error = 0;
    int ff_stuffing = 0;
};

class BufferedReader;

// The readers a decode owns and passes with itself, so that which reader a loader uses never
// depends on what ran before on its thread. A new state starts with none: a decode on another
// thread never shares them.
struct DecodeReaders {
    std::unique_ptr<EntropyDecoder> decoder;  // made on first use (decoder_of): about 80 KB
    BufferedReader* buffered = nullptr;       // the innermost live BufferedReader
};

// The working state of one input, owned by the entry: its stream and its buffers.
struct InputWork {
    const char* input_name = "";
    InputSource input;
    DecodeReaders readers;
    std::unique_ptr<Pixel[]> image_buffer;
    std::unique_ptr<uint8_t[]> meta_buffer;
    Writer write_routine = Writer::write_ppm_tiff;
    // What the decode reports of itself, for its caller to make the input's outcome of: the
    // first damage found in the data ("" none, with data_error), and the first reason it
    // failed ("" none).
    std::string damage;
    std::string failure;
    std::unique_ptr<uint8_t[]> output_icc_profile;  // built by colour conversion
    int channel_histogram[4][0x2000] = {};          // output value >> 3, per channel
    RenderingSource rendering_source = RenderingSource::unchanged;
    // A tone curve fitted to the camera's rendering (16-bit linear to 8-bit output), used by
    // the 8-bit writer instead of its brightness and gamma curve; empty: the standard curve.
    std::vector<uint8_t> fitted_tone_curve;
    // The rendered decode's balance is the generic matrix's daylight, for want of the camera's:
    // the preview's rendering may tell the white.
    bool white_guessed = false;
};

// Every field is reachable as `state.field` whatever group it belongs to.
struct DecodeState : DecodeOptions, InputIdentity, InputWork {
    DecodeOptions& options() { return *this; }
    const DecodeOptions& options() const { return *this; }
};

// Starts identification afresh: every identification field to the value identification
// starts from (no pattern known yet, one image, identity colours and tone curve, ...), the
// input's byte order and budget afresh; the stream, its size and the buffers are left alone.
void reset_identification_state(DecodeState& state);
// Starts a new input: every identification field cleared, buffers freed and the stream
// forgotten (the caller closes it first). The options stay.
void reset_input_state(DecodeState& state);
// Frees the input's buffers (picture, vendor block, output profile).
void release_input_buffers(DecodeState& state);
// A fresh decode: default options and nothing of an input.
void reset_decode_state(DecodeState& state);

}  // namespace pelraw
