/*
 * Finds the integer fields of the TIFF directories inside a buffer and damages the buffer in one
 * of three ways chosen by a seed. directory_fields tries every byte offset for a TIFF header, up
 * to kMaxHeaders of them. For each header a Walk follows the directory chain and the sub-directory
 * entries, and records each 2- or 4-byte field that lies inside the buffer. The set of visited
 * offsets is shared by all headers, so loops and directories reached twice are walked only once.
 * damage draws every choice from a SplitMix64 sequence seeded by the caller, so one seed always
 * gives the same damage.
 */
#include "tests/fuzz/hostile_mutations.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <set>

namespace pelmora_fuzz {

namespace {

// Bounds on one walk: a mutation must stay quick whatever the bytes say.
constexpr size_t kMaxHeaders = 8;
constexpr size_t kMaxDirectories = 64;
constexpr unsigned kMaxEntries = 512;
constexpr uint32_t kMaxArrayElements = 16;

// Entries whose values are offsets of further directories: sub-images, EXIF, GPS, interop.
constexpr unsigned kDirectoryTags[] = {330, 34665, 34853, 40965};

struct Reader {
    const uint8_t* data;
    size_t size;
    bool big;
    // The check is written as length <= size - at, after at <= size, so a huge offset or length
    // cannot overflow a sum and pass.
    bool has(uint64_t at, uint64_t length) const { return at <= size && length <= size - at; }
    uint32_t u16(size_t at) const {
        // No bounds check: every caller calls has() first.
        return big ? data[at] << 8 | data[at + 1] : data[at] | data[at + 1] << 8;
    }
    uint32_t u32(size_t at) const {
        return big ? u16(at) << 16 | u16(at + 2) : u16(at) | u16(at + 2) << 16;
    }
};

// Offsets in a directory count from its TIFF header, so base is that header's position in the
// buffer.
struct Walk {
    const Reader& r;
    size_t base;
    std::set<size_t>& seen;
    std::vector<DirectoryField>& fields;

    void add(uint64_t at, int size) {
        if (r.has(at, size)) fields.push_back({static_cast<size_t>(at), size, r.big});
    }

    // A zero next offset ends the chain. The walk also stops after 64 directories in all, at one
    // already visited, or when the count and its entries do not fit. For example, 3 entries need 2
    // + 36 + 4 bytes from the directory's start.
    void chain(uint32_t offset) {
        while (offset) {
            const uint64_t at = uint64_t{base} + offset;
            if (seen.size() >= kMaxDirectories || !r.has(at, 2) || !seen.insert(at).second) return;
            const unsigned entries = r.u16(at);
            if (entries > kMaxEntries || !r.has(at + 2, 12 * entries + 4)) return;
            add(at, 2);
            // An entry may recurse into chain for its sub-directories before this directory's next
            // offset is read.
            for (unsigned i = 0; i < entries; i++) entry(at + 2 + 12 * i);
            add(at + 2 + 12 * entries, 4);
            offset = r.u32(at + 2 + 12 * entries);
        }
    }

    void entry(size_t at) {
        const unsigned tag = r.u16(at), type = r.u16(at + 2);
        const uint32_t count = r.u32(at + 4), value = r.u32(at + 8);
        // SHORT is 2 bytes wide; LONG, SLONG and IFD are 4. Other types get width 0, so only their
        // type, count and value slots are recorded.
        const int width = type == 3 ? 2 : type == 4 || type == 9 || type == 13 ? 4 : 0;
        // The count is multiplied in 64 bits so that a huge count cannot wrap. For example, 3
        // LONGs take 12 bytes, more than the 4-byte slot, so the value is an offset to the array.
        const bool out_of_line = width && uint64_t{count} * width > 4;
        add(at + 2, 2);
        add(at + 4, 4);
        // An inline SHORT value sits in the slot's first two bytes, so it is recorded as a 2-byte
        // field.
        add(at + 8, width == 2 && !out_of_line ? 2 : 4);
        const uint32_t elements = out_of_line ? std::min(count, kMaxArrayElements) : 0;
        // Only the first 16 elements of an out-of-line array are recorded. add() drops any element
        // past the end.
        for (uint32_t k = 0; k < elements; k++) add(uint64_t{base} + value + k * width, width);
        // Only 4-byte entries carrying one of the directory tags lead to further directories.
        if (width != 4 || !std::count(std::begin(kDirectoryTags), std::end(kDirectoryTags), tag))
            return;
        if (!out_of_line) return chain(value);
        // Each element of an out-of-line array is the offset of one directory, for example several
        // sub-images.
        for (uint32_t k = 0; k < elements; k++) {
            const uint64_t element = uint64_t{base} + value + 4 * k;
            if (r.has(element, 4)) chain(r.u32(element));
        }
    }
};

// A TIFF header: byte order, then 42 or the magic of a TIFF-based raw format.
bool tiff_header(const uint8_t* data, size_t size, size_t at, bool& big) {
    // Both order bytes must be equal and be 'I' or 'M'. 'M' means big-endian.
    if (size - at < 8 || data[at] != data[at + 1]) return false;
    if (data[at] != 'I' && data[at] != 'M') return false;
    big = data[at] == 'M';
    const uint32_t magic = Reader{data, size, big}.u16(at + 2);
    return magic == 42 || magic == 0x4f52 || magic == 0x5352 || magic == 0x55;
}

uint64_t next_random(uint64_t& state) {
    uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
}

}  // namespace

std::vector<DirectoryField> directory_fields(const uint8_t* data, size_t size) {
    std::vector<DirectoryField> fields;
    std::set<size_t> seen;
    size_t headers = 0;
    // Every offset is tried, so headers embedded in containers or EXIF blocks are found too.
    for (size_t at = 0; at + 8 <= size && headers < kMaxHeaders; at++) {
        bool big;
        if (!tiff_header(data, size, at, big)) continue;
        headers++;
        const Reader r{data, size, big};
        Walk{r, at, seen, fields}.chain(r.u32(at + 4));
    }
    return fields;
}

void set_field(uint8_t* data, const DirectoryField& field, uint32_t value) {
    for (int i = 0; i < field.size; i++) {
        // For a big-endian 4-byte field, i = 0 gets shift 24, so the most significant byte is
        // written first.
        const int shift = 8 * (field.big_endian ? field.size - 1 - i : i);
        data[field.at + i] = static_cast<uint8_t>(value >> shift);
    }
}

size_t damage(uint8_t* data, size_t size, uint32_t seed) {
    if (!size) return 0;
    uint64_t state = seed;
    // Kinds 0 and 1 set a field to an edge value, 2 cuts the file, and 3 zeroes a block. Kinds 0
    // and 1 also zero a block when no field is found.
    const uint64_t kind = next_random(state) % 4;
    if (kind < 2) {  // the commonest damage in the probe's findings
        const std::vector<DirectoryField> fields = directory_fields(data, size);
        if (!fields.empty()) {
            const DirectoryField& field = fields[next_random(state) % fields.size()];
            set_field(data, field, kEdgeValues[next_random(state) % std::size(kEdgeValues)]);
            return size;
        }
    }
    // The new size lies in [0, size), so a cut always removes at least one byte.
    if (kind == 2) return static_cast<size_t>(next_random(state) % size);
    const size_t start = static_cast<size_t>(next_random(state) % size);
    // A block is at most 2 << n bytes, for n from 0 to 11, and is clipped to the bytes after
    // start. For example, size 100, start 90 and n 5 give min(10, 64) = 10, then between 1 and 10
    // bytes are zeroed.
    const size_t longest = std::min<size_t>(size - start, size_t{2} << (next_random(state) % 12));
    std::memset(data + start, 0, 1 + static_cast<size_t>(next_random(state) % longest));
    return size;
}

}  // namespace pelmora_fuzz
