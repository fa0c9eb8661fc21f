// The camera data block: calibration matrices and parameter texts in "CMb" records, stored
// XOR-scrambled with a congruential key stream. Every offset in it comes from the file and
// is checked against the block before use.
#include <algorithm>
#include <cstring>

#include "engine/raw/foveon/foveon.h"
#include "engine/raw/io/input.h"
#include "engine/report/messages.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

// Higher ranks are refused, since dimensions[] has three slots.
constexpr int kMaxMatrixDimensions = 3;
constexpr uint64_t kDimensionRecordSize = 12;
// Layout as read here: "CMb" at 0, type letter at 3, record length at 8, name offset at 12,
// contents offset at 16; an intact record is at least this long.
constexpr uint32_t kRecordHeaderSize = 20;  // letters, version, length, name and contents

// The descrambled block with bounds-checked reads; offsets are 64-bit so that sums of file
// values cannot wrap.
struct CamfBlock {
    explicit CamfBlock(DecodeState& state)
        : bytes(state.meta_buffer.get()), length(bytes ? state.meta_length : 0) {}

    const uint8_t* bytes;
    uint64_t length;

    // offset + 4 is computed in 64 bits, so a record start plus a file offset near 2^32 cannot
    // wrap past the check.
    bool u32(DecodeState& state, uint64_t offset, uint32_t& value) const {
        if (offset + 4 > length) return false;
        value = buffer_u32(state, bytes + offset);
        return true;
    }
    // The NUL-terminated text at `offset`, null when it does not end inside the block.
    const char* text(uint64_t offset) const {
        if (offset >= length) return nullptr;
        // memchr stays inside the block, so a later strcmp on the result never reads past it.
        const void* end = std::memchr(bytes + offset, 0, length - offset);
        return end ? reinterpret_cast<const char*>(bytes + offset) : nullptr;
    }
    bool named(DecodeState& state, uint64_t record, const char* name) const {
        uint32_t offset;
        const char* text_there = u32(state, record + 12, offset) ? text(record + offset) : nullptr;
        return text_there && !std::strcmp(text_there, name);
    }
};

// Calls visit(record start, type letter) for each record until visit returns true (then true).
template <class Visit>
bool walk_records(DecodeState& state, const CamfBlock& block, Visit&& visit) {
    // Records lie back to back from offset 0; the walk ends at the first position lacking "CMb" or
    // four readable bytes.
    uint64_t position = 0;
    while (position + 4 <= block.length && !std::memcmp(block.bytes + position, "CMb", 3)) {
        uint32_t length;
        // An unreadable length also ends the walk as not found.
        if (!block.u32(state, position + 8, length) || length == 0)
            return false;  // 0 would not move
        if (visit(position, static_cast<char>(block.bytes[position + 3]))) return true;
        position += length;
    }
    return false;
}

// At record + contents: a pair count, then the data area's offset from the record, then pairs of
// name and value offsets, both relative to the data area.
const char* parameter_in(DecodeState& state, const CamfBlock& block, uint64_t record,
                         const char* name) {
    uint32_t contents, count, data;
    if (!block.u32(state, record + 16, contents) || !block.u32(state, record + contents, count) ||
        !block.u32(state, record + contents + 4, data))
        return nullptr;
    const uint64_t pairs = record + contents + 8, area = record + data;
    // Every pair read is bounds-checked, so a huge count ends at the first pair outside the block;
    // i is 64-bit, so 8 * i cannot wrap.
    for (uint64_t i = 0; i < count; i++) {
        uint32_t name_offset, value_offset;
        if (!block.u32(state, pairs + 8 * i, name_offset) ||
            !block.u32(state, pairs + 8 * i + 4, value_offset))
            return nullptr;
        const char* text = block.text(area + name_offset);
        // An unterminated name is skipped; the first matching name decides, giving null when its
        // value text is unterminated.
        if (text && !std::strcmp(text, name)) return block.text(area + value_offset);
    }
    return nullptr;
}

// The matrix of one record; null when its shape or elements do not fit in the block.
std::unique_ptr<uint32_t[]> matrix_in(DecodeState& state, const CamfBlock& block, uint64_t record,
                                      uint32_t dimensions[3]) {
    uint32_t contents, type, rank, elements;
    if (!block.u32(state, record + 16, contents)) return nullptr;
    const uint64_t header = record + contents;
    if (!block.u32(state, header, type) || !block.u32(state, header + 4, rank) ||
        !block.u32(state, header + 8, elements) || rank > kMaxMatrixDimensions)
        return nullptr;
    dimensions[0] = dimensions[1] = dimensions[2] = 1;
    // Entry i fills dimensions[rank - 1 - i], so rank 2 with stored sizes 4 then 3 gives {3, 4,
    // 1}.
    for (uint32_t i = 0; i < rank; i++)
        if (!block.u32(state, header + 12 + kDimensionRecordSize * i, dimensions[rank - 1 - i]))
            return nullptr;
    const uint64_t count = uint64_t{dimensions[0]} * dimensions[1] * dimensions[2];
    // Any count above a quarter of the block length is refused before allocation, whatever the
    // element width.
    if (count > block.length / 4) return nullptr;
    // Types 0 and 6 store 16-bit elements, widened to 32-bit words; any other type stores 32-bit
    // words.
    const int width = type == 0 || type == 6 ? 2 : 4;
    const uint64_t first = record + elements;
    // first is tested before the subtraction so that length - first cannot underflow.
    if (first > block.length || count * width > block.length - first) return nullptr;
    auto matrix = allocate_zeroed<uint32_t>(state, count, "foveon_camf_matrix()");
    for (uint64_t i = 0; i < count; i++)
        matrix[i] = width == 2 ? buffer_u16(state, block.bytes + first + 2 * i)
                               : buffer_u32(state, block.bytes + first + 4 * i);
    return matrix;
}

// Copies raw 32-bit words, so a float destination gets their bit patterns; returns 1 even when
// fewer than count were available, and a negative count copies nothing.
int camf_fixed(DecodeState& state, void* destination, int count, const char* name) {
    uint32_t dimensions[3];
    std::unique_ptr<uint32_t[]> matrix = foveon_camf_matrix(state, dimensions, name);
    if (!matrix) return 0;
    const uint64_t available = uint64_t{dimensions[0]} * dimensions[1] * dimensions[2];
    const uint64_t copied = count < 0 ? 0 : std::min<uint64_t>(count, available);
    std::memcpy(destination, matrix.get(), copied * 4);
    return 1;
}

}  // namespace

// Does nothing unless the buffer and its length were set beforehand; the first word at meta_offset
// seeds the key and the block follows it.
void foveon_camf_load(DecodeState& state) {
    if (!state.meta_buffer || !state.meta_length) return;
    seek_input(state, state.meta_offset);
    uint32_t key = read_u32(state);
    uint8_t* bytes = state.meta_buffer.get();
    size_t got = read_input(state, bytes, state.meta_length);
    if (got < state.meta_length) {
        // A short block is zero-filled before descrambling.
        std::memset(bytes + got, 0, state.meta_length - got);
        read_byte(state);  // so that the report sees the end of the file
        report_data_error(state);
    }
    for (uint32_t i = 0; i < state.meta_length; i++) {
        // The key advances before each byte, so byte 0 already uses the second key; it stays below
        // 118826, so key * 9458 fits in 32 bits (118825 * 9458 is about 1.12e9).
        key = (key * 9458u + 45923u) % 118826u;
        // Needs 64 bits: 118825 * 958728956 is about 1.14e14.
        uint32_t val = static_cast<uint32_t>((uint64_t{key} * 958728956u) >> 24);
        uint32_t t = (key << 8) - val;
        t = ((t >> 1) + val) >> 17;
        bytes[i] ^= static_cast<uint8_t>(t);
    }
}

// Stricter than walk_records: each length must cover a record header and stay inside the block. A
// chain ending at a position without "CMb", or an empty block, counts as intact.
bool foveon_camf_intact(DecodeState& state) {
    const CamfBlock block(state);
    uint64_t position = 0;
    while (position + 4 <= block.length && !std::memcmp(block.bytes + position, "CMb", 3)) {
        uint32_t length;
        if (!block.u32(state, position + 8, length) || length < kRecordHeaderSize ||
            length > block.length - position)
            return false;
        position += length;
    }
    return true;
}

const char* foveon_camf_parameter(DecodeState& state, const char* block_name, const char* name) {
    const CamfBlock block(state);
    const char* value = nullptr;
    walk_records(state, block, [&](uint64_t record, char type) {
        // The first 'P' record with the block name ends the search even when the parameter is
        // absent from it.
        if (type != 'P' || !block.named(state, record, block_name)) return false;
        value = parameter_in(state, block, record, name);
        return true;
    });
    return value;
}

std::unique_ptr<uint32_t[]> foveon_camf_matrix(DecodeState& state, uint32_t dimensions[3],
                                               const char* name) {
    const CamfBlock block(state);
    std::unique_ptr<uint32_t[]> matrix;
    walk_records(state, block, [&](uint64_t record, char type) {
        if (type != 'M' || !block.named(state, record, name)) return false;
        matrix = matrix_in(state, block, record, dimensions);
        return true;  // a record that does not fit ends the search as well
    });
    if (!matrix) err_printf("%s: \"%s\" matrix not found!\n", state.input_name, name);
    return matrix;
}

int foveon_camf_fixed(DecodeState& state, int32_t* destination, int count, const char* name) {
    return camf_fixed(state, destination, count, name);
}

// The float overload receives the stored bit patterns, not converted values.
int foveon_camf_fixed(DecodeState& state, float* destination, int count, const char* name) {
    return camf_fixed(state, destination, count, name);
}

}  // namespace pelraw
