// Sinar IA: a table of named sections (metadata, preview, raw data).
#include <cstdint>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Reads a Sinar IA file, little-endian throughout: a section table with eight-byte names gives the
// metadata, thumbnail and raw data offsets, and the metadata block then supplies the make and
// model text and the raw and thumbnail sizes. read_sections must run first, since the metadata is
// read relative to meta_offset.
constexpr uint32_t kMaxSections = 1024;  // real files hold a handful
constexpr int64_t kSectionSize = 16;

void read_sections(DecodeState& state) {
    // The words at 4 and 8 hold the section count and the table offset.
    seek_input(state, 4);
    uint32_t count = read_u32(state);
    int64_t table = read_u32(state);
    count = state.input.entries_fit(count, table, kSectionSize, kMaxSections);
    seek_input(state, table);
    for (uint32_t i = 0; i < count && take_directory_entry(state); i++) {
        // Each 16-byte section holds an offset, 4 skipped bytes and a name of up to 8 bytes; the
        // extra NUL in name ends it even when all 8 are used.
        uint32_t offset = read_u32(state);
        skip_input(state, 4);
        char name[9] = {};
        read_input(state, name, 8);
        if (!std::strcmp(name, "META")) state.meta_offset = offset;
        if (!std::strcmp(name, "THUMB")) state.thumb_offset = offset;
        if (!std::strcmp(name, "RAW0")) state.data_offset = offset;
    }
}

// Everything after the first blank becomes the model and the make ends there; with no blank the
// make stays whole and the model keeps its earlier value.
void split_make_and_model(DecodeState& state) {
    char* blank = std::strchr(state.camera_make, ' ');
    if (!blank) return;
    set_text(state.camera_model, sizeof state.camera_model, blank + 1);
    *blank = 0;
}

}  // namespace

void read_sinar_ia(DecodeState& state) {
    state.input.order = kLittleEndian;
    read_sections(state);
    // The make text starts 20 bytes into the metadata; the sizes are read from wherever read_text
    // leaves the stream.
    seek_input(state, static_cast<int64_t>(state.meta_offset) + 20);
    read_text(state, state.camera_make, sizeof state.camera_make);
    split_make_and_model(state);
    state.raw_width = static_cast<uint16_t>(read_u16(state));
    state.raw_height = static_cast<uint16_t>(read_u16(state));
    state.load_routine = Loader::unpacked_load_raw;
    skip_input(state, 4);
    state.thumb_width = static_cast<uint16_t>(read_u16(state));
    state.thumb_height = static_cast<uint16_t>(read_u16(state));
    state.thumb_write_routine = Writer::ppm_thumb;
    state.white_level = 0x3fff;
}

}  // namespace pelraw
