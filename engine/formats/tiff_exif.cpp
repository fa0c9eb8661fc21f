/*
 * Builds an EXIF APP1 payload from tags libtiff has already parsed. A fixed list of tags is copied
 * from the current directory, and then from the EXIF and GPS sub-directories reached through their
 * pointer tags. libtiff's in-memory values (floating point for rationals, arrays of 1-, 2- or
 * 4-byte integers) are turned back into integer units for tiff::Directory. When only layout tags
 * turn up, nothing is built. Otherwise the orientation becomes 1, a version and the output's pixel
 * size are added, and the directories are linked and written in the file's byte order. Each
 * sub-directory read is followed by a return to directory 0.
 */
#include "engine/formats/tiff_exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>

#include "engine/jpeg/metadata.h"
#include "engine/tiff/directory.h"

namespace pelraw {

namespace {

using tiff::Directory;
using tiff::Type;

// Longer texts and lists are not a photo's description: left out.
constexpr size_t kMaxText = 4096;
// A list longer than this is dropped whole, not cut short.
constexpr uint32_t kMaxValues = 16;

// The tags that travel, per directory; their types are libtiff's, checked by the builder.
constexpr uint16_t kImageTags[] = {
    tiff::kImageDescription, tiff::kMake,           tiff::kModel,    tiff::kXResolution,
    tiff::kYResolution,      tiff::kResolutionUnit, tiff::kSoftware, tiff::kDateTime,
    tiff::kArtist,           tiff::kCopyright,
};
// How the pixels are shown or printed: these alone make no EXIF block.
constexpr uint16_t kLayoutTags[] = {tiff::kOrientation, tiff::kResolutionUnit, tiff::kXResolution,
                                    tiff::kYResolution};

// Read from the EXIF sub-directory only, after TIFFReadEXIFDirectory.
constexpr uint16_t kExifTags[] = {
    tiff::kExposureTime,       tiff::kFNumber,
    tiff::kExposureProgram,    tiff::kPhotographicSensitivity,
    tiff::kExifVersion,        tiff::kDateTimeOriginal,
    tiff::kDateTimeDigitized,  tiff::kShutterSpeedValue,
    tiff::kApertureValue,      tiff::kBrightnessValue,
    tiff::kExposureBiasValue,  tiff::kMaxApertureValue,
    tiff::kSubjectDistance,    tiff::kMeteringMode,
    tiff::kLightSource,        tiff::kFlash,
    tiff::kFocalLength,        tiff::kSubSecTime,
    tiff::kSubSecTimeOriginal, tiff::kSubSecTimeDigitized,
    tiff::kFlashpixVersion,    tiff::kColorSpace,
    tiff::kExposureMode,       tiff::kWhiteBalance,
    tiff::kDigitalZoomRatio,   tiff::kFocalLengthIn35mmFilm,
    tiff::kSceneCaptureType,   tiff::kContrast,
    tiff::kSaturation,         tiff::kSharpness,
    tiff::kBodySerialNumber,   tiff::kLensMake,
    tiff::kLensModel,
};

// Read from the GPS sub-directory only, after TIFFReadGPSDirectory.
constexpr uint16_t kGpsTags[] = {
    tiff::kGpsVersionId,  tiff::kGpsLatitudeRef, tiff::kGpsLatitude,        tiff::kGpsLongitudeRef,
    tiff::kGpsLongitude,  tiff::kGpsAltitudeRef, tiff::kGpsAltitude,        tiff::kGpsTimeStamp,
    tiff::kGpsSatellites, tiff::kGpsStatus,      tiff::kGpsMeasureMode,     tiff::kGpsDop,
    tiff::kGpsSpeedRef,   tiff::kGpsSpeed,       tiff::kGpsImgDirectionRef, tiff::kGpsImgDirection,
    tiff::kGpsMapDatum,   tiff::kGpsDateStamp,
};

// libtiff hands rationals over as floating point: back to the fraction a camera writes, 1/N
// for a short exposure, else the fewest decimal places that give the value again.
void add_fraction(std::vector<uint64_t>& units, double value, bool is_signed) {
    const double size = std::fabs(value);
    uint64_t numerator = 0, denominator = 1;
    // Non-finite values, or values past the signed 32-bit range, become 0/0.
    if (!std::isfinite(size) || size >= 2147483647.0) {
        denominator = 0;  // unknown
    } else if (size > 0 && size < 1 && std::fabs(1 / std::round(1 / size) - size) <= size * 1e-6) {
        numerator = 1;
        denominator = static_cast<uint64_t>(std::round(1 / size));
    } else {
        // Tries denominators 1, 10, 100, and so on. Example: 2.8 as 3/1 is off by 0.2, but 28/10
        // is exact. The bound keeps the numerator below 2^31, and the denominator goes no higher
        // than 1000000.
        for (denominator = 1; denominator < 1000000 && size * denominator < 2147483647.0 / 10;
             denominator *= 10)
            if (std::fabs(std::round(size * denominator) / denominator - size) <= size * 1e-6)
                break;
        numerator = static_cast<uint64_t>(std::round(size * denominator));
    }
    // A negative signed value keeps its numerator as 32-bit two's complement: -1/3 is stored as
    // 4294967295/3.
    if (is_signed && value < 0) numerator = static_cast<uint32_t>(-static_cast<int64_t>(numerator));
    units.push_back(numerator);
    units.push_back(denominator);
}

// Values libtiff gives as an array of `count` items of `size` bytes.
std::vector<uint64_t> units_of(const void* values, uint32_t count, Type type, int size) {
    // Each integer item becomes one unit and each rational two (numerator, denominator). A
    // rational of size 4 is read as a float, any other size as a double.
    std::vector<uint64_t> units;
    for (uint32_t i = 0; i < count; i++) {
        const uint8_t* at = static_cast<const uint8_t*>(values) + size_t(i) * size;
        if (type == Type::rational || type == Type::srational) {
            double value;
            if (size == 4) {
                float f;
                std::memcpy(&f, at, 4);
                value = f;
            } else {
                std::memcpy(&value, at, 8);
            }
            add_fraction(units, value, type == Type::srational);
        } else if (size == 1) {
            units.push_back(*at);
        } else if (size == 2) {
            uint16_t v;
            std::memcpy(&v, at, 2);
            units.push_back(v);
        } else {
            uint32_t v;
            std::memcpy(&v, at, 4);
            units.push_back(v);
        }
    }
    return units;
}

// One field of libtiff's current directory into `out`, in the type libtiff knows it by.
void copy_field(TIFF* file, uint16_t tag, Directory& out) {
    // A tag libtiff does not know yields nothing.
    const TIFFField* field = TIFFFindField(file, tag, TIFF_ANY);
    if (!field) return;
    const auto type = static_cast<Type>(TIFFFieldDataType(field));
    const int size = TIFFFieldSetGetSize(field);
    const int read_count = TIFFFieldReadCount(field);
    if (type == Type::ascii) {
        // A text of a fixed count may come without its NUL.
        const size_t most = read_count > 0 ? static_cast<size_t>(read_count) : kMaxText + 1;
        char* text = nullptr;
        if (TIFFGetField(file, tag, &text) == 1 && text) {
            const std::string_view view(text, strnlen(text, most));
            if (!view.empty() && view.size() <= kMaxText) out.text(tag, view);
        }
        return;
    }
    // Only these item sizes are copied; others are skipped.
    if (size != 1 && size != 2 && size != 4 && size != 8) return;
    if (TIFFFieldPassCount(field)) {
        // Only fields passed with a 16-bit count are taken, since `count` is read as uint16_t.
        if (TIFFFieldSetGetCountSize(field) != 2) return;
        uint16_t count = 0;
        void* values = nullptr;
        if (TIFFGetField(file, tag, &count, &values) == 1 && values && count && count <= kMaxValues)
            out.add(tag, type, count, units_of(values, count, type, size));
    } else if (read_count == 1) {
        // Eight bytes hold the largest single value libtiff writes, a double.
        uint8_t value[8] = {};
        if (TIFFGetField(file, tag, value) == 1)
            out.add(tag, type, 1, units_of(value, 1, type, size));
    } else if (read_count >= 1 && static_cast<uint32_t>(read_count) <= kMaxValues) {
        void* values = nullptr;
        if (TIFFGetField(file, tag, &values) == 1 && values)
            out.add(tag, type, read_count, units_of(values, read_count, type, size));
    }
}

template <size_t N>
void copy_fields(TIFF* file, const uint16_t (&tags)[N], Directory& out) {
    // Copied in list order; tags the directory lacks add nothing.
    for (uint16_t tag : tags) copy_field(file, tag, out);
}

// A sub-directory of the first one, read through libtiff's custom directories.
template <size_t N>
void copy_sub_directory(TIFF* file, ttag_t pointer, int (*read)(TIFF*, toff_t),
                        const uint16_t (&tags)[N], Directory& out) {
    // A missing or zero pointer leaves libtiff where it is. After a read, even a failed one,
    // libtiff returns to directory 0 so later lookups see the image directory again.
    toff_t offset = 0;
    if (TIFFGetField(file, pointer, &offset) != 1 || !offset) return;
    if (read(file, offset)) copy_fields(file, tags, out);
    TIFFSetDirectory(file, 0);
}

// True as soon as one entry is not a layout tag. Example: only XResolution, YResolution and
// ResolutionUnit gives false.
bool describes_photo(const Directory& ifd0) {
    for (const Directory::Entry& e : ifd0.entries())
        if (std::find(std::begin(kLayoutTags), std::end(kLayoutTags), e.tag) ==
            std::end(kLayoutTags))
            return true;
    return false;
}

}  // namespace

std::vector<uint8_t> exif_of_tiff_tags(TIFF* file, int width, int height) {
    Directory ifd0(tiff::Ifd::image), exif(tiff::Ifd::exif), gps(tiff::Ifd::gps);
    copy_fields(file, kImageTags, ifd0);
    copy_sub_directory(file, TIFFTAG_EXIFIFD, TIFFReadEXIFDirectory, kExifTags, exif);
    copy_sub_directory(file, TIFFTAG_GPSIFD, TIFFReadGPSDirectory, kGpsTags, gps);
    // No photo tags, and empty EXIF and GPS directories: no block at all.
    if (!describes_photo(ifd0) && exif.empty() && gps.empty()) return {};
    uint16_t orientation = 0;
    // Any nonzero orientation in the image directory becomes 1, matching the upright pixels.
    if (TIFFGetField(file, TIFFTAG_ORIENTATION, &orientation) == 1 && orientation)
        ifd0.shorts(tiff::kOrientation, {1});  // the decoder turned the pixels
    // A fixed version is added only when the file gave none.
    if (!exif.has(tiff::kExifVersion)) {
        const uint8_t version[4] = {'0', '2', '3', '2'};
        exif.bytes(tiff::kExifVersion, Type::undefined, version, 4);
    }
    // Set from the caller's width and height, which match the pixels as output.
    exif.longs(tiff::kPixelXDimension, {static_cast<uint64_t>(width)});
    exif.longs(tiff::kPixelYDimension, {static_cast<uint64_t>(height)});
    // The EXIF directory is always linked, since it now holds at least the version and the sizes.
    // GPS is linked only when it has entries.
    ifd0.link(tiff::kExifPointer, &exif);
    if (!gps.empty()) ifd0.link(tiff::kGpsPointer, &gps);
    const std::vector<uint8_t> structure =
        tiff::write_structure(ifd0, tiff::ByteOrder{!TIFFIsBigEndian(file)});
    return exif_payload_of_tiff(structure.data(), structure.size());
}

}  // namespace pelraw
