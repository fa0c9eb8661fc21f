// Phase One directory: geometry, offsets of the data and of the correction tables.
#include <cstdint>
#include <cstring>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Reads a Phase One header at `base`: a byte-order word, a magic check, then one directory of
// fixed 16-byte entries whose tags fill geometry, multipliers, data and metadata offsets and the
// PhaseOneInfo fields the loaders use. Each entry's data word is either an immediate value or an
// offset from base. The stream is placed at base + data before read_entry, so tags that carry
// arrays (matrix, multipliers, model text) read them from there. Afterwards the loader is chosen
// from the format tag, and the model falls back to a name by raw height when still empty.
constexpr uint32_t kRawMagic = 0x526177;  // "Raw" after the byte-order marker
// Upper bound handed to entries_fit along with the claimed entry count.
constexpr uint32_t kMaxEntries = 2048;    // real directories hold a few dozen
// Each entry is four 32-bit words (tag, type, length, data), so entry i sits at directory + 8 + 16
// * i.
constexpr int64_t kEntrySize = 16;

// One decoded entry; its own position is kept because tag 0x112 refers to a field inside the entry
// rather than to base + data.
struct Entry {
    uint32_t tag, type, length, data;
    int64_t position;  // of the entry itself
};

// Models told apart only by their sensor height.
struct HeightName {
    uint16_t raw_height;
    const char* model;
};
// Looked up only when no model text was found; a height matching no row leaves the model empty.
constexpr HeightName kModelByHeight[] = {
    {2060, "LightPhase"}, {2682, "H 10"}, {4128, "H 20"}, {5488, "H 25"}};

// Nine 32-bit words reinterpreted as floats, row by row, from base + data where read_phase_one
// left the stream.
void read_romm_matrix(DecodeState& state) {
    float romm[3][3];
    for (auto& row : romm)
        for (float& value : row) value = int_bits_to_float(read_u32(state));
    apply_romm_matrix(state, romm);
}

// The untouched text is kept for output EXIF first, then cut at the first " camera", so "X camera
// back" becomes "X" as camera_model.
void read_model_text(DecodeState& state) {
    char text[64];
    read_text(state, text, sizeof text);
    keep_stored_text(state.stored.model, text);
    if (char* cut = std::strstr(text, " camera")) *cut = 0;
    set_text(state.camera_model, sizeof state.camera_model, text);
}

void read_entry(DecodeState& state, const Entry& e, int64_t base) {
    PhaseOneInfo& p = state.phase_one;
    // Offset-valued tags are relative to base; the sum is truncated to 32 bits.
    uint32_t at_base = static_cast<uint32_t>(e.data + base);
    switch (e.tag) {
        // Only the low two bits of data select a digit from the table string.
        case 0x100: state.orientation = "0653"[e.data & 3] - '0'; break;
        case 0x106: read_romm_matrix(state); break;
        case 0x107:
            for (int c = 0; c < 3; c++)
                state.camera_multipliers[c] = int_bits_to_float(read_u32(state));
            break;
        case 0x108: state.raw_width = claimed_side(state, e.data); break;
        case 0x109: state.raw_height = claimed_side(state, e.data); break;
        case 0x10a: state.left_margin = claimed_side(state, e.data); break;
        case 0x10b: state.top_margin = claimed_side(state, e.data); break;
        case 0x10c: state.image_width = claimed_side(state, e.data); break;
        case 0x10d: state.image_height = claimed_side(state, e.data); break;
        case 0x10e: p.format = static_cast<int32_t>(e.data); break;
        case 0x10f: state.data_offset = at_base; break;
        case 0x110:
            state.meta_offset = at_base;
            state.meta_length = e.length;
            break;
        // Byte 12 of an entry is its data word, so the key is read from the entry itself, not from
        // base + data.
        case 0x112: p.key_offset = static_cast<int32_t>(e.position + 12); break;
        case 0x210: p.tag_210 = int_bits_to_float(e.data); break;
        case 0x21a: p.tag_21a = static_cast<int32_t>(e.data); break;
        case 0x21c: state.strip_offset = at_base; break;
        case 0x21d: p.black = static_cast<int32_t>(e.data); break;
        // Stored relative to the left margin, so it depends on tag 0x10a having come earlier in
        // the directory; otherwise the margin holds whatever it held before.
        case 0x222: p.split_column = static_cast<int32_t>(e.data - state.left_margin); break;
        case 0x223: p.black_offset = static_cast<int32_t>(at_base); break;
        case 0x301: read_model_text(state); break;
        default: break;
    }
}

void name_by_height(DecodeState& state) {
    for (const HeightName& row : kModelByHeight)
        if (row.raw_height == state.raw_height)
            set_text(state.camera_model, sizeof state.camera_model, row.model);
}

}  // namespace

void read_phase_one(DecodeState& state, int64_t base) {
    // Cleared first so values from an earlier file do not carry over.
    state.phase_one = {};
    seek_input(state, base);
    // The low 16 bits of the first word become the byte order used by every later read.
    state.input.order = static_cast<uint16_t>(read_u32(state));
    // The top 24 bits of the second word must be the magic; otherwise nothing is set, not even the
    // make.
    if (read_u32(state) >> 8 != kRawMagic) return;
    // The third word is the directory offset from base; the directory's first word is the entry
    // count, and entries start 8 bytes in.
    int64_t directory = base + read_u32(state);
    seek_input(state, directory);
    uint32_t count =
        state.input.entries_fit(read_u32(state), directory + 8, kEntrySize, kMaxEntries);
    // Stops at the clamped count or as soon as the shared entry budget is spent.
    for (uint32_t i = 0; i < count && take_directory_entry(state); i++) {
        Entry e;
        e.position = directory + 8 + kEntrySize * i;
        seek_input(state, e.position);
        e.tag = read_u32(state);
        e.type = read_u32(state);
        e.length = read_u32(state);
        e.data = read_u32(state);
        // Puts the stream on the entry's payload for tags that read arrays; immediate-valued tags
        // ignore the position.
        seek_input(state, base + e.data);
        read_entry(state, e, base);
    }
    // Format values above 2 take the other loader; a file without tag 0x10e keeps format 0 from
    // the reset.
    state.load_routine =
        state.phase_one.format > 2 ? Loader::phase_one_load_raw_c : Loader::phase_one_load_raw;
    state.white_level = 0xffff;
    set_text(state.camera_make, sizeof state.camera_make, "Phase One");
    // Only an empty model triggers the lookup by raw height.
    if (!state.camera_model[0]) name_by_height(state);
}

}  // namespace pelraw
