// Container readers shared across the parsing folder. Each fills the identification fields
// of the run state; none reports errors: bad data leaves only what could be read.
#pragma once

#include <cstdint>
#include <ctime>

#include "engine/raw/colour/color_table.h"

namespace pelraw {

// TIFF, EXIF, GPS and DNG directories (tiff.cpp).
struct EntryHeader {
    unsigned tag, type, count;
    int64_t next;  // position of the next entry
};
void read_tiff_container(int64_t base);
int read_ifd(int64_t base);  // 0 = go on, 1 = stop walking
EntryHeader read_entry_header(int64_t base);
void read_exif_ifd(int64_t base);
void read_gps_ifd(int64_t base);
void read_date_time(int reversed);
// Dates in files are taken as UTC. Worked out without the process's time zone, which other
// threads may be reading; -1 when the date cannot be represented, as mktime.
int64_t utc_seconds(std::tm broken_down);
void read_linearization_table(unsigned count);
// Every directory entry read during one identification counts against one budget (any
// reader of directory entries takes one per entry and stops when refused), so crafted
// files whose directories point at each other end quickly. Identification resets it.
bool take_directory_entry();
void reset_directory_limits();

// Identification helpers (identify.cpp).
void apply_fixed_matrix(int index);
uint16_t guess_byte_order(int words);

// Per-model overrides (overrides.cpp): the last stage of identification for the cameras the
// containers alone do not settle.
void apply_model_overrides();

// Maker notes and vendor private directories (makernotes.cpp, kodak.cpp, leaf.cpp).
void read_maker_note(int64_t base, unsigned uptag);
void read_thumbnail_note(int64_t base, unsigned offset_tag, unsigned length_tag);
void read_kodak_ifd(int64_t base);
void read_leaf_packets(int64_t offset);
void apply_romm_matrix(const float romm_cam[3][3]);

// Other containers (ciff.cpp, minolta.cpp, fuji.cpp, phase_one.cpp, ...).
void read_ciff(int64_t offset, int64_t length);
void read_ciff_white_block();
void read_minolta_container(int64_t base);
void read_fuji_header(int64_t offset);
void read_phase_one(int64_t base);
void read_sinar_ia();
void read_rollei();
void read_riff();
void read_smal(int64_t offset, int64_t file_size);
void read_cine();
void read_foveon();
void read_foveon_text(int64_t offset, char* buffer, int capacity);
int read_jpeg_stream(int64_t offset);  // 1 when the stream starts with FF D8
void parse_external();

}  // namespace pelraw
