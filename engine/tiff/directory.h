// A builder of TIFF structures: directories of entries checked against the tags' types and
// counts, laid out in the caller's byte order with their sub-directories and values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/tiff/tags.h"

namespace pelraw::tiff {

// One directory's entries, kept in tag order as TIFF requires. An entry whose type or count
// its tag does not allow is refused (false), as is a second entry of the same tag; values are
// numbers, turned into the byte order only when the structure is written.
class Directory {
public:
    explicit Directory(Ifd ifd) : ifd_(ifd) {}

    // A text and its NUL.
    bool text(uint16_t tag, std::string_view text);
    // BYTE, SBYTE or UNDEFINED values as they are.
    bool bytes(uint16_t tag, Type type, const uint8_t* bytes, size_t count);
    bool shorts(uint16_t tag, std::vector<uint64_t> values);
    bool longs(uint16_t tag, std::vector<uint64_t> values);
    // RATIONAL or SRATIONAL values as numerator and denominator pairs.
    bool rationals(uint16_t tag, Type type,
                   const std::vector<std::pair<uint32_t, uint32_t>>& values);
    // Any type, `units` of unit_size(type) bytes each (two per rational).
    bool add(uint16_t tag, Type type, uint32_t count, std::vector<uint64_t> units);

    // An entry whose value the caller stores at `offset`, outside the structure (a profile
    // or the image data behind it).
    bool external(uint16_t tag, Type type, uint32_t count, uint32_t offset);
    // A fixed layout's place for the value of an entry too long for it; false when there is
    // no such entry.
    bool place_value(uint16_t tag, uint32_t offset);

    // A pointer entry to a sub-directory (EXIF, GPS, interoperability), whose offset the layout
    // fills in; the sub-directory must outlive the writing.
    bool link(uint16_t tag, const Directory* sub);
    // The directory after this one (IFD1 after IFD0).
    void chain(const Directory* next) { next_ = next; }

    Ifd ifd() const { return ifd_; }
    bool empty() const { return entries_.empty(); }
    size_t size() const { return entries_.size(); }
    bool has(uint16_t tag) const;

    struct Entry {
        uint16_t tag;
        Type type;
        uint32_t count;
        std::vector<uint64_t> units;
        const Directory* sub = nullptr;  // for a pointer entry
        bool external = false;           // units empty, the value at `value_at`
        uint32_t value_at = 0;           // in a fixed layout, or of an external value
    };
    const std::vector<Entry>& entries() const { return entries_; }
    const Directory* next() const { return next_; }

private:
    bool insert(Entry entry);

    Ifd ifd_;
    std::vector<Entry> entries_;
    const Directory* next_ = nullptr;
};

// The TIFF structure of `first` and every directory reached from it: the 8-byte header, the
// directories one after another (each followed by its sub-directories in tag order, then the
// next in the chain), then the values too long for an entry, each on a word boundary.
// Empty when a directory is reached twice.
std::vector<uint8_t> write_structure(const Directory& first, ByteOrder order);

// A fixed layout: the header, each directory reached from `first` at its offset in `at`, and
// every value too long for its entry at its placed offset, written into `block` (whose other
// bytes are left as they are). False, the block then unusable, when a directory or value has
// no place, or a place starts on an odd offset, overlaps another or leaves the block.
struct Place {
    const Directory* directory;
    uint32_t offset;
};
bool place_structure(const Directory& first, ByteOrder order, const std::vector<Place>& at,
                     uint8_t* block, size_t size);

}  // namespace pelraw::tiff
