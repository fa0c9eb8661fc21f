// Placeholders for routines whose real code is being written; each is removed when it lands.
#include "engine/parse/identify.h"
#include "engine/parse/parse.h"
#include "engine/state.h"
#include "engine/variants.h"

namespace pelraw {

// identification (tiff.cpp, identify.cpp)
void identify_camera() { state.raw_image_count = 0; state.camera_make[0] = state.camera_model[0] = 0; }
void read_tiff_container(int64_t) {}
int read_ifd(int64_t) { return 1; }
EntryHeader read_entry_header(int64_t) { return {}; }
void read_exif_ifd(int64_t) {}
void read_gps_ifd(int64_t) {}
void read_date_time(int) {}
void read_linearization_table(unsigned) {}
void apply_color_table(const char*, const char*) {}
void apply_fixed_matrix(int) {}
uint16_t guess_byte_order(int) { return 0x4949; }
int read_jpeg_stream(int64_t) { return 0; }

// overrides.cpp
void apply_model_overrides() {}

// maker notes
void read_maker_note(int64_t, unsigned) {}
void read_thumbnail_note(int64_t, unsigned, unsigned) {}
void read_kodak_ifd(int64_t) {}
void read_leaf_packets(int64_t) {}
void apply_romm_matrix(const float[3][3]) {}

// other containers
void read_ciff(int64_t, int64_t) {}
void read_ciff_white_block() {}
void read_minolta_container(int64_t) {}
void read_fuji_header(int64_t) {}
void read_phase_one(int64_t) {}
void read_sinar_ia() {}
void read_rollei() {}
void read_riff() {}
void read_smal(int64_t, int64_t) {}
void read_cine() {}
void read_foveon() {}
void parse_external() {}

// variants.cpp
void generate_variants() {}
bool is_generated_name(const char*) { return false; }

}  // namespace pelraw
