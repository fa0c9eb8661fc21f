// Container readers shared across the parsing folder. Each fills the identification fields
// of the run state; none reports errors: bad data leaves only what could be read.
#pragma once

#include <cstdint>
#include <ctime>

#include "engine/raw/colour/color_table.h"

namespace pelraw {

struct DecodeState;

// TIFF, EXIF, GPS and DNG directories (tiff.cpp).
struct EntryHeader {
    unsigned tag, type, count;
    int64_t next;  // position of the next entry
};
void read_tiff_container(DecodeState& state, int64_t base);
int read_ifd(DecodeState& state, int64_t base);  // 0 = go on, 1 = stop walking
EntryHeader read_entry_header(DecodeState& state, int64_t base);
void read_exif_ifd(DecodeState& state, int64_t base);
void read_gps_ifd(DecodeState& state, int64_t base);
// `stored`, when given, keeps the text as the file has it if it is in the EXIF form.
void read_date_time(DecodeState& state, int reversed, char (*stored)[20] = nullptr);
// A text the file stores as its make or model, kept as it is for the EXIF of outputs.
void keep_stored_text(char* stored, const char* text);
// A TIFF value as read_tiff_real reads it; when the file stores it as a RATIONAL its two
// words are kept in `words`, else they are cleared (the words always go with the value).
double read_stored_real(DecodeState& state, unsigned type, uint32_t (&words)[2]);
// Dates in files are taken as UTC. Worked out without the process's time zone, which other
// threads may be reading; -1 when the date cannot be represented, as mktime.
int64_t utc_seconds(std::tm broken_down);
void read_linearization_table(DecodeState& state, unsigned count);
// Every directory entry read during one identification counts against one budget (any
// reader of directory entries takes one per entry and stops when refused), so crafted
// files whose directories point at each other end quickly. Identification resets it.
bool take_directory_entry(DecodeState& state);
void reset_directory_limits(DecodeState& state);

// Colour matrices kept for the rendering (file_colour.cpp): a DNG colour tag, and a maker
// note's 3 x 3 matrix of whole numbers (signed 16 or 32 bits). Both leave the stream where
// it was.
void keep_dng_colour_tag(DecodeState& state, const EntryHeader& e);
void keep_note_colour_matrix(DecodeState& state, const EntryHeader& e);

// Identification helpers (identify.cpp).
// The file holds no raw data this build decodes (raw_image_count 0), for the reason given.
void refuse_raw_data(DecodeState& state, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void apply_fixed_matrix(DecodeState& state, int index);
uint16_t guess_byte_order(DecodeState& state, int words);

// Per-model overrides (overrides.cpp): the last stage of identification for the cameras the
// containers alone do not settle.
void apply_model_overrides(DecodeState& state);

// Maker notes and vendor private directories (makernotes.cpp, kodak.cpp, leaf.cpp).
void read_maker_note(DecodeState& state, int64_t base, unsigned uptag);
void read_thumbnail_note(DecodeState& state, int64_t base, unsigned offset_tag,
                         unsigned length_tag);
void read_kodak_ifd(DecodeState& state, int64_t base);
void read_leaf_packets(DecodeState& state, int64_t offset);
void apply_romm_matrix(DecodeState& state, const float romm_cam[3][3]);

// Other containers (ciff.cpp, minolta.cpp, fuji.cpp, phase_one.cpp, ...).
void read_ciff(DecodeState& state, int64_t offset, int64_t length);
void read_ciff_white_block(DecodeState& state);
void read_minolta_container(DecodeState& state, int64_t base);
void read_fuji_header(DecodeState& state, int64_t offset);
void read_phase_one(DecodeState& state, int64_t base);
void read_sinar_ia(DecodeState& state);
void read_rollei(DecodeState& state);
void read_riff(DecodeState& state);
void read_smal(DecodeState& state, int64_t offset, int64_t file_size);
void read_cine(DecodeState& state);
void read_foveon(DecodeState& state);
void read_foveon_text(DecodeState& state, int64_t offset, char* buffer, int capacity);
int read_jpeg_stream(DecodeState& state, int64_t offset);  // 1 when the stream starts with FF D8
void parse_external(DecodeState& state);

}  // namespace pelraw
