// Content probes of the override chain: small looks at the file's bytes that tell apart
// cameras whose files share a size or a name. Bytes past the end read as 0xFF.
#include <cstring>

#include "engine/raw/io/input.h"
#include "engine/raw/parse/overrides.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Reads `count` bytes at `offset`, leaving 0xFF where the file ends.
void read_bytes_at(DecodeState& state, int64_t offset, uint8_t* bytes, size_t count) {
    // Filling the buffer first means that any bytes a short read does not reach keep the value
    // 0xFF.
    std::memset(bytes, 0xff, count);
    seek_input(state, offset);
    read_input(state, bytes, count);
}

// When the file is no longer than `length`, the start is clamped to 0. A 1500-byte file read for a
// 2000-byte tail, for example, leaves the last 500 buffer bytes at 0xFF.
int64_t tail_start(DecodeState& state, int64_t length) {
    return state.input.size > length ? state.input.size - length : 0;
}

}  // namespace

// Reads one byte at each of 3284, 6624 and so on, up to 333,944, and stops at the first byte above
// 15.
bool is_powershot_s2is(DecodeState& state) {
    constexpr int kSamples = 100;
    for (int i = 0; i < kSamples; i++) {
        seek_input(state, 3284 + int64_t{3340} * i);
        int byte = read_byte(state);
        if (byte > 15) return true;
    }
    return false;
}

// Checks bytes 15, 31, and so on up to 255 of the first 256 data bytes, which is 16 bytes in all.
// Any non-zero byte counts as compressed, and that includes 0xFF padding past the end of the file.
bool nikon_d100_is_compressed(DecodeState& state) {
    uint8_t bytes[256];
    read_bytes_at(state, state.data_offset, bytes, sizeof bytes);
    for (size_t i = 15; i < sizeof bytes; i += 16)
        if (bytes[i]) return true;
    return false;
}

// Counts the values in the last 2000 bytes. Each of the four listed values must occur at least 200
// times. Padding from a short file only adds to the 0xFF count.
bool is_nikon_e995(DecodeState& state) {
    constexpr int64_t kTail = 2000;
    uint8_t bytes[kTail];
    read_bytes_at(state, tail_start(state, kTail), bytes, sizeof bytes);
    int histogram[256] = {};
    for (uint8_t b : bytes) histogram[b]++;
    for (int value : {0x00, 0x55, 0xaa, 0xff})
        if (histogram[value] < 200) return false;
    return true;
}

// Reads 1024 twelve-byte groups (12,288 bytes) from the start of the file. Each group must have
// bits 4 and 5 set in bytes 2, 4, 7 and 9, and bits 0 and 1 set in bytes 1, 6, 8 and 11. The first
// group that fails ends the scan with false. Groups past the end of the file are filled with 0xFF
// and so pass.
bool is_nikon_e2100(DecodeState& state) {
    constexpr int kGroups = 1024;
    seek_input(state, 0);
    for (int i = 0; i < kGroups; i++) {
        uint8_t b[12];
        std::memset(b, 0xff, sizeof b);
        read_input(state, b, sizeof b);
        if ((((b[2] & b[4] & b[7] & b[9]) >> 4) & b[1] & b[6] & b[8] & b[11] & 3) != 3)
            return false;
    }
    return true;
}

// The key puts the low two bits of byte 8 above the low two bits of byte 20. For example, byte 8
// ending in binary 11 and byte 20 ending in 10 give 0x32, which is E3700. Unlisted keys leave the
// name as it was, and a file that ends before byte 3096 gives 0x33.
void name_e3700_size_camera(DecodeState& state) {
    uint8_t b[24];
    read_bytes_at(state, 3072, b, sizeof b);
    switch (((b[8] & 3) << 4) | (b[20] & 3)) {
        case 0x00: set_camera_name(state, "PENTAX", "Optio 33WR"); break;
        case 0x03: set_camera_name(state, "NIKON", "E3200"); break;
        case 0x32: set_camera_name(state, "NIKON", "E3700"); break;
        case 0x33: set_camera_name(state, "OLYMPUS", "C740UZ"); break;
        default: break;
    }
}

// Any non-zero byte in the last 424 bytes counts as a Z2, and all zeros count as not a Z2. The
// 0xFF padding of a file shorter than 424 bytes makes the answer true.
bool is_minolta_z2(DecodeState& state) {
    constexpr int64_t kTail = 424;
    uint8_t bytes[kTail];
    read_bytes_at(state, tail_start(state, kTail), bytes, sizeof bytes);
    for (uint8_t b : bytes)
        if (b) return true;
    return false;
}

}  // namespace pelraw
