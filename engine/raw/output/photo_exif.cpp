#include "engine/raw/output/photo_exif.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/version.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/state/state.h"

namespace pelraw {

namespace {

enum Type : uint16_t { kByte = 1, kAscii = 2, kShort = 3, kLong = 4, kRational = 5 };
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
            end += 2 + 12 * entries_[d].size() + 4;
        }
        std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
        std::vector<uint8_t> data;
        for (int d = 0; d < kDirectories; d++) {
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

// A positive value as a rational of millionths (or whole numbers when large); 0 when absent
// or out of range.
void rational_of(double value, uint32_t words[2]) {
    words[0] = 0;
    words[1] = 1;
    if (!(value > 0) || value >= 4294.0) {
        if (value >= 4294.0 && value < 4294967295.0) words[0] = static_cast<uint32_t>(value);
        return;
    }
    words[0] = static_cast<uint32_t>(std::lround(value * 1000000));
    words[1] = 1000000;
}

void add_times(TiffBuilder& tiff, const DecodeState& state) {
    char text[64];
    if (!state.capture_time || !exif_date_text(state.capture_time, text, sizeof text)) return;
    tiff.text(kIfd0, 0x0132, text, sizeof text);
    tiff.text(kExif, 0x9003, text, sizeof text);
}

void add_exposure(TiffBuilder& tiff, const DecodeState& state) {
    uint32_t words[2];
    rational_of(state.shutter_seconds, words);
    if (words[0]) tiff.rationals(kExif, 0x829A, words, 1);
    rational_of(state.aperture, words);
    if (words[0]) tiff.rationals(kExif, 0x829D, words, 1);
    if (state.iso_speed >= 1 && state.iso_speed <= 65535)
        tiff.number(kExif, 0x8827, kShort, static_cast<uint32_t>(state.iso_speed));
    rational_of(state.focal_length_mm, words);
    if (words[0]) tiff.rationals(kExif, 0x920A, words, 1);
}

// The position as identification kept it: latitude, longitude, time stamp and altitude as
// rational words, the references as letters, map datum and date stamp as text.
void add_gps(TiffBuilder& tiff, const DecodeState& state) {
    const uint32_t* gps = state.gps_data;
    if (!gps[1]) return;
    tiff.number(kGps, 0, kByte, 2);
    const char latitude_ref[2] = {static_cast<char>(gps[29]), 0};
    const char longitude_ref[2] = {static_cast<char>(gps[30]), 0};
    tiff.text(kGps, 1, latitude_ref, sizeof latitude_ref);
    tiff.rationals(kGps, 2, gps, 3);
    tiff.text(kGps, 3, longitude_ref, sizeof longitude_ref);
    tiff.rationals(kGps, 4, gps + 6, 3);
    tiff.number(kGps, 5, kByte, gps[31] & 0xFF);
    tiff.rationals(kGps, 6, gps + 18, 1);
    tiff.rationals(kGps, 7, gps + 12, 3);
    char text[13] = {};
    std::memcpy(text, gps + 20, 12);
    tiff.text(kGps, 18, text, 12);
    std::memcpy(text, gps + 23, 12);
    tiff.text(kGps, 29, text, 12);
}

}  // namespace

unsigned exif_orientation(const DecodeState& state) {
    static constexpr unsigned kByFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return state.orientation >= 0 && state.orientation < 8 ? kByFlip[state.orientation] : 1;
}

std::vector<uint8_t> photo_exif(const DecodeState& state, unsigned orientation) {
    TiffBuilder tiff;
    tiff.text(kIfd0, 0x010E, state.image_description, sizeof state.image_description);
    tiff.text(kIfd0, 0x010F, state.camera_make, sizeof state.camera_make);
    tiff.text(kIfd0, 0x0110, state.camera_model, sizeof state.camera_model);
    tiff.number(kIfd0, 0x0112, kShort, orientation);
    tiff.text(kIfd0, 0x0131, kSoftwareName, std::strlen(kSoftwareName) + 1);
    tiff.text(kIfd0, 0x013B, state.artist, sizeof state.artist);
    add_times(tiff, state);
    add_exposure(tiff, state);
    tiff.number(kExif, 0xA001, kShort, 1);  // sRGB
    tiff.number(kExif, 0xA002, kLong, 0);   // the pixel size, set for each output
    tiff.number(kExif, 0xA003, kLong, 0);
    add_gps(tiff, state);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> structure = tiff.finish();
    payload.insert(payload.end(), structure.begin(), structure.end());
    return payload;
}

}  // namespace pelraw
