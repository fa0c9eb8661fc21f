/*
 * Builds and edits the metadata segments that a JPEG output carries over. collect_segment sorts a
 * source's APP1 and APP2 payloads into JpegMetadata. The EXIF functions copy the payload and run
 * ExifEditor on the TIFF structure after the signature. The editor walks the directories with
 * every offset bounds-checked and patches the size and orientation tags in place; drop_thumbnail
 * can then unlink the thumbnail to shrink the payload. Payloads from other files are wrapped with
 * their segment prefix, and ICC profiles are split into numbered chunks. When the walk fails, the
 * EXIF functions return empty, and exif_orientation_of returns 1.
 */
#include "engine/jpeg/metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include <jpeglib.h>

#include "engine/tiff/tags.h"

namespace pelraw {

namespace {

// EXIF payloads start with these six bytes; the TIFF structure the editor walks begins right after
// them.
constexpr uint8_t kExifSignature[] = {'E', 'x', 'i', 'f', 0, 0};
// sizeof includes the terminator, so both the prefix match and the written prefix include the
// trailing zero byte.
constexpr char kXmpNamespace[] = "http://ns.adobe.com/xap/1.0/";
constexpr char kExtendedXmpNamespace[] = "http://ns.adobe.com/xmp/extension/";
constexpr char kIccSignature[] = "ICC_PROFILE";  // with its terminator: 12 bytes

// Bounds on what a payload of at most 64 KB can sensibly hold.
constexpr int kMaxDirectoryDepth = 4;
// Counts every directory walked, the thumbnail's included; together with the depth bound and
// visited_, this keeps a crafted chain of pointers from recursing without end.
constexpr int kMaxDirectories = 16;

// TIFF type codes as plain numbers, for comparison with the type field read from each 12-byte
// entry.
constexpr unsigned kTypeShort = static_cast<unsigned>(tiff::Type::short_),
                   kTypeLong = static_cast<unsigned>(tiff::Type::long_),
                   kTypeIfd = static_cast<unsigned>(tiff::Type::ifd);

// The size test comes first, so memcmp never reads past a payload shorter than the prefix.
bool starts_with(const uint8_t* data, size_t size, const void* prefix, size_t length) {
    return size >= length && std::memcmp(data, prefix, length) == 0;
}

// The directory an entry belongs to decides which of its tags are followed, patched or recorded.
enum class Directory { first, exif, gps, interop, thumbnail };

// Walks a TIFF structure held in memory, checking every offset against its size, and patches
// the pixel-size tags in place.
class ExifEditor {
public:
    // Works in place on bytes it does not own; `size` counts only the TIFF structure, not the
    // signature before it.
    ExifEditor(uint8_t* tiff, size_t size) : tiff_(tiff), size_(size) {}

    // Sizes below 1 are left as they are; an orientation of 0 too.
    bool edit(int width, int height, unsigned orientation = 0) {
        orientation_ = orientation;
        if (size_ < 8) return false;
        // The byte order mark decides how every later 16- and 32-bit field is read and written.
        if (tiff_[0] == 'I' && tiff_[1] == 'I')
            order_.little = true;
        else if (!(tiff_[0] == 'M' && tiff_[1] == 'M'))
            return false;
        // The 42 marker is read in the byte order just chosen, so a wrong order mark fails here.
        if (u16(2) != 42) return false;
        width_ = width;
        height_ = height;
        // The 8-byte header always belongs to the kept part; walk() only raises main_end_ from
        // here.
        main_end_ = 8;
        // Bytes 4 to 7 of the header hold the first directory's offset.
        return walk(u32(4), Directory::first, 0);
    }

    // The orientation the first directory stated before the edit (1 when none).
    unsigned found_orientation() const { return found_orientation_; }

    // Unlinks the thumbnail directory and, when it and its data lie past everything else,
    // cuts them off; returns the payload size that remains.
    size_t drop_thumbnail() {
        // No thumbnail link was recorded, so there is nothing to unlink and the size stays.
        if (!next_link_) return size_;
        put32(next_link_, 0);
        // The payload is cut only when the thumbnail lies wholly after the kept data. For example,
        // with main_end_ at 40000 and the thumbnail starting at 40010, the payload becomes 40000
        // bytes. If the thumbnail sits earlier, it is only unlinked and its bytes stay.
        if (thumbnail_start_ >= main_end_) return main_end_;
        return size_;
    }

private:
    unsigned u16(size_t at) const { return order_.get16(tiff_ + at); }
    uint32_t u32(size_t at) const { return order_.get32(tiff_ + at); }
    void put16(size_t at, unsigned value) { order_.put16(tiff_ + at, value); }
    void put32(size_t at, uint32_t value) { order_.put32(tiff_ + at, value); }

    // The thumbnail directory and its data are left out, so main_end_ marks exactly what
    // drop_thumbnail can keep.
    void extend(Directory directory, uint64_t end) {
        if (directory != Directory::thumbnail) main_end_ = std::max<uint64_t>(main_end_, end);
    }
    void start_of_thumbnail(uint64_t start) {
        thumbnail_start_ = std::min<uint64_t>(thumbnail_start_, start);
    }

    bool walk(uint32_t offset, Directory directory, int depth) {
        // An offset below 8 would point into the header; a repeated offset (a loop or a shared
        // directory) fails visited_.insert.
        if (depth > kMaxDirectoryDepth || ++directories_ > kMaxDirectories) return false;
        if (offset < 8 || uint64_t{offset} + 2 > size_ || !visited_.insert(offset).second)
            return false;
        unsigned count = u16(offset);
        // A 2-byte count, 12 bytes per entry and a 4-byte next link. For example, 10 entries at
        // offset 8 end at 8+2+120+4 = 134.
        uint64_t end = uint64_t{offset} + 2 + 12ull * count + 4;
        if (end > size_) return false;
        extend(directory, end);
        if (directory == Directory::thumbnail) start_of_thumbnail(offset);
        for (unsigned i = 0; i < count; i++)
            if (!entry(offset + 2 + 12 * i, directory, depth)) return false;
        // The thumbnail directory has no further link to follow; it is accepted only if its data
        // also lies inside the payload.
        if (directory == Directory::thumbnail) return thumbnail_data_fits();
        // Only the first directory's next link is followed; the links after the EXIF, GPS and
        // interop directories are ignored.
        if (directory != Directory::first) return true;
        size_t link = offset + 2 + 12 * count;
        uint32_t next = u32(link);
        if (!next) return true;
        next_link_ = link;
        // A broken thumbnail directory costs only the thumbnail.
        if (!walk(next, Directory::thumbnail, depth + 1)) {
            // Clears the link so the output never points to the directory that failed the checks.
            put32(link, 0);
            next_link_ = 0;
        }
        return true;
    }

    bool entry(size_t at, Directory directory, int depth) {
        unsigned tag = u16(at), type = u16(at + 2);
        uint32_t count = u32(at + 4);
        // Values larger than 4 bytes are stored elsewhere, at the offset held in the value field,
        // and that range must lie inside the payload.
        uint64_t bytes = uint64_t{tiff::type_size(type)} * count;
        if (bytes > 4) {
            uint64_t start = u32(at + 8);
            if (start + bytes > size_) return false;
            extend(directory, start + bytes);
            if (directory == Directory::thumbnail) start_of_thumbnail(start);
        }
        // A sub-directory pointer must be a single LONG or IFD value; anything else is treated as
        // an ordinary tag.
        bool pointer = (type == kTypeLong || type == kTypeIfd) && count == 1;
        if (pointer && directory == Directory::first && tag == tiff::kExifPointer)
            return walk(u32(at + 8), Directory::exif, depth + 1);
        if (pointer && directory == Directory::first && tag == tiff::kGpsPointer)
            return walk(u32(at + 8), Directory::gps, depth + 1);
        if (pointer && directory == Directory::exif && tag == tiff::kInteropPointer)
            return walk(u32(at + 8), Directory::interop, depth + 1);
        // The orientation is read only from a single SHORT in the first directory, and it is
        // rewritten only when a nonzero orientation was asked for.
        if (directory == Directory::first && tag == tiff::kOrientation && type == kTypeShort &&
            count == 1) {
            found_orientation_ = u16(at + 8);
            if (orientation_) put16(at + 8, orientation_);
        }
        if (directory == Directory::first &&
            (tag == tiff::kImageWidth || tag == tiff::kImageLength))
            patch_size(at, type, count, tag == tiff::kImageWidth ? width_ : height_);
        if (directory == Directory::exif &&
            (tag == tiff::kPixelXDimension || tag == tiff::kPixelYDimension))
            patch_size(at, type, count, tag == tiff::kPixelXDimension ? width_ : height_);
        // The thumbnail's offset and length are accepted as a single SHORT or LONG; they are
        // checked in thumbnail_data_fits once the directory is done.
        if (directory == Directory::thumbnail && count == 1 &&
            (type == kTypeShort || type == kTypeLong)) {
            uint32_t value = type == kTypeShort ? u16(at + 8) : u32(at + 8);
            if (tag == tiff::kThumbnailOffset) thumbnail_offset_ = value;
            if (tag == tiff::kThumbnailLength) thumbnail_length_ = value;
        }
        return true;
    }

    void patch_size(size_t at, unsigned type, uint32_t count, int value) {
        // Tags with a count other than 1 and requested sizes below 1 stay unchanged. A SHORT tag
        // also stays unchanged when the size exceeds 65535.
        if (count != 1 || value < 1) return;
        if (type == kTypeShort && value <= 0xFFFF) {
            put16(at + 8, static_cast<unsigned>(value));
            // A SHORT occupies the first two bytes of the 4-byte value field, so the other two are
            // cleared.
            put16(at + 10, 0);
        } else if (type == kTypeLong) {
            put32(at + 8, static_cast<uint32_t>(value));
        }
    }

    // With no thumbnail length there is no data to check; otherwise the data's start can move
    // thumbnail_start_ earlier.
    bool thumbnail_data_fits() {
        if (!thumbnail_length_) return true;
        if (uint64_t{thumbnail_offset_} + thumbnail_length_ > size_) return false;
        start_of_thumbnail(thumbnail_offset_);
        return true;
    }

    // found_orientation_ stays 1 when the first directory has no usable orientation tag.
    unsigned orientation_ = 0, found_orientation_ = 1;
    uint8_t* tiff_;
    size_t size_;
    tiff::ByteOrder order_{false};
    int width_ = 0, height_ = 0;
    int directories_ = 0;
    std::set<uint32_t> visited_;
    size_t next_link_ = 0;   // where the first directory links the thumbnail's
    uint64_t main_end_ = 0;  // end of everything but the thumbnail directory and data
    uint64_t thumbnail_start_ = UINT64_MAX;
    uint32_t thumbnail_offset_ = 0, thumbnail_length_ = 0;
};

// A payload prefix followed by as much of `data` as fits one segment, from `at`.
std::vector<uint8_t> segment_of(const void* prefix, size_t prefix_size, const uint8_t* data,
                                size_t size) {
    // The prefix is copied first and the whole of `data` after it; callers check the segment limit
    // themselves.
    std::vector<uint8_t> segment(static_cast<const uint8_t*>(prefix),
                                 static_cast<const uint8_t*>(prefix) + prefix_size);
    segment.insert(segment.end(), data, data + size);
    return segment;
}

}  // namespace

std::vector<uint8_t> exif_payload_of_tiff(const uint8_t* tiff, size_t size) {
    // The 42 must sit at byte 2 for "II" and at byte 3 for "MM", matching each byte order. The
    // size is not limited here; exif_for_output later applies the segment limit.
    const bool tiff_order = size >= 4 && ((tiff[0] == 'I' && tiff[1] == 'I' && tiff[2] == 42) ||
                                          (tiff[0] == 'M' && tiff[1] == 'M' && tiff[3] == 42));
    if (!tiff_order) return {};
    return segment_of(kExifSignature, sizeof kExifSignature, tiff, size);
}

std::vector<std::vector<uint8_t>> xmp_segments_of(const uint8_t* packet, size_t size) {
    // The packet goes whole into one segment or is dropped; sizeof counts the namespace's
    // terminator toward the 65533-byte limit.
    if (!size || sizeof kXmpNamespace + size > kMaxSegmentPayload) return {};
    return {segment_of(kXmpNamespace, sizeof kXmpNamespace, packet, size)};
}

std::vector<std::vector<uint8_t>> icc_segments_of(const uint8_t* profile, size_t size) {
    // 14 header bytes leave 65519 for profile data per chunk. For example, a 100000-byte profile
    // gives count 2, and the second chunk holds 34481 bytes.
    constexpr size_t kChunkHeader = sizeof kIccSignature + 2;  // the name, number and count
    constexpr size_t kChunk = kMaxSegmentPayload - kChunkHeader;
    const size_t count = (size + kChunk - 1) / kChunk;
    // The chunk count is stored in a single byte, so more than 255 chunks cannot be numbered.
    if (!size || count > 255) return {};
    std::vector<std::vector<uint8_t>> chunks;
    for (size_t i = 0; i < count; i++) {
        uint8_t header[kChunkHeader] = {};
        std::memcpy(header, kIccSignature, sizeof kIccSignature);
        // Chunks are numbered from 1, and each one also carries the total count.
        header[sizeof kIccSignature] = static_cast<uint8_t>(i + 1);
        header[sizeof kIccSignature + 1] = static_cast<uint8_t>(count);
        const size_t start = i * kChunk;
        chunks.push_back(
            segment_of(header, kChunkHeader, profile + start, std::min(kChunk, size - start)));
    }
    return chunks;
}

std::vector<uint8_t> exif_with_orientation(const std::vector<uint8_t>& payload,
                                           unsigned orientation) {
    constexpr size_t kHeader = sizeof kExifSignature;
    // A payload without the EXIF signature yields empty rather than an unedited copy.
    if (!starts_with(payload.data(), payload.size(), kExifSignature, kHeader)) return {};
    std::vector<uint8_t> result = payload;
    ExifEditor editor(result.data() + kHeader, result.size() - kHeader);
    // Sizes of 0 leave the size tags untouched, so only the orientation changes.
    if (!editor.edit(0, 0, orientation)) return {};
    return result;
}

unsigned exif_orientation_of(const std::vector<uint8_t>& payload) {
    constexpr size_t kHeader = sizeof kExifSignature;
    if (!starts_with(payload.data(), payload.size(), kExifSignature, kHeader)) return 1;
    // The editor needs writable bytes; with sizes 0 and orientation 0 it patches nothing, and only
    // found_orientation is read.
    std::vector<uint8_t> copy = payload;
    ExifEditor editor(copy.data() + kHeader, copy.size() - kHeader);
    if (!editor.edit(0, 0)) return 1;
    const unsigned found = editor.found_orientation();
    // Values outside 1 to 8 are treated as having no orientation.
    return found >= 1 && found <= 8 ? found : 1;
}

void collect_segment(JpegMetadata& metadata, int marker, const uint8_t* data, size_t size) {
    // APP1 carries EXIF or XMP. Only the first EXIF payload is kept, while both main and extended
    // XMP payloads are kept in file order.
    if (marker == JPEG_APP0 + 1) {
        if (starts_with(data, size, kExifSignature, sizeof kExifSignature)) {
            if (metadata.exif.empty()) metadata.exif.assign(data, data + size);
        } else if (starts_with(data, size, kXmpNamespace, sizeof kXmpNamespace) ||
                   starts_with(data, size, kExtendedXmpNamespace, sizeof kExtendedXmpNamespace)) {
            metadata.xmp.emplace_back(data, data + size);
        }
    } else if (marker == JPEG_APP0 + 2 &&
               starts_with(data, size, kIccSignature, sizeof kIccSignature)) {
        // ICC chunks are kept in file order, not reordered by their chunk numbers.
        metadata.icc.emplace_back(data, data + size);
    }
}

std::vector<uint8_t> exif_for_output(const std::vector<uint8_t>& payload, int width, int height) {
    constexpr size_t kHeader = sizeof kExifSignature;
    if (!starts_with(payload.data(), payload.size(), kExifSignature, kHeader)) return {};
    std::vector<uint8_t> result = payload;
    ExifEditor editor(result.data() + kHeader, result.size() - kHeader);
    if (!editor.edit(width, height)) return {};
    // The thumbnail is dropped only when the edited payload exceeds one segment; the new size is
    // the 6-byte signature plus what drop_thumbnail keeps.
    if (result.size() > kMaxSegmentPayload) result.resize(kHeader + editor.drop_thumbnail());
    // The payload is still too large even without its thumbnail, so the output gets no EXIF.
    if (result.size() > kMaxSegmentPayload) return {};
    return result;
}

}  // namespace pelraw
