// Leaf's packet chain (TIFF tag 34310) and the ROMM colour matrix it and Phase One carry.
// Every packet's data is searched for further packets. That search stays inside the packet's
// data: a chain that spilled into the packets after it would visit them again at every level,
// which on a crafted chain of empty packets takes exponential time.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {
namespace {

// Each packet starts with this word, read in the current byte order; the first header without it
// ends the chain at its level only, and the outer levels go on.
constexpr uint32_t kPacketMagic = 0x504B5453;  // "PKTS"
constexpr int kPacketNameSize = 40;
// The header as walk_packets reads it: the 4-byte magic, 4 skipped bytes, the 40-byte name and a
// 4-byte data length, 52 bytes in all, with the data right after.
constexpr int kPacketHeaderSize = 52;
// walk_packets returns once depth exceeds this, so depths 0 to 16, seventeen levels in all, are
// walked.
constexpr int kMaxPacketDepth = 16;
// At most this many bytes of a text value are parsed; a longer value is cut, and the extra buffer
// byte stays NUL so sscanf always meets a terminator.
constexpr size_t kMaxPacketText = 1024;

// Indexed by the number in the ShootObj_back_type packet; entries 0 and 10 are empty text.
constexpr const char* kBackNames[] = {"",          "DCB2",      "Volare",   "Cantare",   "CMost",
                                      "Valeo 6",   "Valeo 11",  "Valeo 22", "Valeo 11p", "Valeo 17",
                                      "",          "Aptus 17",  "Aptus 22", "Aptus 75",  "Aptus 65",
                                      "Aptus 54S", "Aptus 65S", "Aptus 75S"};
// Lets set_back_name reject any number outside the table.
constexpr int kBackNameCount = sizeof kBackNames / sizeof kBackNames[0];

// apply_romm_matrix multiplies this on the left of the packet's ROMM matrix.
constexpr float kRommToSrgb[3][3] = {{2.034193f, -0.727420f, -0.306766f},
                                     {-0.228811f, 1.231729f, -0.002922f},
                                     {-0.008565f, -0.153273f, 1.161839f}};

// One level of the walk keeps its own copy, so only packets at that level choose the mosaic
// pattern picked after its loop.
struct PacketWalk {
    int planes = 0;
    int rotation_phase = 0;
};

// Packet values are decimal text; read a bounded piece of it so scanning stays inside.
struct PacketText {
    // Zeroed and one byte longer than the longest read, so the text is always terminated.
    char text[kMaxPacketText + 1] = {};
    explicit PacketText(DecodeState& state, uint32_t length) {
        // Reads only the first part of a long value; this cannot disturb the walk, which seeks to
        // each packet's offset itself.
        size_t size = length < kMaxPacketText ? length : kMaxPacketText;
        read_input(state, text, size);
    }
};

// Returns 0 when the text does not start with a decimal integer, because `number` keeps its
// initial value.
int packet_number(DecodeState& state, uint32_t length) {
    PacketText value(state, length);
    int number = 0;
    std::sscanf(value.text, "%d", &number);
    return number;
}

// Nine 32-bit words are taken as float bit patterns, row after row, in the current byte order; the
// packet length is not consulted.
void read_float_matrix(DecodeState& state) {
    float m[3][3];
    for (auto& row : m)
        for (float& v : row) v = int_bits_to_float(read_u32(state));
    apply_romm_matrix(state, m);
}

// Nine decimal numbers row after row; values the text lacks stay 0.
void read_text_matrix(DecodeState& state, uint32_t length) {
    PacketText value(state, length);
    float m[3][3] = {};
    std::sscanf(value.text, "%f %f %f %f %f %f %f %f %f", &m[0][0], &m[0][1], &m[0][2], &m[1][0],
                &m[1][1], &m[1][2], &m[2][0], &m[2][1], &m[2][2]);
    apply_romm_matrix(state, m);
}

void read_mosaic_pattern(DecodeState& state, PacketWalk& walk, uint32_t length) {
    PacketText value(state, length);
    int pattern[4] = {};
    std::sscanf(value.text, "%d %d %d %d", &pattern[0], &pattern[1], &pattern[2], &pattern[3]);
    // The last position holding 1 wins; c ^ (c >> 1) maps positions 0, 1, 2, 3 to phases 0, 1, 3,
    // 2. When no value is 1, the phase stays as it was.
    for (int c = 0; c < 4; c++)
        if (pattern[c] == 1) walk.rotation_phase = c ^ (c >> 1);
}

void read_neutrals(DecodeState& state, uint32_t length) {
    PacketText value(state, length);
    float m[4] = {};
    std::sscanf(value.text, "%f %f %f %f", &m[0], &m[1], &m[2], &m[3]);
    for (int c = 0; c < 3; c++)
        if (m[c + 1] != 0) state.camera_multipliers[c] = m[0] / m[c + 1];
}

// An out-of-range number leaves the model text untouched.
void set_back_name(DecodeState& state, uint32_t length) {
    int i = packet_number(state, length);
    if (i >= 0 && i < kBackNameCount)
        std::snprintf(state.camera_model, kTextSize, "%s", kBackNames[i]);
}

// Names must match exactly. `from` is the packet's data start, where the input already stands, and
// `skip` is its length; the offsets stored for the thumbnail and profile are cut to 32 bits.
void apply_packet(DecodeState& state, PacketWalk& walk, const char* name, int64_t from,
                  uint32_t skip) {
    auto is = [name](const char* text) { return std::strcmp(name, text) == 0; };
    if (is("JPEG_preview_data")) {
        state.thumb_offset = static_cast<uint32_t>(from);
        state.thumb_length = skip;
    } else if (is("icc_camera_profile")) {
        state.embedded_profile_offset = static_cast<uint32_t>(from);
        state.embedded_profile_length = skip;
    } else if (is("ShootObj_back_type")) {
        set_back_name(state, skip);
    } else if (is("icc_camera_to_tone_matrix")) {
        read_float_matrix(state);
    } else if (is("CaptProf_color_matrix")) {
        read_text_matrix(state, skip);
    } else if (is("CaptProf_number_of_planes")) {
        walk.planes = packet_number(state, skip);
    } else if (is("CaptProf_raw_data_rotation")) {
        state.orientation = packet_number(state, skip);
    } else if (is("CaptProf_mosaic_pattern")) {
        read_mosaic_pattern(state, walk, skip);
    } else if (is("ImgProf_rotation_angle")) {
        // 64-bit so that crafted angles cannot overflow
        state.orientation =
            static_cast<int>(int64_t{packet_number(state, skip)} - state.orientation);
    } else if (is("NeutObj_neutrals") && state.camera_multipliers[0] == 0) {
        // Neutrals apply only while the first multiplier is still 0, so gains set earlier are
        // kept.
        read_neutrals(state, skip);
    }
}

// Walks the packets that start in [offset, end); each packet's data is walked in turn.
void walk_packets(DecodeState& state, int64_t offset, int64_t end, int depth) {
    // Bounds recursion in case the entry budget alone is not enough.
    if (depth > kMaxPacketDepth) return;
    PacketWalk walk;
    // Each step passes at least one header, so the walk only moves forward.
    while (offset + kPacketHeaderSize <= end && take_directory_entry(state)) {
        // A size of 0 or less counts as unknown and turns this check off.
        if (state.input.size > 0 && offset >= state.input.size) break;
        seek_input(state, offset);
        if (read_u32(state) != kPacketMagic) break;
        skip_input(state, 4);
        // One byte longer than the field, so a name filling all 40 bytes still ends for strcmp.
        char name[kPacketNameSize + 1] = {};
        read_input(state, name, kPacketNameSize);
        // `skip` is unsigned 32-bit and is added in 64 bits, so `data_end` cannot wrap.
        uint32_t skip = read_u32(state);
        int64_t from = offset + kPacketHeaderSize;
        apply_packet(state, walk, name, from, skip);
        int64_t data_end = from + skip;
        // The child range is clipped to this level's end; a packet at 0 with skip 2000 in [0,
        // 1000) walks [52, 1000), and the next offset, 2052, ends this loop.
        walk_packets(state, from, data_end < end ? data_end : end, depth + 1);
        offset = data_end;
    }
    // Runs after all packets at this level, and only when a plane count was seen.
    if (walk.planes) {
        static constexpr uint8_t kPatterns[] = {0x94, 0x61, 0x16, 0x49};
        // Quarter turns plus phase, modulo 4; orientation 270 with phase 3 gives (3 + 3) & 3 = 2.
        // For -90 the division gives -1, and & 3 turns it into 3.
        int index = (state.orientation / 90 + walk.rotation_phase) & 3;
        // One plane repeats the chosen byte into all four bytes; any other plane count clears the
        // pattern.
        state.cfa_pattern = walk.planes == 1 ? 0x01010101u * kPatterns[index] : 0;
    }
}

}  // namespace

void read_leaf_packets(DecodeState& state, int64_t offset) {
    // The outer chain has no end of its own; the file size, the entry budget and the magic check
    // stop it.
    walk_packets(state, offset, INT64_MAX, 0);
}

// embedded_matrix = kRommToSrgb × romm_cam, and all nine cells are overwritten.
void apply_romm_matrix(DecodeState& state, const float romm_cam[3][3]) {
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            float sum = 0;
            for (int k = 0; k < 3; k++) sum += kRommToSrgb[i][k] * romm_cam[k][j];
            state.embedded_matrix[i][j] = sum;
        }
}

}  // namespace pelraw
