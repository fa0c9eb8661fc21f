// SMaL: a short header checked against the file size.
#include <cstdint>
#include <cstdio>

#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

// Reads a SMaL header little-endian at `offset`: a version byte (version 6 skips 5 more bytes) and
// a 32-bit size that must equal file_size, else nothing is set. Versions above 6 then give a data
// offset; height and width fill both raw and image sizes, the model text is built from version and
// size, and only versions 6 and 9 get a loader.
void read_smal(DecodeState& state, int64_t offset, int64_t file_size) {
    state.input.order = kLittleEndian;
    seek_input(state, offset + 2);
    int version = read_byte(state);
    if (version == 6) skip_input(state, 5);
    if (read_u32(state) != file_size) return;
    if (version > 6) state.data_offset = read_u32(state);
    state.raw_height = state.image_height = static_cast<uint16_t>(read_u16(state));
    state.raw_width = state.image_width = static_cast<uint16_t>(read_u16(state));
    set_text(state.camera_make, sizeof state.camera_make, "SMaL");
    std::snprintf(state.camera_model, sizeof state.camera_model, "v%d %dx%d", version,
                  state.raw_width, state.raw_height);
    state.smal_version = version;
    if (version == 6 || version == 9) state.load_routine = Loader::smal_segment_load_raw;
}

}  // namespace pelraw
