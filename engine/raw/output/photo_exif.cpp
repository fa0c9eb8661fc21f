#include "engine/raw/output/photo_exif.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/version.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

enum Type : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kUndefined = 7
};
enum Directory { kIfd0, kExif, kGps, kDirectories };

struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;  // little-endian, count x the type's size
};

void put16(std::vector<uint8_t>& out, unsigned value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

void put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void set32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// Directories filled tag by tag (in ascending order, as readers expect), then laid out
// one after another with the values that do not fit an entry behind them.
class TiffBuilder {
public:
    void text(Directory d, uint16_t tag, const char* text, size_t capacity) {
        size_t length = strnlen(text, capacity);
        if (!length) return;
        std::vector<uint8_t> value(length + 1, 0);  // the text and its NUL
        std::memcpy(value.data(), text, length);
        add(d, tag, kAscii, static_cast<uint32_t>(value.size()), value);
    }
    void number(Directory d, uint16_t tag, Type type, uint32_t value) {
        std::vector<uint8_t> bytes;
        if (type == kShort) {
            put16(bytes, value);
        } else if (type == kByte) {
            bytes.push_back(static_cast<uint8_t>(value));
        } else {
            put32(bytes, value);
        }
        add(d, tag, type, 1, bytes);
    }
    // Bytes of a BYTE or UNDEFINED entry.
    void bytes(Directory d, uint16_t tag, Type type, const char* bytes, uint32_t count) {
        add(d, tag, type, count, std::vector<uint8_t>(bytes, bytes + count));
    }
    // Rationals as numerator and denominator words.
    void rationals(Directory d, uint16_t tag, const uint32_t* words, uint32_t count) {
        std::vector<uint8_t> bytes;
        for (uint32_t i = 0; i < 2 * count; i++) put32(bytes, words[i]);
        add(d, tag, kRational, count, bytes);
    }

    // The TIFF structure; the pointer entries to the EXIF and GPS directories are added here.
    std::vector<uint8_t> finish() {
        const bool gps = !entries_[kGps].empty();
        number(kIfd0, 0x8769, kLong, 0);
        if (gps) number(kIfd0, 0x8825, kLong, 0);
        size_t at[kDirectories] = {};
        size_t end = 8;
        for (int d = 0; d < kDirectories; d++) {
            at[d] = end;
            if (d == kGps && !gps) continue;
            end += 2 + 12 * entries_[d].size() + 4;
        }
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        std::vector<uint8_t> data;
        for (int d = 0; d < kDirectories; d++) {
            if (d == kGps && !gps) continue;
            put16(out, static_cast<unsigned>(entries_[d].size()));
            for (Entry& e : entries_[d]) {
                if (e.tag == 0x8769) set32(e.value, 0, static_cast<uint32_t>(at[kExif]));
                if (e.tag == 0x8825) set32(e.value, 0, static_cast<uint32_t>(at[kGps]));
                put16(out, e.tag);
                put16(out, e.type);
                put32(out, e.count);
                if (e.value.size() <= 4) {
                    std::vector<uint8_t> field = e.value;
                    field.resize(4, 0);
                    out.insert(out.end(), field.begin(), field.end());
                } else {
                    put32(out, static_cast<uint32_t>(end + data.size()));
                    data.insert(data.end(), e.value.begin(), e.value.end());
                    if (data.size() & 1) data.push_back(0);  // values start on word boundaries
                }
            }
            put32(out, 0);  // no next directory
        }
        out.insert(out.end(), data.begin(), data.end());
        return out;
    }

private:
    void add(Directory d, uint16_t tag, uint16_t type, uint32_t count,
             const std::vector<uint8_t>& value) {
        std::vector<Entry>& list = entries_[d];
        auto place = list.begin();
        while (place != list.end() && place->tag < tag) ++place;
        list.insert(place, Entry{tag, type, count, value});
    }

    std::vector<Entry> entries_[kDirectories];
};

// A value the file does not store as a rational (an APEX value, a float, microseconds) is
// written as cameras write their own: an exposure whose reciprocal rounds to 4 or more as
// 1/N, N that nearest whole number (1/52 stays 1/52: no rounding to a nominal series);
// longer exposures, f-numbers and focal lengths in tenths. 0/0 when absent or out of range.
void conventional_rational(double value, bool exposure, uint32_t words[2]) {
    words[0] = words[1] = 0;
    if (!(value > 0) || !std::isfinite(value)) return;
    const double reciprocal = std::round(1 / value);
    if (exposure && reciprocal >= 4) {
        if (reciprocal > 4294967295.0) return;
        words[0] = 1;
        words[1] = static_cast<uint32_t>(reciprocal);
        return;
    }
    const double tenths = std::round(value * 10);
    if (tenths < 1 || tenths > 4294967295.0) return;
    words[0] = static_cast<uint32_t>(tenths);
    words[1] = 10;
}

// The file's own rational where it stores one, else the conventional one of the value kept.
void add_rational(TiffBuilder& tiff, uint16_t tag, const uint32_t (&stored)[2], double value,
                  bool exposure = false) {
    uint32_t words[2] = {stored[0], stored[1]};
    if (!words[1]) conventional_rational(value, exposure, words);
    if (words[1]) tiff.rationals(kExif, tag, words, 1);
}

// The file's own date text where it has one in the EXIF form, else the time kept.
void add_date(TiffBuilder& tiff, Directory d, uint16_t tag, const char (&stored)[20],
              const DecodeState& state) {
    char text[64];
    if (stored[0])
        tiff.text(d, tag, stored, sizeof stored);
    else if (state.capture_time && exif_date_text(state.capture_time, text, sizeof text))
        tiff.text(d, tag, text, sizeof text);
}

void add_exposure(TiffBuilder& tiff, const DecodeState& state) {
    const StoredMetadata& stored = state.stored;
    add_rational(tiff, 0x829A, stored.exposure, state.shutter_seconds, true);
    add_rational(tiff, 0x829D, stored.f_number, state.aperture);
    const double iso = stored.iso ? stored.iso : std::round(state.iso_speed);
    if (iso >= 1 && iso <= 65535) tiff.number(kExif, 0x8827, kShort, static_cast<uint32_t>(iso));
    add_rational(tiff, 0x920A, stored.focal_length, state.focal_length_mm);
}

// The tags every EXIF block of a JPEG has, whatever the file recorded.
void add_required(TiffBuilder& tiff, bool rgb_coded) {
    const uint32_t resolution[2] = {72, 1};
    tiff.rationals(kIfd0, 0x011A, resolution, 1);
    tiff.rationals(kIfd0, 0x011B, resolution, 1);
    tiff.number(kIfd0, 0x0128, kShort, 2);  // inches
    tiff.number(kIfd0, 0x0213, kShort, 1);  // chroma samples centred
    tiff.bytes(kExif, 0x9000, kUndefined, "0232", 4);
    // YCbCr, or RGB for outputs coded as RGB.
    tiff.bytes(kExif, 0x9101, kUndefined, rgb_coded ? "\4\5\6" : "\1\2\3", 4);
    tiff.bytes(kExif, 0xA000, kUndefined, "0100", 4);
    tiff.number(kExif, 0xA001, kShort, 1);  // sRGB
    tiff.number(kExif, 0xA002, kLong, 0);   // the pixel size, set for each output
    tiff.number(kExif, 0xA003, kLong, 0);
}

bool has_gps_tag(const DecodeState& state, unsigned tag) {
    return state.stored.gps_tags >> tag & 1;
}

// A rational with a zero denominator says nothing: such a tag is left out.
void add_gps_rationals(TiffBuilder& tiff, const DecodeState& state, uint16_t tag,
                       const uint32_t* words, uint32_t count) {
    if (!has_gps_tag(state, tag)) return;
    for (uint32_t i = 0; i < count; i++)
        if (!words[2 * i + 1]) return;
    tiff.rationals(kGps, tag, words, count);
}

void add_gps_text(TiffBuilder& tiff, const DecodeState& state, uint16_t tag, const char* text,
                  size_t capacity) {
    if (has_gps_tag(state, tag)) tiff.text(kGps, tag, text, capacity);
}

// The GPS tags the file has, as identification kept them (latitude, longitude, time stamp
// and altitude as their rational words, references as letters, map datum and date stamp as
// text), behind the version of the EXIF standard's GPS directory.
void add_gps(TiffBuilder& tiff, const DecodeState& state) {
    const uint32_t* gps = state.gps_data;
    if (!(state.stored.gps_tags & ~1u)) return;
    tiff.bytes(kGps, 0, kByte, "\2\2\0\0", 4);
    const char latitude_ref[2] = {static_cast<char>(gps[29]), 0};
    const char longitude_ref[2] = {static_cast<char>(gps[30]), 0};
    add_gps_text(tiff, state, 1, latitude_ref, sizeof latitude_ref);
    add_gps_rationals(tiff, state, 2, gps, 3);
    add_gps_text(tiff, state, 3, longitude_ref, sizeof longitude_ref);
    add_gps_rationals(tiff, state, 4, gps + 6, 3);
    if (has_gps_tag(state, 5)) tiff.number(kGps, 5, kByte, gps[31] & 0xFF);
    add_gps_rationals(tiff, state, 6, gps + 18, 1);
    add_gps_rationals(tiff, state, 7, gps + 12, 3);
    char text[13] = {};
    std::memcpy(text, gps + 20, 12);
    add_gps_text(tiff, state, 18, text, 12);
    std::memcpy(text, gps + 23, 12);
    add_gps_text(tiff, state, 29, text, 12);
}

// The file's own text where it has one, else the name identification gave.
const char* stored_or(const char* stored, const char* normalised) {
    return stored[0] ? stored : normalised;
}

}  // namespace

unsigned exif_orientation(const DecodeState& state) {
    static constexpr unsigned kByFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return state.orientation >= 0 && state.orientation < 8 ? kByFlip[state.orientation] : 1;
}

std::vector<uint8_t> photo_exif(const DecodeState& state, unsigned orientation, bool rgb_coded) {
    TiffBuilder tiff;
    tiff.text(kIfd0, 0x010E, state.image_description, sizeof state.image_description);
    tiff.text(kIfd0, 0x010F, stored_or(state.stored.make, state.camera_make), kTextSize);
    tiff.text(kIfd0, 0x0110, stored_or(state.stored.model, state.camera_model), kTextSize);
    tiff.number(kIfd0, 0x0112, kShort, orientation);
    tiff.text(kIfd0, 0x0131, kSoftwareName, std::strlen(kSoftwareName) + 1);
    add_date(tiff, kIfd0, 0x0132, state.stored.date_time, state);
    tiff.text(kIfd0, 0x013B, state.artist, sizeof state.artist);
    add_date(tiff, kExif, 0x9003, state.stored.date_original, state);
    add_required(tiff, rgb_coded);
    add_exposure(tiff, state);
    add_gps(tiff, state);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> structure = tiff.finish();
    payload.insert(payload.end(), structure.begin(), structure.end());
    return payload;
}

}  // namespace pelraw
