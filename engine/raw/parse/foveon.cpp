// Foveon X3F: a section directory at the end of the file (images, CAMF data, properties).
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/raw/io/claims.h"
#include "engine/raw/io/input.h"
#include "engine/raw/io/container_io.h"
#include "engine/raw/parse/parse.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

constexpr uint32_t kDirectoryMagic = 0x64434553;  // "SECd"
constexpr uint32_t kSectionMagic = 0x00434553;    // "SEC" and the tag's first letter
constexpr uint32_t kMaxSections = 1024;           // real files hold about ten
constexpr int64_t kSectionEntrySize = 12;
constexpr uint32_t kMaxProperties = 256;
constexpr uint32_t kMaxCamfLength = 0x20000;
constexpr int kTextCapacity = 64;

// Packs the first letter into the low byte, as read_u32 sees a tag stored in the file in
// little-endian order; e.g. "IMAG" puts 'I' lowest.
constexpr uint32_t tag_of(const char (&name)[5]) {
    return static_cast<uint32_t>(name[0]) | name[1] << 8 | name[2] << 16 |
           static_cast<uint32_t>(name[3]) << 24;
}

struct Section {
    uint32_t offset, length, tag;
};

// The marker was read by read_section, so skipping 12 puts width and height at section offsets 16
// and 20. An image larger in both sides becomes the raw image, with its data at +24; a JPEG start
// at +28 makes the section the thumbnail.
void read_image_section(DecodeState& state, const Section& s, int& image_index) {
    skip_input(state, 12);
    uint32_t width = read_u32(state), height = read_u32(state);
    // Both sides must be larger, so a section that is wider but no taller does not replace the
    // current raw image.
    if (width > state.raw_width && height > state.raw_height) {
        state.raw_width = claimed_side(state, width);
        state.raw_height = claimed_side(state, height);
        state.data_offset = s.offset + 24;
    }
    seek_input(state, static_cast<int64_t>(s.offset) + 28);
    if (read_byte(state) == 0xff && read_byte(state) == 0xd8) {
        state.thumb_offset = s.offset + 28;
        // A section shorter than 28 bytes gives a thumbnail length of 0.
        state.thumb_length = s.length >= 28 ? s.length - 28 : 0;
        state.thumb_write_routine = Writer::jpeg_thumb;
    }
    // image_index counts every image section, so this tests the second one, and only when no JPEG
    // thumbnail length has been set.
    if (image_index++ == 1 && state.thumb_length == 0) {
        state.thumb_offset = s.offset + 24;
        state.thumb_width = claimed_thumb_side(state, width);
        state.thumb_height = claimed_thumb_side(state, height);
        state.thumb_write_routine = Writer::foveon_thumb;
    }
}

// The name is compared against every case; EXPTIME is in microseconds (1000000 gives 1 s), and ISO
// and TIME go through parse_integer.
void apply_property(DecodeState& state, const char* name, const char* value) {
    if (!std::strcmp(name, "ISO")) state.iso_speed = static_cast<float>(parse_integer(value));
    if (!std::strcmp(name, "CAMMANUF")) {
        set_text(state.camera_make, sizeof state.camera_make, value);
        keep_stored_text(state.stored.make, state.camera_make);
    }
    if (!std::strcmp(name, "CAMMODEL")) {
        set_text(state.camera_model, sizeof state.camera_model, value);
        keep_stored_text(state.stored.model, state.camera_model);
    }
    if (!std::strcmp(name, "WB_DESC"))
        set_text(state.camera_model2, sizeof state.camera_model2, value);
    if (!std::strcmp(name, "TIME")) state.capture_time = parse_integer(value);
    if (!std::strcmp(name, "EXPTIME")) state.shutter_seconds = parse_integer(value) / 1000000.0f;
    if (!std::strcmp(name, "APERTURE")) state.aperture = std::strtof(value, nullptr);
    if (!std::strcmp(name, "FLENGTH")) state.focal_length_mm = std::strtof(value, nullptr);
}

// After the marker and 4 more bytes comes the count, then 12 bytes, then count pairs of 32-bit
// indices for name and value from offset 24.
void read_property_section(DecodeState& state, const Section& s) {
    skip_input(state, 4);
    uint32_t count = read_u32(state);
    skip_input(state, 12);
    // The text area follows all the pairs the file claims, so it is worked out from the stored
    // count before clamping; indices count 2-byte characters, hence 2 * index.
    int64_t area = s.offset + 24 + 8 * static_cast<int64_t>(count);
    // entries_fit receives kMaxProperties as its limit, the same bound that sizes index.
    count = state.input.entries_fit(count, tell_input(state), 8, kMaxProperties);
    uint32_t index[kMaxProperties * 2];
    for (uint32_t i = 0; i < count * 2; i++) index[i] = read_u32(state);
    for (uint32_t i = 0; i < count && take_directory_entry(state); i++) {
        char name[kTextCapacity], value[kTextCapacity];
        read_foveon_text(state, area + 2 * static_cast<int64_t>(index[2 * i]), name, sizeof name);
        read_foveon_text(state, area + 2 * static_cast<int64_t>(index[2 * i + 1]), value,
                         sizeof value);
        apply_property(state, name, value);
    }
}

// False when the section does not carry its marker.
bool read_section(DecodeState& state, const Section& s, int& image_index) {
    seek_input(state, s.offset);
    // The marker is "SEC" with the tag's first letter in the top byte; a mismatch ends the whole
    // directory walk in read_foveon.
    if (read_u32(state) != (kSectionMagic | (s.tag & 0xff) << 24)) return false;
    if (s.tag == tag_of("IMAG") || s.tag == tag_of("IMA2"))
        read_image_section(state, s, image_index);
    if (s.tag == tag_of("CAMF")) {
        state.meta_offset = s.offset + 24;
        // The CAMF length is the section length less 28, 0 for shorter sections, and at most
        // kMaxCamfLength.
        uint32_t length = s.length >= 28 ? s.length - 28 : 0;
        state.meta_length = length < kMaxCamfLength ? length : kMaxCamfLength;
    }
    if (s.tag == tag_of("PROP")) read_property_section(state, s);
    return true;
}

}  // namespace

// Reads 16-bit characters and keeps their low byte until a zero or capacity - 1 characters; any
// positive capacity yields a NUL-terminated buffer.
void read_foveon_text(DecodeState& state, int64_t offset, char* buffer, int capacity) {
    if (capacity <= 0) return;
    seek_input(state, offset);
    int length = 0;
    while (length < capacity - 1) {
        char c = static_cast<char>(read_u16(state) & 0xff);
        if (!c) break;
        buffer[length++] = c;
    }
    buffer[length] = 0;
}

void read_foveon(DecodeState& state) {
    state.input.order = kLittleEndian;
    seek_input(state, 36);
    state.orientation = static_cast<int>(read_u32(state));
    // The file's last 4 bytes hold the offset of the section directory.
    seek_input(state, state.input.size - 4);
    int64_t directory = read_u32(state);
    seek_input(state, directory);
    if (read_u32(state) != kDirectoryMagic) return;
    skip_input(state, 4);
    // The directory is its magic, 4 skipped bytes and a section count; 12-byte entries follow from
    // directory + 12.
    uint32_t count =
        state.input.entries_fit(read_u32(state), directory + 12, kSectionEntrySize, kMaxSections);
    int image_index = 0;
    for (uint32_t i = 0; i < count && take_directory_entry(state); i++) {
        // Each entry is sought again because read_section moves the input elsewhere.
        seek_input(state, directory + 12 + kSectionEntrySize * i);
        Section s;
        s.offset = read_u32(state);
        s.length = read_u32(state);
        s.tag = read_u32(state);
        if (!read_section(state, s, image_index)) return;
    }
    // Reached only when the directory magic matched and no section failed its marker check.
    state.foveon_sensor = 1;
}

}  // namespace pelraw
