/*
 * Holds the tags this project knows in each directory, with each tag's allowed types as a bit mask
 * and its fixed count, along with each type's byte size. tag_accepts looks up a tag's rule and
 * checks a proposed type and count against it. Directory's adders call tag_accepts, so a tag
 * missing from kRules can never be stored.
 */
#include "engine/tiff/tags.h"

#include <iterator>

namespace pelraw::tiff {

namespace {

// One bit per type number. Types 1 to 13 fit in 16 bits, and short_ (3) gives 0x0008.
constexpr uint16_t bit(Type type) {
    return static_cast<uint16_t>(1u << static_cast<unsigned>(type));
}

// Pointer tags accept LONG or IFD, while link always stores LONG.
constexpr uint16_t kByte = bit(Type::byte), kAscii = bit(Type::ascii), kShort = bit(Type::short_),
                   kLong = bit(Type::long_), kRational = bit(Type::rational),
                   kUndefined = bit(Type::undefined), kSRational = bit(Type::srational),
                   kPointer = kLong | bit(Type::ifd);

// Texts the standards give a length (dates, 20) are not held to it: a file's own text is
// kept as the file wrote it.
constexpr TagRule kRules[] = {
    {Ifd::image, kNewSubfileType, kLong, 1},
    {Ifd::image, kImageWidth, kShort | kLong, 1},
    {Ifd::image, kImageLength, kShort | kLong, 1},
    {Ifd::image, kBitsPerSample, kShort, 0},
    {Ifd::image, kCompression, kShort, 1},
    {Ifd::image, kPhotometricInterpretation, kShort, 1},
    {Ifd::image, kImageDescription, kAscii, 0},
    {Ifd::image, kMake, kAscii, 0},
    {Ifd::image, kModel, kAscii, 0},
    {Ifd::image, kStripOffsets, kShort | kLong, 0},
    {Ifd::image, kOrientation, kShort, 1},
    {Ifd::image, kSamplesPerPixel, kShort, 1},
    {Ifd::image, kRowsPerStrip, kShort | kLong, 1},
    {Ifd::image, kStripByteCounts, kShort | kLong, 0},
    {Ifd::image, kXResolution, kRational, 1},
    {Ifd::image, kYResolution, kRational, 1},
    {Ifd::image, kPlanarConfiguration, kShort, 1},
    {Ifd::image, kResolutionUnit, kShort, 1},
    {Ifd::image, kSoftware, kAscii, 0},
    {Ifd::image, kDateTime, kAscii, 0},
    {Ifd::image, kArtist, kAscii, 0},
    {Ifd::image, kThumbnailOffset, kLong, 1},
    {Ifd::image, kThumbnailLength, kLong, 1},
    {Ifd::image, kYCbCrPositioning, kShort, 1},
    {Ifd::image, kCopyright, kAscii, 0},
    {Ifd::image, kExifPointer, kPointer, 1},
    {Ifd::image, kIccProfile, kUndefined, 0},
    {Ifd::image, kGpsPointer, kPointer, 1},

    {Ifd::exif, kExposureTime, kRational, 1},
    {Ifd::exif, kFNumber, kRational, 1},
    {Ifd::exif, kExposureProgram, kShort, 1},
    {Ifd::exif, kPhotographicSensitivity, kShort, 0},
    {Ifd::exif, kExifVersion, kUndefined, 4},
    {Ifd::exif, kDateTimeOriginal, kAscii, 0},
    {Ifd::exif, kDateTimeDigitized, kAscii, 0},
    {Ifd::exif, kComponentsConfiguration, kUndefined, 4},
    {Ifd::exif, kShutterSpeedValue, kSRational, 1},
    {Ifd::exif, kApertureValue, kRational, 1},
    {Ifd::exif, kBrightnessValue, kSRational, 1},
    {Ifd::exif, kExposureBiasValue, kSRational, 1},
    {Ifd::exif, kMaxApertureValue, kRational, 1},
    {Ifd::exif, kSubjectDistance, kRational, 1},
    {Ifd::exif, kMeteringMode, kShort, 1},
    {Ifd::exif, kLightSource, kShort, 1},
    {Ifd::exif, kFlash, kShort, 1},
    {Ifd::exif, kFocalLength, kRational, 1},
    {Ifd::exif, kSubSecTime, kAscii, 0},
    {Ifd::exif, kSubSecTimeOriginal, kAscii, 0},
    {Ifd::exif, kSubSecTimeDigitized, kAscii, 0},
    {Ifd::exif, kFlashpixVersion, kUndefined, 4},
    {Ifd::exif, kColorSpace, kShort, 1},
    {Ifd::exif, kPixelXDimension, kShort | kLong, 1},
    {Ifd::exif, kPixelYDimension, kShort | kLong, 1},
    {Ifd::exif, kInteropPointer, kPointer, 1},
    {Ifd::exif, kExposureMode, kShort, 1},
    {Ifd::exif, kWhiteBalance, kShort, 1},
    {Ifd::exif, kDigitalZoomRatio, kRational, 1},
    {Ifd::exif, kFocalLengthIn35mmFilm, kShort, 1},
    {Ifd::exif, kSceneCaptureType, kShort, 1},
    {Ifd::exif, kContrast, kShort, 1},
    {Ifd::exif, kSaturation, kShort, 1},
    {Ifd::exif, kSharpness, kShort, 1},
    {Ifd::exif, kBodySerialNumber, kAscii, 0},
    {Ifd::exif, kLensMake, kAscii, 0},
    {Ifd::exif, kLensModel, kAscii, 0},

    {Ifd::gps, kGpsVersionId, kByte, 4},
    {Ifd::gps, kGpsLatitudeRef, kAscii, 2},
    {Ifd::gps, kGpsLatitude, kRational, 3},
    {Ifd::gps, kGpsLongitudeRef, kAscii, 2},
    {Ifd::gps, kGpsLongitude, kRational, 3},
    {Ifd::gps, kGpsAltitudeRef, kByte, 1},
    {Ifd::gps, kGpsAltitude, kRational, 1},
    {Ifd::gps, kGpsTimeStamp, kRational, 3},
    {Ifd::gps, kGpsSatellites, kAscii, 0},
    {Ifd::gps, kGpsStatus, kAscii, 2},
    {Ifd::gps, kGpsMeasureMode, kAscii, 2},
    {Ifd::gps, kGpsDop, kRational, 1},
    {Ifd::gps, kGpsSpeedRef, kAscii, 2},
    {Ifd::gps, kGpsSpeed, kRational, 1},
    {Ifd::gps, kGpsImgDirectionRef, kAscii, 2},
    {Ifd::gps, kGpsImgDirection, kRational, 1},
    {Ifd::gps, kGpsMapDatum, kAscii, 0},
    {Ifd::gps, kGpsDateStamp, kAscii, 11},

    {Ifd::interop, kInteropIndex, kAscii, 4},
};

// Bytes per value of the types 1..13.
constexpr uint8_t kTypeSizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};

}  // namespace

// Index 0 and any number past the table give 0. Type 5 (RATIONAL) gives 8, and type 14 gives 0.
size_t type_size(unsigned type) { return type < std::size(kTypeSizes) ? kTypeSizes[type] : 0; }

// A rational is stored as two units, so each unit is 4 bytes. For every other type the unit is the
// whole value, so SHORT is 2. An unknown type gives 0, which makes value_bytes produce nothing.
size_t unit_size(Type type) {
    return type == Type::rational || type == Type::srational
               ? 4
               : type_size(static_cast<unsigned>(type));
}

// A linear scan that returns the first match. The directory is part of the key because the same
// number means different tags in different directories, such as GPS tag 1 and interop tag 1.
const TagRule* tag_rule(Ifd ifd, uint16_t tag) {
    for (const TagRule& rule : kRules)
        if (rule.ifd == ifd && rule.tag == tag) return &rule;
    return nullptr;
}

// A count of 0 is always refused. A rule count of 0 accepts any positive count, and any other rule
// count must match exactly. kGpsLatitude takes RATIONAL with count 3 only, while kMake takes ASCII
// of any length, for example 6 for a five-letter name and its NUL. An unknown tag is refused.
bool tag_accepts(Ifd ifd, uint16_t tag, Type type, uint32_t count) {
    const TagRule* rule = tag_rule(ifd, tag);
    if (!rule || !count || !(rule->types & bit(type))) return false;
    return !rule->count || rule->count == count;
}

}  // namespace pelraw::tiff
