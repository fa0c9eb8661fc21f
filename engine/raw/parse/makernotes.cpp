// Vendor maker notes inside the EXIF directory and the thumbnail notes they point at.
// Maker notes are the least trusted part of a file: every loop here is bounded by a count
// or by the reads it makes, and nested notes share one depth and entry budget.
#include "engine/raw/io/claims.h"
#include "engine/raw/parse/makernotes.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// A note claiming more entries than this is dropped whole, with none of its entries read.
constexpr unsigned kMaxNoteEntries = 1000;
constexpr int kMaxNoteDepth = 4;          // 0x2040 sub-notes and notes met again via previews
constexpr int kNoteEntryBudget = 16384;   // all entries of one outermost note and its nests
constexpr int kMaxSerialLength = 256;     // only the last 32 digits change a 32-bit serial
constexpr int kMaxCaptureRecords = 4096;  // Nikon capture data records
// The white-balance scan stops at whichever comes first, data_offset or this byte position.
constexpr int64_t kKodakScanEnd = 16384;
// Filled by the version handler for 2.x versions and then deciphered in place by the 0x00a7
// handler.
constexpr size_t kWhiteBalanceBlockSize = 324;

// State shared by the handlers of one directory; entries are handled in file order, so wb_index,
// serial and ver reach only the handlers of later entries. Offsets in the note are added to
// `base`.
struct Note {
    int64_t base;
    unsigned wb_index = 0;
    uint32_t serial = 0;
    uint32_t ver = 0;
    uint8_t wb_block[kWhiteBalanceBlockSize] = {};
};

// Entry counts are also capped by how many 12-byte entries the rest of the input can hold.
constexpr int64_t kEntrySize = 12;

// Notes reach themselves through tag 0x2040 and through preview directories; the outermost
// note hands its nests one shared budget of entries. Returns the note depth to count on.
int& enter_note_budget(DecodeState& state) {
    ParseBudget& budget = state.input.budget;
    // The budget is refilled only while no note is open, so a nested note never refills the budget
    // its parent is spending.
    if (budget.note_depth == 0) budget.note_entries_left = kNoteEntryBudget;
    return budget.note_depth;
}

// Matches the text anywhere in the make, not just at its start.
bool make_contains(DecodeState& state, const char* text) {
    return std::strstr(state.camera_make, text) != nullptr;
}

// Fixed-size text fields of the note are not NUL-terminated in the file.
void read_text_field(DecodeState& state, char (&field)[kTextSize]) {
    // Cleared first so bytes a short read leaves untouched are zeros; the last byte is forced to
    // NUL because the field fills the whole array.
    std::memset(field, 0, sizeof field);
    read_input(state, field, sizeof field);
    field[kTextSize - 1] = 0;
}

void read_two_multipliers(DecodeState& state) {
    state.input.order = kBigEndian;  // kept until the note ends
    // 8.8 fixed point: 512 gives 2.0. Only red (index 0) and blue (index 2) are set.
    state.camera_multipliers[0] = read_u16(state) / 256.0f;
    state.camera_multipliers[2] = read_u16(state) / 256.0f;
}

// File order 0, 1, 3, 2 (index c ^ c >> 1) for the white balance, then the small-raw set.
void read_four_multipliers(DecodeState& state) {
    // c ^ (c >> 1) maps 0, 1, 2, 3 to 0, 1, 3, 2, so the last two values swap places.
    for (int c = 0; c < 4; c++) state.camera_multipliers[c ^ (c >> 1)] = read_u16(state);
    skip_input(state, 22);
    for (int c = 0; c < 4; c++) state.sraw_multipliers[c ^ (c >> 1)] = read_u16(state);
}

// --- Tag handlers, one per effective tag (uptag << 16 | tag).

void nikon_iso(DecodeState& state, Note&, const EntryHeader&) {
    // Runs only when the make contains that text; the ISO value sits after two skipped bytes.
    if (!make_contains(state, "NIKON")) return;
    skip_input(state, 2);
    state.iso_speed = read_u16(state);
}

// Groups whose target is already known are skipped without consuming bytes.
void canon_shot_info(DecodeState& state, Note& note, const EntryHeader& e) {
    // Only counts 27 to 34 hold this layout.
    if (e.count <= 26 || e.count >= 35) return;
    if (state.iso_speed == 0) {
        skip_input(state, 4);
        // ISO = 50 × 2^(v/32 − 4); v = 160 gives 50 × 2 = 100.
        state.iso_speed = 50 * std::pow(2.0, read_u16(state) / 32.0 - 4);
    }
    if (state.aperture == 0) {
        skip_input(state, 2);
        unsigned i = read_u16(state);
        // Aperture = 2^(i/64), so i = 128 gives f/4; 0x7fff means unknown.
        if (i != 0x7fff) state.aperture = std::pow(2.0, i / 64.0);
    }
    if (state.shutter_seconds == 0) {
        unsigned i = read_u16(state);
        // Seconds = 2^(−s/32) with s signed: s = 160 gives 1/32 s, and s = −32 gives 2 s. 0xffff
        // means unknown.
        if (i != 0xffff) state.shutter_seconds = std::pow(2.0, static_cast<int16_t>(i) / -32.0);
    }
    if (note.wb_index == 0) {
        skip_input(state, 2);
        // Used later by the 0x0029 and 0x00a4 handlers.
        note.wb_index = read_u16(state);
    }
    if (state.shot_order == 0) {
        skip_input(state, 2);
        state.shot_order = read_u16(state);
    }
}

void shot_order_u32(DecodeState& state, Note&, const EntryHeader& e) {
    // Type 4 is the TIFF 32-bit unsigned type.
    if (e.type == 4) state.shot_order = read_u32(state);
}

void canon_owner(DecodeState& state, Note&, const EntryHeader&) {
    // An exact make match, unlike make_contains.
    if (std::strcmp(state.camera_make, "Canon") == 0) read_text_field(state, state.artist);
}

void daylight_reals(DecodeState& state, Note&, const EntryHeader& e) {
    // Of the four reals, the first goes to red and the second to blue.
    if (e.count != 4) return;
    state.camera_multipliers[0] = static_cast<float>(read_tiff_real(state, e.type));
    state.camera_multipliers[2] = static_cast<float>(read_tiff_real(state, e.type));
}

void unique_id(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type == 4) state.unique_id = read_u32(state);
}

void nikon_preview(DecodeState& state, Note& note, const EntryHeader&) {
    // Needs a raw image already counted and a make that starts with the text. The directory offset
    // is relative to the note base.
    if (!state.raw_image_count || std::strncmp(state.camera_make, "NIKON", 5) != 0) return;
    seek_input(state, read_u32(state) + note.base);
    read_ifd(state, note.base);
}

void white_balance_2560(DecodeState& state, Note&, const EntryHeader& e) {
    // A 2560-byte undefined-type block whose two gains start at byte 1248.
    if (e.count != 2560 || e.type != 7) return;
    skip_input(state, 1248);
    read_two_multipliers(state);
}

void model_text(DecodeState& state, Note&, const EntryHeader& e) {
    // ASCII type only, and only once a raw image has been counted; it replaces the model text.
    if (e.type == 2 && state.raw_image_count) read_text_field(state, state.camera_model);
}

void serial_number(DecodeState& state, Note& note, const EntryHeader&) {
    for (int n = 0; n < kMaxSerialLength; n++) {
        int c = read_byte(state);
        if (c <= 0) break;  // NUL or end of file
        // A non-digit adds c % 10, so "A1" gives 5 and then 51; the value wraps modulo 2^32.
        unsigned digit = c >= '0' && c <= '9' ? c - '0' : c % 10;
        note.serial = note.serial * 10 + digit;
    }
}

void white_balance_by_index(DecodeState& state, Note& note, const EntryHeader& e) {
    static constexpr char kDigits[] = "012347800000005896";
    if (e.type != 1) return;
    // Indexes above 17 fall outside the 18-digit table and use block 0.
    int i = note.wb_index > 17 ? 0 : kDigits[note.wb_index] - '0';
    // Each block is 32 bytes after an 8-byte lead, so block 3 would skip 104 bytes.
    skip_input(state, i * 32 + 8);
    // c ^ (c >> 1) ^ 1 maps 0, 1, 2, 3 to 1, 0, 2, 3; the values are 32-bit.
    for (int c = 0; c < 4; c++) state.camera_multipliers[c ^ (c >> 1) ^ 1] = read_u32(state);
}

void thumbnail_here(DecodeState& state, const EntryHeader& e) {
    // The thumbnail is the entry's value itself, `count` bytes long.
    state.thumb_offset = static_cast<uint32_t>(tell_input(state));
    state.thumb_length = e.count;
}

void raw_geometry_or_thumbnail(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type == 4) {
        // Type 4 holds the raw data offset, and height and width sit 41 bytes into that data. The
        // stored height is doubled before claimed_side checks it.
        state.data_offset = read_u32(state);
        seek_input(state, int64_t{state.data_offset} + 41);
        state.raw_height = claimed_side(state, int64_t{read_u16(state)} * 2);
        state.raw_width = static_cast<uint16_t>(read_u16(state));
        state.cfa_pattern = 0x61616161;
    } else if (e.type == 7) {
        thumbnail_here(state, e);
    }
}

void thumbnail_type7(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type == 7) thumbnail_here(state, e);
}

void thumbnail_type1(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type == 1) thumbnail_here(state, e);
}

void thumbnail_offset(DecodeState& state, Note& note, const EntryHeader& e) {
    if (e.type != 4) return;
    uint32_t offset = read_u32(state);
    // Zero stays zero, meaning no thumbnail; any other offset is relative to the note base.
    state.thumb_offset = offset ? static_cast<uint32_t>(offset + note.base) : 0;
}

void thumbnail_length(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type == 4) state.thumb_length = read_u32(state);
}

void meta_here(DecodeState& state, Note&, const EntryHeader&) {
    state.meta_offset = static_cast<uint32_t>(tell_input(state));
}

// Four version digits as hexadecimal-looking text: "0204" is 0x204.
void white_balance_version(DecodeState& state, Note& note, const EntryHeader&) {
    for (int i = 0; i < 4; i++)
        note.ver = note.ver * 16 + static_cast<uint32_t>(read_byte(state) - '0');
    if (note.ver == 0x100) {
        skip_input(state, 68);
        for (int c = 0; c < 4; c++)
            state.camera_multipliers[(c >> 1) | ((c & 1) << 1)] = read_u16(state);
    } else if (note.ver == 0x102) {
        skip_input(state, 6);
        read_four_multipliers(state);
    } else if (note.ver == 0x103) {
        skip_input(state, 16);
        for (int c = 0; c < 4; c++) state.camera_multipliers[c] = read_u16(state);
    }
    // Every 2.x version keeps 324 bytes for the 0x00a7 handler: 0x205 takes them at once, and the
    // others take them after 280 more bytes.
    if (note.ver >> 8 == 2) {
        if (note.ver != 0x205) skip_input(state, 280);
        read_input(state, note.wb_block, sizeof note.wb_block);
    }
}

void white_balance_table(DecodeState& state, Note& note, const EntryHeader& e) {
    if (e.type != 3) return;
    // 48 bytes per index; red, green and blue follow as three words.
    skip_input(state, int64_t{note.wb_index} * 48);
    for (int c = 0; c < 3; c++) state.camera_multipliers[c] = read_u16(state);
}

void white_balance_enciphered(DecodeState& state, Note& note, const EntryHeader&) {
    // Needs a 2.x version from an earlier 0x0097 entry and keys present in the state.
    if (note.ver >> 8 != 2 || !state.white_balance_keys) return;
    uint8_t shutter_count[4] = {0xff, 0xff, 0xff, 0xff};
    read_input(state, shutter_count, 4);
    decipher_white_balance(note.wb_block, sizeof note.wb_block, note.serial, shutter_count,
                           *state.white_balance_keys);
    // Four gains at offset 14 for 0x205 and 6 otherwise. 0x209 then overwrites them with the words
    // at 10, mapped 1, 0, 2, 3.
    int first = note.ver == 0x205 ? 14 : 6;
    for (int c = 0; c < 4; c++)
        state.camera_multipliers[c ^ (c >> 1)] = buffer_u16(state, note.wb_block + first + 2 * c);
    if (note.ver == 0x209)
        for (int c = 0; c < 4; c++)
            state.camera_multipliers[c ^ (c >> 1) ^ 1] =
                buffer_u16(state, note.wb_block + 10 + 2 * c);
}

void shot_order_or_black(DecodeState& state, Note&, const EntryHeader& e) {
    // Count 3 holds the shot order after 4 bytes. Count 4 averages four words: 256, 258, 254 and
    // 256 sum to 1024, and 1024 >> 2 = 256.
    if (e.count == 3) {
        skip_input(state, 4);
        state.shot_order = read_u32(state);
    } else if (e.count == 4) {
        uint32_t sum = 0;
        for (int i = 0; i < 4; i++) sum += read_u16(state);
        state.black_level = sum >> 2;
    }
}

void four_multipliers(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.count == 4) read_four_multipliers(state);
}

void black_u32(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.count != 4) return;
    // A 64-bit sum, so four 32-bit values cannot wrap before the average.
    uint64_t sum = 0;
    for (int i = 0; i < 4; i++) sum += read_u32(state);
    state.black_level = static_cast<uint32_t>(sum >> 2);
}

// A chain of little-endian records; only the orientation record is read.
void nikon_capture_data(DecodeState& state, Note&, const EntryHeader& e) {
    ByteOrderScope order(state, kLittleEndian);
    skip_input(state, 22);
    // `p` counts bytes from the block start. Each record reads a 22-byte head: 4 bytes of id, 14
    // skipped bytes and a 4-byte length. The loop stops at 4096 records or when too few bytes
    // remain.
    int64_t p = 22;
    for (int n = 0; n < kMaxCaptureRecords && p + 22 < e.count; n++) {
        unsigned record = read_u32(state);
        skip_input(state, 14);
        int64_t length = int64_t{read_u32(state)} - 4;  // at least -4: p always advances
        if (record == 0x76a43207)
            state.orientation = static_cast<int>(read_u16(state));
        else
            skip_input(state, length);
        p += length + 22;
    }
}

void white_balance_3712(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.count != 256 || e.type != 7) return;
    skip_input(state, 48);
    // Fixed scale factors on each raw gain; a raw value of 256 gives 256 × 508 × 1.078 / 65536 ≈
    // 2.139 for red.
    state.camera_multipliers[0] = static_cast<float>(read_u16(state) * 508 * 1.078 / 65536);
    state.camera_multipliers[2] = static_cast<float>(read_u16(state) * 382 * 1.173 / 65536);
}

void white_balance_3840(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type != 7) return;
    // The block length picks where the gains start; any other length is ignored.
    if (e.count == 614)
        skip_input(state, 176);
    else if (e.count == 734 || e.count == 1502)
        skip_input(state, 148);
    else
        return;
    read_two_multipliers(state);
}

void colour_matrix(DecodeState& state, Note&, const EntryHeader&) {
    for (int i = 0; i < 3; i++)
        for (int c = 0; c < 3; c++)
            state.embedded_matrix[i][c] = static_cast<int16_t>(read_u16(state)) / 256.0f;
}

void colour_matrix_count9(DecodeState& state, Note& note, const EntryHeader& e) {
    if (e.count == 9) colour_matrix(state, note, e);
}

// Kept for the rendering only, as the exiftool tag reference lays them out: Pentax
// ColorMatrixA (0x0203, int16s[9]) and Samsung ColorMatrixSRGB (0xa031, int32s[9]).
void pentax_colour_matrix(DecodeState& state, Note&, const EntryHeader& e) {
    // Kept only when the make contains that text.
    if (make_contains(state, "PENTAX")) keep_note_colour_matrix(state, e);
}

void samsung_colour_matrix(DecodeState& state, Note&, const EntryHeader& e) {
    if (make_contains(state, "SAMSUNG")) keep_note_colour_matrix(state, e);
}

void black_times_four(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.count != 4) return;
    uint32_t sum = 0;
    // Each of the four words is multiplied by 4 and summed, so four words of 64 give 1024.
    for (int i = 0; i < 4; i++) sum += read_u16(state) * 4;
    state.black_level = sum;
}

void red_balance(DecodeState& state, Note&, const EntryHeader&) {
    // 8.8 fixed point, as in read_two_multipliers.
    state.camera_multipliers[0] = read_u16(state) / 256.0f;
}
void blue_balance(DecodeState& state, Note&, const EntryHeader&) {
    state.camera_multipliers[2] = read_u16(state) / 256.0f;
}

void red_blue_balance(DecodeState& state, Note& note, const EntryHeader& e) {
    // One entry carries red and then blue in consecutive words.
    red_balance(state, note, e);
    blue_balance(state, note, e);
}

void two_multipliers(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.count == 2) read_two_multipliers(state);
}

void camera_settings_thumbnail(DecodeState& state, Note& note, const EntryHeader&) {
    // The directory at the current position has its thumbnail offset in tag 257 and its length in
    // tag 258.
    read_thumbnail_note(state, note.base, 257, 258);
}

void image_processing_note(DecodeState& state, Note& note, const EntryHeader&) {
    // A nested note read with uptag 0x2040, so its tags match the 0x2040xxxx rows; it shares the
    // depth and entry budget.
    read_maker_note(state, note.base, 0x2040);
}

void preview_thumbnail(DecodeState& state, Note& note, const EntryHeader&) {
    // The directory offset is taken as absolute, while the thumbnail offset it holds (tag 136) is
    // relative to the note base.
    seek_input(state, read_u32(state));
    read_thumbnail_note(state, note.base, 136, 137);
}

void canon_colour_data(DecodeState& state, Note&, const EntryHeader& e) {
    if (e.type != 3) return;
    // The lead is 50 bytes for count 582, 68 for count 653, and 126 for any other count.
    skip_input(state, e.count == 582 ? 50 : e.count == 653 ? 68 : 126);
    read_four_multipliers(state);
}

using TagHandler = void (*)(DecodeState& state, Note&, const EntryHeader&);

struct TagRow {
    uint32_t tag;
    TagHandler handler;
};

// apply_note_tag checks every row, and every row whose tag equals the effective tag runs.
constexpr TagRow kNoteTags[] = {
    {0x0002, nikon_iso},
    {0x0004, canon_shot_info},
    {0x0008, shot_order_u32},
    {0x0009, canon_owner},
    {0x000c, daylight_reals},
    {0x0010, unique_id},
    {0x0011, nikon_preview},
    {0x0014, white_balance_2560},
    {0x0015, model_text},
    {0x001d, serial_number},
    {0x0029, white_balance_by_index},
    {0x0081, raw_geometry_or_thumbnail},
    {0x0100, thumbnail_type7},
    {0x0280, thumbnail_type1},
    {0x0088, thumbnail_offset},
    {0x0089, thumbnail_length},
    {0x008c, meta_here},
    {0x0096, meta_here},
    {0x0097, white_balance_version},
    {0x00a4, white_balance_table},
    {0x00a7, white_balance_enciphered},
    {0x0200, shot_order_or_black},
    {0x0201, four_multipliers},
    {0x0401, black_u32},
    {0x0e01, nikon_capture_data},
    {0x0e80, white_balance_3712},
    {0x0f00, white_balance_3840},
    {0x1011, colour_matrix_count9},
    {0x20400200, colour_matrix},
    {0x0203, pentax_colour_matrix},
    {0xa031, samsung_colour_matrix},
    {0x1012, black_times_four},
    {0x20400600, black_times_four},
    {0x1017, red_balance},
    {0x1018, blue_balance},
    {0x20400100, red_blue_balance},
    {0x2011, two_multipliers},
    {0x2020, camera_settings_thumbnail},
    {0x2040, image_processing_note},
    {0xb028, preview_thumbnail},
    {0x4001, canon_colour_data},
};

uint32_t effective_tag(DecodeState& state, unsigned uptag, unsigned tag) {
    uint32_t full = static_cast<uint32_t>(uptag) << 16 | tag;
    // Top-level tags 0x1b and 0x1c are redirected to the blue and red handlers when the make
    // contains that text.
    if (make_contains(state, "PENTAX")) {
        if (full == 0x1b) return 0x1018;
        if (full == 0x1c) return 0x1017;
    }
    return full;
}

void apply_note_tag(DecodeState& state, Note& note, const EntryHeader& e, unsigned uptag) {
    uint32_t tag = effective_tag(state, uptag, e.tag);
    // The handler reads from wherever the entry left the input; read_maker_note then seeks to the
    // next entry whatever the handler read.
    for (const TagRow& row : kNoteTags)
        if (row.tag == tag) row.handler(state, note, e);
}

// A window of four words; a pair of 256s between two plausible gains marks the balance.
void scan_kodak_white_balance(DecodeState& state) {
    state.input.order = kBigEndian;
    int64_t end = std::min<int64_t>(state.data_offset, kKodakScanEnd);
    unsigned w[4] = {};
    for (int64_t position = tell_input(state); position < end; position += 2) {
        // The new word goes to w[3] and the older ones move w[3]→w[1]→w[2]→w[0], so in file order
        // the window reads w[0], w[2], w[1], w[3].
        w[0] = w[2];
        w[2] = w[1];
        w[1] = w[3];
        w[3] = read_u16(state);
        bool gains = w[0] > 256 && w[0] < 640 && w[2] > 256 && w[2] < 640;
        // That matches the file words gain, gain, 256, 256: words 400, 300, 256, 256 give
        // multipliers 400, 256, 300, 256. The last match wins.
        if (w[1] == 256 && w[3] == 256 && gains)
            for (int c = 0; c < 4; c++) state.camera_multipliers[c] = static_cast<float>(w[c]);
    }
}

// How a note's first ten bytes place its directory.
enum class NoteStart {
    // Yields no directory.
    ignore,
    // Scans for a white balance and yields no directory.
    kodak_scan,
    // An embedded TIFF header follows the 10 bytes.
    nikon,
    olympus,
    // The directory starts at byte 12 in little-endian order.
    little_endian_skip2,
    // These three, like back10, set the directory start at byte 8, 6 or 0 of the note.
    back2,
    back4,
    back10
};

struct NoteHeader {
    const char* text;
    bool whole;  // the text with its NUL, not just a prefix
    NoteStart start;
};

// The first matching row wins; a header matching no row starts its directory at the note's first
// byte.
constexpr NoteHeader kNoteHeaders[] = {
    {"KDK", false, NoteStart::ignore},
    {"VER", false, NoteStart::ignore},
    {"IIII", false, NoteStart::ignore},
    {"MMMM", false, NoteStart::ignore},
    {"KC", false, NoteStart::kodak_scan},
    {"MLY", false, NoteStart::kodak_scan},
    {"Nikon", true, NoteStart::nikon},
    {"OLYMPUS", true, NoteStart::olympus},
    {"FUJIFILM", false, NoteStart::little_endian_skip2},
    {"SONY", false, NoteStart::little_endian_skip2},
    {"Panasonic", true, NoteStart::little_endian_skip2},
    {"OLYMP", true, NoteStart::back2},
    {"LEICA", true, NoteStart::back2},
    {"Ricoh", true, NoteStart::back2},
    {"EPSON", true, NoteStart::back2},
    {"AOC", true, NoteStart::back4},
    {"QVC", true, NoteStart::back4},
};

// The array is 11 zeroed bytes around a 10-byte read, so comparing a text plus its NUL stays
// inside it.
NoteStart classify_header(const char (&header)[11]) {
    for (const NoteHeader& row : kNoteHeaders) {
        size_t length = std::strlen(row.text) + (row.whole ? 1 : 0);
        if (std::memcmp(header, row.text, length) == 0) return row.start;
    }
    return NoteStart::back10;
}

// Positions the input at the note's directory; false when the note gives nothing.
bool place_directory(DecodeState& state, Note& note) {
    char header[11] = {};
    read_input(state, header, 10);
    switch (classify_header(header)) {
        case NoteStart::ignore: return false;
        case NoteStart::kodak_scan: scan_kodak_white_balance(state); return false;
        case NoteStart::nikon:
            // The embedded header's own position becomes the base. Its byte-order word and 42
            // follow, then the directory offset, from which the 8 header bytes already read are
            // subtracted.
            note.base = tell_input(state);
            state.input.order = static_cast<uint16_t>(read_u16(state));
            if (read_u16(state) != 42) return false;
            skip_input(state, int64_t{read_u32(state)} - 8);
            return true;
        case NoteStart::olympus:
            // The base is the note's first byte. The byte order is in bytes 8 and 9, and the
            // directory starts at byte 12.
            note.base = tell_input(state) - 10;
            skip_input(state, -2);
            state.input.order = static_cast<uint16_t>(read_u16(state));
            skip_input(state, 2);
            return true;
        case NoteStart::little_endian_skip2:
            state.input.order = kLittleEndian;
            skip_input(state, 2);
            return true;
        case NoteStart::back2: skip_input(state, -2); return true;
        case NoteStart::back4: skip_input(state, -4); return true;
        case NoteStart::back10: skip_input(state, -10); return true;
    }
    // Reached only by a value outside the enum.
    return false;
}

}  // namespace

void decipher_white_balance(uint8_t* block, size_t size, unsigned serial,
                            const uint8_t shutter_count[4], const WhiteBalanceKeys& keys) {
    // k1 comes from the serial's low byte and k2 from the XOR of the four count bytes. With k1 = 1
    // and k2 = 0, the first byte is XORed with 0x60 and the second with (0x60 + 0x61) & 0xff =
    // 0xc1.
    unsigned k1 = keys.by_serial[serial & 0xff];
    unsigned k2 = keys.by_shutter_count[shutter_count[0] ^ shutter_count[1] ^ shutter_count[2] ^
                                        shutter_count[3]];
    unsigned m = 0x60;
    for (size_t i = 0; i < size; i++) {
        k2 = (k2 + k1 * m) & 0xff;
        m = (m + 1) & 0xff;
        // The stream depends only on the keys, so running the same inputs twice restores the
        // block.
        block[i] ^= static_cast<uint8_t>(k2);
    }
}

void read_maker_note(DecodeState& state, int64_t base, unsigned uptag) {
    // The scope is created before any return, so every exit path has it.
    ByteOrderScope keep_order(state);
    NestingLevel nesting(enter_note_budget(state), kMaxNoteDepth);
    if (nesting.too_deep()) return;
    Note note;
    note.base = base;
    if (!place_directory(state, note)) return;
    unsigned entries = read_u16(state);
    if (entries > kMaxNoteEntries) return;
    // The count is capped first at 1000, then by what the rest of the input can hold. The loop
    // also stops when the shared note budget or the directory-entry budget runs out.
    entries = state.input.entries_left(entries, kEntrySize);
    for (unsigned i = 0;
         i < entries && state.input.budget.note_entries_left > 0 && take_directory_entry(state);
         i++, state.input.budget.note_entries_left--) {
        EntryHeader e = read_entry_header(state, note.base);
        apply_note_tag(state, note, e, uptag);
        seek_input(state, e.next);
    }
}

void read_thumbnail_note(DecodeState& state, int64_t base, unsigned offset_tag,
                         unsigned length_tag) {
    // Bounded by the input space and the directory-entry budget, but not by the note depth or note
    // budget.
    unsigned entries = state.input.entries_left(read_u16(state), kEntrySize);
    for (unsigned i = 0; i < entries && take_directory_entry(state); i++) {
        EntryHeader e = read_entry_header(state, base);
        // Only 32-bit values are read here, and the offset is relative to `base`.
        if (e.tag == offset_tag) state.thumb_offset = static_cast<uint32_t>(read_u32(state) + base);
        if (e.tag == length_tag) state.thumb_length = read_u32(state);
        seek_input(state, e.next);
    }
}

}  // namespace pelraw
