// Placeholders for routines whose real code is being written; each is removed when it lands.
#include "engine/parse/identify.h"
#include "engine/parse/parse.h"
#include "engine/state.h"

namespace pelraw {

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

}  // namespace pelraw
