#include "engine/raw/output/photo_exif.h"

#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/version.h"
#include "engine/raw/output/write_image.h"
#include "engine/raw/state/state.h"
#include "engine/tiff/directory.h"

namespace pelraw {

namespace {

using tiff::Directory;
using tiff::Type;

// The three directories of the block; IFD0 links the other two when it is written.
struct Directories {
    Directory ifd0{tiff::Ifd::image}, exif{tiff::Ifd::exif}, gps{tiff::Ifd::gps};
};

// A text of at most `capacity` characters; none when it is empty.
void add_text(Directory& d, uint16_t tag, const char* text, size_t capacity) {
    const size_t length = strnlen(text, capacity);
    if (length) d.text(tag, std::string_view(text, length));
}

void add_undefined(Directory& d, uint16_t tag, const char (&bytes)[5]) {
    d.bytes(tag, Type::undefined, reinterpret_cast<const uint8_t*>(bytes), 4);
}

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
void add_rational(Directory& exif, uint16_t tag, const uint32_t (&stored)[2], double value,
                  bool exposure = false) {
    uint32_t words[2] = {stored[0], stored[1]};
    if (!words[1]) conventional_rational(value, exposure, words);
    if (words[1]) exif.rationals(tag, Type::rational, {{words[0], words[1]}});
}

// The file's own date text where it has one in the EXIF form, else the time kept.
void add_date(Directory& d, uint16_t tag, const char (&stored)[20], const DecodeState& state) {
    char text[64];
    if (stored[0])
        add_text(d, tag, stored, sizeof stored);
    else if (state.capture_time && exif_date_text(state.capture_time, text, sizeof text))
        add_text(d, tag, text, sizeof text);
}

void add_exposure(Directory& exif, const DecodeState& state) {
    const StoredMetadata& stored = state.stored;
    add_rational(exif, tiff::kExposureTime, stored.exposure, state.shutter_seconds, true);
    add_rational(exif, tiff::kFNumber, stored.f_number, state.aperture);
    const double iso = stored.iso ? stored.iso : std::round(state.iso_speed);
    if (iso >= 1 && iso <= 65535)
        exif.shorts(tiff::kPhotographicSensitivity, {static_cast<uint64_t>(iso)});
    add_rational(exif, tiff::kFocalLength, stored.focal_length, state.focal_length_mm);
}

// The tags every EXIF block of a JPEG has, whatever the file recorded.
void add_required(Directories& block, bool rgb_coded) {
    block.ifd0.rationals(tiff::kXResolution, Type::rational, {{72, 1}});
    block.ifd0.rationals(tiff::kYResolution, Type::rational, {{72, 1}});
    block.ifd0.shorts(tiff::kResolutionUnit, {2});    // inches
    block.ifd0.shorts(tiff::kYCbCrPositioning, {1});  // chroma samples centred
    add_undefined(block.exif, tiff::kExifVersion, "0232");
    // YCbCr, or RGB for outputs coded as RGB.
    add_undefined(block.exif, tiff::kComponentsConfiguration, rgb_coded ? "\4\5\6\0" : "\1\2\3\0");
    add_undefined(block.exif, tiff::kFlashpixVersion, "0100");
    block.exif.shorts(tiff::kColorSpace, {1});  // sRGB
    // The pixel size, set for each output.
    block.exif.longs(tiff::kPixelXDimension, {0});
    block.exif.longs(tiff::kPixelYDimension, {0});
}

bool has_gps_tag(const DecodeState& state, unsigned tag) {
    return state.stored.gps_tags >> tag & 1;
}

// A rational with a zero denominator says nothing: such a tag is left out.
void add_gps_rationals(Directory& gps, const DecodeState& state, uint16_t tag,
                       const uint32_t* words, uint32_t count) {
    if (!has_gps_tag(state, tag)) return;
    std::vector<std::pair<uint32_t, uint32_t>> values;
    for (uint32_t i = 0; i < count; i++) {
        if (!words[2 * i + 1]) return;
        values.emplace_back(words[2 * i], words[2 * i + 1]);
    }
    gps.rationals(tag, Type::rational, values);
}

void add_gps_text(Directory& gps, const DecodeState& state, uint16_t tag, const char* text,
                  size_t capacity) {
    if (has_gps_tag(state, tag)) add_text(gps, tag, text, capacity);
}

// The file's own text where it has one, else the name identification gave.
const char* stored_or(const char* stored, const char* normalised) {
    return stored[0] ? stored : normalised;
}

}  // namespace

// As identification kept them: latitude, longitude, time stamp and altitude as their
// rational words, references as letters, map datum and date stamp as text.
void add_gps_tags(Directory& out, const DecodeState& state) {
    const uint32_t* gps = state.gps_data;
    if (!(state.stored.gps_tags & ~1u)) return;
    const uint8_t version[4] = {2, 2, 0, 0};
    out.bytes(tiff::kGpsVersionId, Type::byte, version, 4);
    const char latitude_ref[2] = {static_cast<char>(gps[29]), 0};
    const char longitude_ref[2] = {static_cast<char>(gps[30]), 0};
    add_gps_text(out, state, tiff::kGpsLatitudeRef, latitude_ref, sizeof latitude_ref);
    add_gps_rationals(out, state, tiff::kGpsLatitude, gps, 3);
    add_gps_text(out, state, tiff::kGpsLongitudeRef, longitude_ref, sizeof longitude_ref);
    add_gps_rationals(out, state, tiff::kGpsLongitude, gps + 6, 3);
    const uint8_t altitude_ref = static_cast<uint8_t>(gps[31]);
    if (has_gps_tag(state, tiff::kGpsAltitudeRef))
        out.bytes(tiff::kGpsAltitudeRef, Type::byte, &altitude_ref, 1);
    add_gps_rationals(out, state, tiff::kGpsAltitude, gps + 18, 1);
    add_gps_rationals(out, state, tiff::kGpsTimeStamp, gps + 12, 3);
    char text[13] = {};
    std::memcpy(text, gps + 20, 12);
    add_gps_text(out, state, tiff::kGpsMapDatum, text, 12);
    std::memcpy(text, gps + 23, 12);
    add_gps_text(out, state, tiff::kGpsDateStamp, text, 12);
}

unsigned exif_orientation(const DecodeState& state) {
    static constexpr unsigned kByFlip[8] = {1, 2, 4, 3, 5, 8, 6, 7};
    return state.orientation >= 0 && state.orientation < 8 ? kByFlip[state.orientation] : 1;
}

std::vector<uint8_t> photo_exif(const DecodeState& state, unsigned orientation, bool rgb_coded) {
    Directories block;
    Directory& ifd0 = block.ifd0;
    add_text(ifd0, tiff::kImageDescription, state.image_description,
             sizeof state.image_description);
    add_text(ifd0, tiff::kMake, stored_or(state.stored.make, state.camera_make), kTextSize);
    add_text(ifd0, tiff::kModel, stored_or(state.stored.model, state.camera_model), kTextSize);
    ifd0.shorts(tiff::kOrientation, {orientation});
    add_text(ifd0, tiff::kSoftware, kSoftwareName, std::strlen(kSoftwareName) + 1);
    add_date(ifd0, tiff::kDateTime, state.stored.date_time, state);
    add_text(ifd0, tiff::kArtist, state.artist, sizeof state.artist);
    add_date(block.exif, tiff::kDateTimeOriginal, state.stored.date_original, state);
    add_required(block, rgb_coded);
    add_exposure(block.exif, state);
    add_gps_tags(block.gps, state);
    ifd0.link(tiff::kExifPointer, &block.exif);
    if (!block.gps.empty()) ifd0.link(tiff::kGpsPointer, &block.gps);
    std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
    std::vector<uint8_t> structure = tiff::write_structure(ifd0, tiff::ByteOrder{true});
    payload.insert(payload.end(), structure.begin(), structure.end());
    return payload;
}

}  // namespace pelraw
