// The damage a hostile-input probe does to camera files, as fuzzer mutations: an integer
// field of a TIFF directory set to an edge value, the file cut short, a block zeroed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pelmora_fuzz {

inline constexpr uint32_t kEdgeValues[] = {0, 1, 0x7fff, 0xffff, 0x7fffffff, 0xffffffff};

// An integer field of a directory: an entry's type, count or value, a directory's entry count
// or next offset, or an element of an entry's integer array stored out of line.
struct DirectoryField {
    size_t at;
    int size;  // 2 or 4 bytes
    bool big_endian;
};

// The fields of every directory reachable from the TIFF headers in `data` (at its start, or
// inside a container or an EXIF block), following chains and sub-directory entries.
std::vector<DirectoryField> directory_fields(const uint8_t* data, size_t size);

// Writes `value` (truncated to the field's size) into the field.
void set_field(uint8_t* data, const DirectoryField& field, uint32_t value);

// One damage chosen by `seed`; returns the new size (never more than `size`).
size_t damage(uint8_t* data, size_t size, uint32_t seed);

}  // namespace pelmora_fuzz
