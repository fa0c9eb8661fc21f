/*
 * Turns Directory objects into TIFF bytes in one of two ways: write_structure lays out a fresh
 * buffer, and place_structure writes into a caller's block at offsets the caller chose. Both first
 * collect every directory reachable from the first one, depth first (a directory, then its
 * sub-directories in tag order, then its chain), and give up if any directory is reached twice.
 * Directory's adders check each entry against tag_accepts, and insert keeps entries sorted by tag
 * with no duplicates. Writer appends out-of-line values after all the directories, while Placer
 * claims every region it writes so that no two regions overlap.
 */
#include "engine/tiff/directory.h"

#include <algorithm>
#include <iterator>
#include <map>

namespace pelraw::tiff {

namespace {

// The header is two order bytes, the number 42 and the first directory's offset. Each entry holds
// a 2-byte tag, a 2-byte type, a 4-byte count and a 4-byte value or offset.
constexpr size_t kHeaderSize = 8, kEntrySize = 12;

// The pointer tags and the directories they point to.
struct Pointer {
    uint16_t tag;
    Ifd sub;
};
constexpr Pointer kPointers[] = {
    {kExifPointer, Ifd::exif}, {kGpsPointer, Ifd::gps}, {kInteropPointer, Ifd::interop}};

// True only when the tag points to that kind of directory, for example kExifPointer with
// Ifd::exif. As a result, link cannot make an EXIF pointer refer to a GPS directory.
bool points_to(uint16_t tag, Ifd sub) {
    return std::any_of(std::begin(kPointers), std::end(kPointers),
                       [&](const Pointer& p) { return p.tag == tag && p.sub == sub; });
}

// A 2-byte count, 12 bytes per entry and a 4-byte next offset. For example, 3 entries take 2+36+4
// = 42 bytes, and the size is always even.
size_t directory_size(const Directory& d) { return 2 + kEntrySize * d.size() + 4; }

// Every directory reached from `d`, in the order they are laid out; false when one is reached
// twice (a loop or a shared sub-directory).
bool collect(const Directory* d, std::vector<const Directory*>& order) {
    // The duplicate check stops a loop, which would otherwise recurse forever. It also stops a
    // shared sub-directory, which would otherwise be laid out twice.
    for (; d; d = d->next()) {
        if (std::find(order.begin(), order.end(), d) != order.end()) return false;
        order.push_back(d);
        for (const Directory::Entry& e : d->entries())
            if (e.sub && !collect(e.sub, order)) return false;
    }
    return true;
}

// Each unit is written in `unit` bytes in the given order, so one RATIONAL value becomes 8 bytes.
// Two SHORTs {1,2} in little-endian give 01 00 02 00.
std::vector<uint8_t> value_bytes(const Directory::Entry& e, ByteOrder order) {
    const size_t unit = unit_size(e.type);
    std::vector<uint8_t> value(unit * e.units.size());
    for (size_t i = 0; i < e.units.size(); i++) order.put(&value[unit * i], e.units[i], unit);
    return value;
}

class Writer {
public:
    explicit Writer(ByteOrder order) : order_(order) {}

    // The first pass gives every directory its offset before anything is written, so next and
    // pointer fields can refer to directories laid out later. The directories follow the header
    // back to back. With a single directory of 3 entries, it sits at offset 8 and data_start_ is
    // 50.
    std::vector<uint8_t> write(const std::vector<const Directory*>& directories) {
        size_t end = kHeaderSize;
        for (const Directory* d : directories) {
            at_[d] = end;
            end += directory_size(*d);
        }
        data_start_ = end;
        out_.assign(kHeaderSize, 0);
        out_[0] = out_[1] = order_.little ? 'I' : 'M';
        order_.put16(&out_[2], 42);
        order_.put32(&out_[4], static_cast<uint32_t>(kHeaderSize));
        for (const Directory* d : directories) directory(*d);
        out_.insert(out_.end(), data_.begin(), data_.end());
        // Moving out_ leaves it empty, so each Writer is used for a single write.
        return std::move(out_);
    }

private:
    void put(uint64_t value, size_t size) {
        out_.resize(out_.size() + size);
        order_.put(&out_[out_.size() - size], value, size);
    }

    void directory(const Directory& d) {
        put(d.size(), 2);
        for (const Directory::Entry& e : d.entries()) entry(e);
        // The next directory was collected, so at_ has its offset.
        put(d.next() ? at_.at(d.next()) : 0, 4);
    }

    void entry(const Directory::Entry& e) {
        put(e.tag, 2);
        put(static_cast<uint16_t>(e.type), 2);
        put(e.count, 4);
        // Pointer and external entries add no data: the field holds either the sub-directory's
        // laid-out offset or the caller's offset.
        if (e.sub) return put(at_.at(e.sub), 4);
        if (e.external) return put(e.value_at, 4);
        std::vector<uint8_t> value = value_bytes(e, order_);
        // A value of up to 4 bytes sits in the field itself, padded with zeros. "Cam" plus its NUL
        // is 4 bytes and stays inline, while a 6-byte text goes to the data area.
        if (value.size() <= 4) {
            value.resize(4, 0);  // left-justified in the field
            out_.insert(out_.end(), value.begin(), value.end());
            return;
        }
        // The offset is taken before appending. data_start_ is even, because it is 8 plus the even
        // directory sizes, and the padding keeps data_ even, so every value starts on a word
        // boundary.
        put(data_start_ + data_.size(), 4);
        data_.insert(data_.end(), value.begin(), value.end());
        if (data_.size() & 1) data_.push_back(0);  // values start on word boundaries
    }

    ByteOrder order_;
    std::map<const Directory*, size_t> at_;
    size_t data_start_ = 0;
    std::vector<uint8_t> out_, data_;
};

// Writes into a caller's block, every region claimed once.
class Placer {
public:
    // The block must hold `size` bytes, and it stays the caller's.
    Placer(ByteOrder order, uint8_t* block, size_t size)
        : order_(order), block_(block), size_(size) {}

    // Every collected directory needs a Place, otherwise the call fails. The header then points to
    // the first directory's placed offset.
    bool place(const std::vector<const Directory*>& directories, const std::vector<Place>& at) {
        for (const Directory* d : directories) {
            auto found = std::find_if(at.begin(), at.end(),
                                      [d](const Place& p) { return p.directory == d; });
            if (found == at.end()) return false;
            at_[d] = found->offset;
        }
        // The header is claimed first, so no directory or value can overlap bytes 0 to 7.
        if (!claim(0, kHeaderSize)) return false;
        block_[0] = block_[1] = order_.little ? 'I' : 'M';
        order_.put16(block_ + 2, 42);
        order_.put32(block_ + 4, at_.at(directories.front()));
        for (const Directory* d : directories)
            if (!directory(*d)) return false;
        return true;
    }

private:
    // Regions are half-open, [start, start+length), and 64-bit sums keep a 32-bit offset plus a
    // length from wrapping. For example, with [8,50) already claimed, claim(48,8) fails because
    // 48<50 and 8<56.
    bool claim(uint64_t start, uint64_t length) {
        if (start & 1 || start + length > size_) return false;
        for (const auto& [from, to] : claimed_)
            if (start < to && from < start + length) return false;
        claimed_.emplace_back(start, start + length);
        return true;
    }

    // The directory's whole footprint is claimed before any entry is written. A failure part way
    // through leaves earlier bytes already written.
    bool directory(const Directory& d) {
        size_t at = at_.at(&d);
        if (!claim(at, directory_size(d))) return false;
        order_.put16(block_ + at, static_cast<unsigned>(d.size()));
        at += 2;
        for (const Directory::Entry& e : d.entries()) {
            order_.put16(block_ + at, e.tag);
            order_.put16(block_ + at + 2, static_cast<unsigned>(e.type));
            order_.put32(block_ + at + 4, e.count);
            if (!field(e, block_ + at + 8)) return false;
            at += kEntrySize;
        }
        order_.put32(block_ + at, d.next() ? at_.at(d.next()) : 0);
        return true;
    }

    bool field(const Directory::Entry& e, uint8_t* at) {
        // The comma operator writes the offset and then yields true.
        if (e.sub) return order_.put32(at, at_.at(e.sub)), true;
        if (e.external) return order_.put32(at, e.value_at), true;
        std::vector<uint8_t> value = value_bytes(e, order_);
        if (value.size() <= 4) {
            value.resize(4, 0);
            std::copy(value.begin(), value.end(), at);
            return true;
        }
        // A long value needs an offset set by place_value. A value_at of 0 counts as unplaced.
        // Nothing pads here, so the claim's even-start rule is what keeps values on word
        // boundaries.
        if (!e.value_at || !claim(e.value_at, value.size())) return false;
        std::copy(value.begin(), value.end(), block_ + e.value_at);
        order_.put32(at, e.value_at);
        return true;
    }

    ByteOrder order_;
    uint8_t* block_;
    size_t size_;
    std::map<const Directory*, uint32_t> at_;
    std::vector<std::pair<uint64_t, uint64_t>> claimed_;
};

}  // namespace

// The count includes the NUL, so "Cam" is stored as 4 ASCII units.
bool Directory::text(uint16_t tag, std::string_view text) {
    std::vector<uint64_t> units(text.begin(), text.end());
    units.push_back(0);
    return add(tag, Type::ascii, static_cast<uint32_t>(units.size()), std::move(units));
}

bool Directory::bytes(uint16_t tag, Type type, const uint8_t* bytes, size_t count) {
    if (type != Type::byte && type != Type::sbyte && type != Type::undefined) return false;
    // Each byte becomes one unit.
    return add(tag, type, static_cast<uint32_t>(count),
               std::vector<uint64_t>(bytes, bytes + count));
}

bool Directory::shorts(uint16_t tag, std::vector<uint64_t> values) {
    const auto count = static_cast<uint32_t>(values.size());
    return add(tag, Type::short_, count, std::move(values));
}

bool Directory::longs(uint16_t tag, std::vector<uint64_t> values) {
    const auto count = static_cast<uint32_t>(values.size());
    return add(tag, Type::long_, count, std::move(values));
}

bool Directory::rationals(uint16_t tag, Type type,
                          const std::vector<std::pair<uint32_t, uint32_t>>& values) {
    std::vector<uint64_t> units;
    for (const auto& [numerator, denominator] : values) {
        units.push_back(numerator);
        units.push_back(denominator);
    }
    // The count is the number of pairs while units holds twice as many entries, and add checks
    // that they agree.
    return add(tag, type, static_cast<uint32_t>(values.size()), std::move(units));
}

// The order is: unit count against type and count, then the tag's rule, then insert's refusal of a
// duplicate tag.
bool Directory::add(uint16_t tag, Type type, uint32_t count, std::vector<uint64_t> units) {
    const size_t per_value = type == Type::rational || type == Type::srational ? 2 : 1;
    if (units.size() != per_value * count || !tag_accepts(ifd_, tag, type, count)) return false;
    return insert(Entry{tag, type, count, std::move(units)});
}

bool Directory::external(uint16_t tag, Type type, uint32_t count, uint32_t offset) {
    if (!tag_accepts(ifd_, tag, type, count)) return false;
    Entry entry{tag, type, count, {}};
    entry.external = true;
    entry.value_at = offset;
    return insert(std::move(entry));
}

// Only an inline-valued entry qualifies. A value that fits in its field keeps value_at but Placer
// ignores it.
bool Directory::place_value(uint16_t tag, uint32_t offset) {
    for (Entry& e : entries_)
        if (e.tag == tag && !e.sub && !e.external) {
            e.value_at = offset;
            return true;
        }
    return false;
}

// The pointer is stored as one LONG, so the tag must accept that in this directory.
// kInteropPointer, for example, is allowed only in the EXIF directory.
bool Directory::link(uint16_t tag, const Directory* sub) {
    if (!sub || !points_to(tag, sub->ifd()) || !tag_accepts(ifd_, tag, Type::long_, 1))
        return false;
    return insert(Entry{tag, Type::long_, 1, {}, sub});
}

bool Directory::has(uint16_t tag) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [tag](const Entry& e) { return e.tag == tag; });
}

// lower_bound keeps the entries ascending by tag. A duplicate leaves the existing entry untouched.
bool Directory::insert(Entry entry) {
    auto place = std::lower_bound(entries_.begin(), entries_.end(), entry.tag,
                                  [](const Entry& e, uint16_t tag) { return e.tag < tag; });
    if (place != entries_.end() && place->tag == entry.tag) return false;
    entries_.insert(place, std::move(entry));
    return true;
}

std::vector<uint8_t> write_structure(const Directory& first, ByteOrder order) {
    std::vector<const Directory*> directories;
    // A loop or shared directory gives an empty result.
    if (!collect(&first, directories)) return {};
    return Writer(order).write(directories);
}

}  // namespace pelraw::tiff

namespace pelraw::tiff {

bool place_structure(const Directory& first, ByteOrder order, const std::vector<Place>& at,
                     uint8_t* block, size_t size) {
    std::vector<const Directory*> directories;
    if (!collect(&first, directories)) return false;
    return Placer(order, block, size).place(directories, at);
}

}  // namespace pelraw::tiff
