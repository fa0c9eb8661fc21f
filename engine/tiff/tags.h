// TIFF field types, byte orders and the tags this project reads or writes, with the type and
// count the TIFF 6.0 and EXIF 2.3 standards give each.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelraw::tiff {

enum class Type : uint16_t {
    byte = 1,
    ascii = 2,
    short_ = 3,
    long_ = 4,
    rational = 5,
    sbyte = 6,
    undefined = 7,
    sshort = 8,
    slong = 9,
    srational = 10,
    float_ = 11,
    double_ = 12,
    ifd = 13,
};

// Bytes per value of a type; 0 for one unknown.
size_t type_size(unsigned type);
// Bytes of one stored unit: a rational is two words, each turned by the byte order.
size_t unit_size(Type type);

// The byte order of a TIFF structure: "II" little-endian, "MM" big-endian.
struct ByteOrder {
    bool little = true;

    unsigned get16(const uint8_t* at) const {
        return little ? at[0] | at[1] << 8 : at[0] << 8 | at[1];
    }
    uint32_t get32(const uint8_t* at) const {
        const uint32_t a = at[0], b = at[1], c = at[2], d = at[3];
        return little ? a | b << 8 | c << 16 | d << 24 : a << 24 | b << 16 | c << 8 | d;
    }
    // The low `size` bytes of `value`, in this order.
    void put(uint8_t* at, uint64_t value, size_t size) const {
        for (size_t i = 0; i < size; i++)
            at[little ? i : size - 1 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
    void put16(uint8_t* at, unsigned value) const { put(at, value, 2); }
    void put32(uint8_t* at, uint32_t value) const { put(at, value, 4); }
};

// Which directory a tag belongs to: the GPS tags reuse the numbers of image tags.
enum class Ifd { image, exif, gps, interop };

// IFD0 and IFD1: the image's structure and description.
constexpr uint16_t kNewSubfileType = 0x00FE, kImageWidth = 0x0100, kImageLength = 0x0101,
                   kBitsPerSample = 0x0102, kCompression = 0x0103,
                   kPhotometricInterpretation = 0x0106, kImageDescription = 0x010E, kMake = 0x010F,
                   kModel = 0x0110, kStripOffsets = 0x0111, kOrientation = 0x0112,
                   kSamplesPerPixel = 0x0115, kRowsPerStrip = 0x0116, kStripByteCounts = 0x0117,
                   kXResolution = 0x011A, kYResolution = 0x011B, kPlanarConfiguration = 0x011C,
                   kResolutionUnit = 0x0128, kSoftware = 0x0131, kDateTime = 0x0132,
                   kArtist = 0x013B, kThumbnailOffset = 0x0201, kThumbnailLength = 0x0202,
                   kYCbCrPositioning = 0x0213, kCopyright = 0x8298, kExifPointer = 0x8769,
                   kIccProfile = 0x8773, kGpsPointer = 0x8825;

// The EXIF directory.
constexpr uint16_t kExposureTime = 0x829A, kFNumber = 0x829D, kExposureProgram = 0x8822,
                   kPhotographicSensitivity = 0x8827, kExifVersion = 0x9000,
                   kDateTimeOriginal = 0x9003, kDateTimeDigitized = 0x9004,
                   kComponentsConfiguration = 0x9101, kShutterSpeedValue = 0x9201,
                   kApertureValue = 0x9202, kBrightnessValue = 0x9203, kExposureBiasValue = 0x9204,
                   kMaxApertureValue = 0x9205, kSubjectDistance = 0x9206, kMeteringMode = 0x9207,
                   kLightSource = 0x9208, kFlash = 0x9209, kFocalLength = 0x920A,
                   kSubSecTime = 0x9290, kSubSecTimeOriginal = 0x9291,
                   kSubSecTimeDigitized = 0x9292, kFlashpixVersion = 0xA000, kColorSpace = 0xA001,
                   kPixelXDimension = 0xA002, kPixelYDimension = 0xA003, kInteropPointer = 0xA005,
                   kExposureMode = 0xA402, kWhiteBalance = 0xA403, kDigitalZoomRatio = 0xA404,
                   kFocalLengthIn35mmFilm = 0xA405, kSceneCaptureType = 0xA406, kContrast = 0xA408,
                   kSaturation = 0xA409, kSharpness = 0xA40A, kBodySerialNumber = 0xA431,
                   kLensMake = 0xA433, kLensModel = 0xA434;

// The GPS directory.
constexpr uint16_t kGpsVersionId = 0, kGpsLatitudeRef = 1, kGpsLatitude = 2, kGpsLongitudeRef = 3,
                   kGpsLongitude = 4, kGpsAltitudeRef = 5, kGpsAltitude = 6, kGpsTimeStamp = 7,
                   kGpsSatellites = 8, kGpsStatus = 9, kGpsMeasureMode = 10, kGpsDop = 11,
                   kGpsSpeedRef = 12, kGpsSpeed = 13, kGpsImgDirectionRef = 16,
                   kGpsImgDirection = 17, kGpsMapDatum = 18, kGpsDateStamp = 29;

// The interoperability directory.
constexpr uint16_t kInteropIndex = 1;

// A tag's allowed types (a bit per type number) and its fixed count, 0 when any.
struct TagRule {
    Ifd ifd;
    uint16_t tag;
    uint16_t types;
    uint32_t count;
};

// The rule of a tag in a directory; null for a tag this project does not know.
const TagRule* tag_rule(Ifd ifd, uint16_t tag);
// Whether a tag of that directory may be stored with that type and count.
bool tag_accepts(Ifd ifd, uint16_t tag, Type type, uint32_t count);

}  // namespace pelraw::tiff
