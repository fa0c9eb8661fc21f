// Writes the processed image buffer as binary PGM/PPM, PAM or baseline TIFF.
#include "engine/raw/output/write_image.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>

#include "engine/base/version.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/output/photo_exif.h"
#include "engine/raw/state/sites.h"
#include "engine/base/thread_pool.h"
#include "engine/tiff/directory.h"

namespace pelraw {

namespace {

using tiff::Directory;
using tiff::Type;

// Positions inside the header block.
constexpr int kIfd0Count = 10, kExifCount = 294;
// The four 16-bit bits-per-sample values take bytes 468 to 475. The five 8-byte rationals start
// right after them, at 476 + 8·index: index 0 is at 476 and index 4 is at 508.
constexpr int kBitsPerSample = 468, kRationals = 476;
constexpr int kDescription = 620, kMake = 1132, kModel = 1196, kSoftware = 1260, kDate = 1292,
              kArtist = 1312;
// Each channel's histogram has this many bins. build_output_curve scans them from the top bin
// downwards.
constexpr int kHistogramBins = 0x2000;
// state.orientation (0 to 7) indexes this table, and the digit found there is the EXIF orientation
// value written. For example, orientation 2 picks '4', so the tag holds 4.
constexpr char kOrientationDigits[] = "12435867";
constexpr tiff::ByteOrder kLittle{true};

// The GPS directory behind the fixed part (room for every kept tag), then its values, each
// in a place of its own whichever of them the file has.
constexpr int kGpsDirectory = kTiffHeaderSize, kGpsValues = kGpsDirectory + 2 + 12 * 10 + 4;
// Pins a GPS tag's value to a fixed offset in the block, so the layout is the same whichever GPS
// tags the file has.
struct ValuePlace {
    uint16_t tag;
    int at;
};
// The values follow one another: latitude, longitude and time stamp take 24 bytes each (three
// rationals), altitude takes 8 and the map datum 14. The date stamp ends the list.
constexpr ValuePlace kGpsPlaces[] = {
    {tiff::kGpsLatitude, kGpsValues},      {tiff::kGpsLongitude, kGpsValues + 24},
    {tiff::kGpsAltitude, kGpsValues + 48}, {tiff::kGpsTimeStamp, kGpsValues + 56},
    {tiff::kGpsMapDatum, kGpsValues + 80}, {tiff::kGpsDateStamp, kGpsValues + 94},
};
// The date stamp's 12 bytes must end exactly at the end of the block: 1502 + 94 + 12 = 1608 = 1376
// + 232.
static_assert(kGpsValues + 94 + 12 == kTiffHeaderSize + kTiffGpsSize);

// A text entry counts its own characters and one NUL, as readers expect; the rest of its
// field in the zeroed block is left unreferenced. A text that would fill the field loses its
// last character to the NUL. Up to three characters sit in the entry itself.
void add_text(Directory& d, uint16_t tag, int at, const char* text, size_t size) {
    // The text is cut at size − 1 characters, even when no NUL comes earlier. The date field has
    // size 20, so the 19-character "YYYY:MM:DD hh:mm:ss" fits whole.
    d.text(tag, std::string_view(text, strnlen(text, size - 1)));
    d.place_value(tag, static_cast<uint32_t>(at));
}

// Places one unsigned rational in the shared run at 476 + 8·index. Callers give each tag its own
// index, 0 to 4, so no two values overlap.
void add_rational(Directory& d, uint16_t tag, int index, uint32_t numerator, uint32_t denominator) {
    d.rationals(tag, Type::rational, {{numerator, denominator}});
    d.place_value(tag, static_cast<uint32_t>(kRationals + 8 * index));
}

// In millionths; out-of-range values (crafted metadata) are written as 0 rather than
// converted wildly.
void add_millionths(Directory& d, uint16_t tag, int index, double value) {
    // For example, a 1/250 s exposure becomes 4000 over 1000000. Anything of magnitude 2147483647
    // or more, after scaling, is written as 0.
    const double scaled = value * 1000000;
    add_rational(
        d, tag, index,
        std::fabs(scaled) < 2147483647.0 ? static_cast<uint32_t>(static_cast<int32_t>(scaled)) : 0,
        1000000);
}

// Reads the profile's first four bytes as a big-endian size, which is where an ICC header keeps
// its length. It returns 0 when there is no profile.
uint32_t profile_length(DecodeState& state) {
    const uint8_t* p = state.output_icc_profile.get();
    return p ? static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : 0;
}

// When exif_date_text fails, the zeroed buffer stays as it is, so the DateTime entry is an empty
// text.
void add_date(DecodeState& state, Directory& ifd0) {
    char text[64] = {};
    exif_date_text(state.capture_time, text, sizeof text);
    add_text(ifd0, tiff::kDateTime, kDate, text, 20);
}

// The image's own structure: size, samples, and one strip behind the header and profile.
void add_structure(DecodeState& state, Directory& ifd0, uint32_t header_size) {
    // With three or more colours, every sample gets `bits`. With one or two, only the first entry
    // does and the rest stay 0.
    const uint32_t colours = static_cast<uint32_t>(state.color_count);
    const auto bits = static_cast<uint64_t>(state.output_bits);
    ifd0.longs(tiff::kNewSubfileType, {0});
    ifd0.longs(tiff::kImageWidth, {static_cast<uint32_t>(state.image_width)});
    ifd0.longs(tiff::kImageLength, {static_cast<uint32_t>(state.image_height)});
    std::vector<uint64_t> bits_per_sample(colours, colours > 2 ? bits : 0);
    if (colours && colours <= 2) bits_per_sample[0] = bits;
    ifd0.shorts(tiff::kBitsPerSample, bits_per_sample);
    ifd0.place_value(tiff::kBitsPerSample, kBitsPerSample);
    ifd0.shorts(tiff::kCompression, {1});
    // PhotometricInterpretation 1 (BlackIsZero) is used for a single channel and 2 (RGB)
    // otherwise.
    ifd0.shorts(tiff::kPhotometricInterpretation, {colours < 2 ? 1u : 2u});
    // The pixels follow the header and then the whole profile, so the strip offset adds the length
    // the profile states.
    ifd0.longs(tiff::kStripOffsets, {header_size + profile_length(state)});
    ifd0.shorts(tiff::kSamplesPerPixel, {colours});
    ifd0.longs(tiff::kRowsPerStrip, {static_cast<uint32_t>(state.image_height)});
    // The strip byte count is width × height × colours × bits / 8. For example, 4000 × 3000 × 3 ×
    // 16 / 8 gives 72,000,000.
    ifd0.longs(tiff::kStripByteCounts,
               {static_cast<uint32_t>(uint64_t{state.image_height} * state.image_width * colours *
                                      static_cast<uint32_t>(state.output_bits) / 8)});
    // The ICC profile goes outside the directory, at header_size, which is where write_ppm_tiff
    // writes it.
    if (state.output_icc_profile)
        ifd0.external(tiff::kIccProfile, Type::undefined, profile_length(state), header_size);
}

}  // namespace

bool exif_date_text(int64_t seconds, char* text, size_t size) {
    time_t when = static_cast<time_t>(seconds);
    std::tm broken{};
    // gmtime_r converts to UTC. If it fails, nothing is written to `text`.
    if (!gmtime_r(&when, &broken)) return false;
    std::snprintf(text, size, "%04d:%02d:%02d %02d:%02d:%02d", broken.tm_year + 1900,
                  broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec);
    return true;
}

void build_tiff_header(DecodeState& state, TiffHeaderBlock& block, int full) {
    // The block is zeroed first, so fields that are not filled and the padding of the text fields
    // read as zeros.
    std::memset(block.bytes, 0, sizeof block.bytes);
    Directory ifd0(tiff::Ifd::image), exif(tiff::Ifd::exif), gps(tiff::Ifd::gps);
    add_gps_tags(gps, state);
    // Fixed places are given for every kept GPS tag, whether or not add_gps_tags added them.
    for (const ValuePlace& p : kGpsPlaces) gps.place_value(p.tag, static_cast<uint32_t>(p.at));
    // The GPS part's 232 bytes are counted only when the file has a position.
    block.size = gps.empty() ? kTiffHeaderSize : kTiffHeaderSize + kTiffGpsSize;
    if (full) {
        add_structure(state, ifd0, static_cast<uint32_t>(block.size));
    } else {
        // Out-of-range orientations fall back to index 0, which gives the value 1.
        int index = state.orientation >= 0 && state.orientation < 8 ? state.orientation : 0;
        ifd0.shorts(tiff::kOrientation, {static_cast<uint64_t>(kOrientationDigits[index] - '0')});
    }
    add_text(ifd0, tiff::kImageDescription, kDescription, state.image_description, 512);
    add_text(ifd0, tiff::kMake, kMake, state.camera_make, 64);
    add_text(ifd0, tiff::kModel, kModel, state.camera_model, 64);
    // 300 pixels per unit in both directions. ResolutionUnit 2 below makes that unit the inch.
    add_rational(ifd0, tiff::kXResolution, 0, 300, 1);
    add_rational(ifd0, tiff::kYResolution, 1, 300, 1);
    ifd0.shorts(tiff::kPlanarConfiguration, {1});
    ifd0.shorts(tiff::kResolutionUnit, {2});
    add_text(ifd0, tiff::kSoftware, kSoftware, kSoftwareName, 32);
    add_date(state, ifd0);
    add_text(ifd0, tiff::kArtist, kArtist, state.artist, 64);
    // The EXIF directory is always linked. GPS is linked only when it has tags, which matches
    // block.size.
    ifd0.link(tiff::kExifPointer, &exif);
    if (!gps.empty()) ifd0.link(tiff::kGpsPointer, &gps);

    add_millionths(exif, tiff::kExposureTime, 2, state.shutter_seconds);
    add_millionths(exif, tiff::kFNumber, 3, state.aperture);
    // The tag is a SHORT, so ISO is clamped to 0 to 65535. For example, 102400 becomes 65535.
    exif.shorts(tiff::kPhotographicSensitivity,
                {static_cast<uint64_t>(std::clamp(state.iso_speed, 0.0f, 65535.0f))});
    add_millionths(exif, tiff::kFocalLength, 4, state.focal_length_mm);

    // IFD 0 goes at 10, EXIF at 294 and GPS at kGpsDirectory (1376), inside the block's current
    // size.
    const bool placed = tiff::place_structure(
        ifd0, kLittle, {{&ifd0, kIfd0Count}, {&exif, kExifCount}, {&gps, kGpsDirectory}},
        block.bytes, static_cast<size_t>(block.size));
    assert(placed);  // the positions above are fixed
    (void)placed;
    // Four samples' bits whatever the count (unreferenced beyond it), as the block has always held.
    if (full)
        for (int c = 0; c < 4; c++)
            kLittle.put16(block.bytes + kBitsPerSample + 2 * c,
                          static_cast<unsigned>(state.output_bits));
}

void build_output_curve(DecodeState& state, uint8_t curve[0x10000]) {
    // The clip point is 1% of the pixels, halved when rotated_sensor_width is set.
    int64_t percentile =
        static_cast<int64_t>(state.image_width * static_cast<double>(state.image_height) * 0.01);
    if (state.rotated_sensor_width) percentile /= 2;
    // Setting -1 turns off automatic brightness. Any total is above -1 once the top bin is added,
    // so each channel stops at bin 8191.
    if (state.keep_brightness || (state.highlight_mode != 0 && state.highlight_mode != 2))
        percentile = -1;
    int white = 0;
    for (int c = 0; c < std::min(state.color_count, 4); c++) {
        int64_t total = 0;
        int v = kHistogramBins - 1;
        // Counts downwards from the top bin until more than `percentile` pixels lie above,
        // stopping no lower than bin 33. The brightest channel's stopping bin becomes `white`.
        for (; v > 32; v--)
            if ((total += state.channel_histogram[c][v]) > percentile) break;
        white = std::max(white, v);
    }
    // For example, with brightness 1 and white 4096, the divisor is 32768. Index 32768 then maps
    // to r = 1, and higher indexes saturate.
    const double divisor = (8 / static_cast<double>(state.brightness)) * white;
    for (int i = 0; i < 0x10000; i++) {
        double r = i / divisor;
        double g = r;
        // This is the Rec. 709 transfer curve: linear (4.5·r) below 0.018, a 0.45 power above.
        if (state.apply_gamma) g = r <= 0.018 ? 4.5 * r : 1.099 * std::pow(r, 0.45) - 0.099;
        double value = 256 * g;
        // Results of 255 or more clip to 255. Zero, negative and NaN results give 0.
        curve[i] = value >= 255 ? 255 : value > 0 ? static_cast<uint8_t>(value) : 0;
    }
}

OutputShape shape_output(DecodeState& state) {
    // The buffer's own sides are kept before the swap. A second call would swap the sides back and
    // overwrite these with the swapped values.
    state.buffer_height = state.image_height;
    state.buffer_width = state.image_width;
    // When bit 4 of orientation is set, the picture is transposed, so the written width and height
    // exchange.
    if (state.orientation & 4) std::swap(state.image_height, state.image_width);
    OutputShape shape;
    shape.width = state.image_width;
    shape.height = state.image_height;
    shape.colours = std::clamp(state.color_count, 1, 4);
    // 8-bit output gives 1 byte per sample and 16-bit output gives 2.
    shape.bytes_per_sample = state.output_bits / 8;
    shape.row_bytes = static_cast<size_t>(shape.width) * shape.colours * shape.bytes_per_sample;
    return shape;
}

void make_output_rows(DecodeState& state, const OutputShape& shape, bool big_endian_samples,
                      const OutputRowsSink& take) {
    std::unique_ptr<uint8_t[]> curve;
    if (shape.bytes_per_sample == 1) {
        curve = allocate_zeroed<uint8_t>(state, 0x10000, "write_ppm_tiff()");
        // A fitted curve is used only when it has exactly 65536 entries. Otherwise the histogram
        // curve is built.
        if (state.fitted_tone_curve.size() == 0x10000)
            std::memcpy(curve.get(), state.fitted_tone_curve.data(), 0x10000);
        else
            build_output_curve(state, curve.get());
    }
    const int width = shape.width, height = shape.height, colours = shape.colours;
    // Returning here also avoids dividing by a zero row_bytes below.
    if (!width || !height) return;
    // Rows are converted a block at a time on every core, then handed out in order.
    const size_t row_bytes = shape.row_bytes;
    // A block is about 4 MiB of rows, between 1 and 256 rows. For example, rows of 36000 bytes
    // (6000 × 3 × 2) give 116 rows.
    const int block_rows = static_cast<int>(std::clamp<size_t>((4u << 20) / row_bytes, 1, 256));
    auto block = allocate_zeroed<uint8_t>(state, row_bytes * block_rows, "write_ppm_tiff()");
    // The inner loop adds this step for each column, so output_index must change by the same
    // amount from column to column along any row.
    const ptrdiff_t column_step = output_index(state, 0, 1) - output_index(state, 0, 0);
    for (int top = 0; top < height; top += block_rows) {
        const int rows = std::min(block_rows, height - top);
        // Each task writes only its own rows of `block`, so tasks share no output bytes.
        parallel_for(0, rows, 8, [&](int first, int last) {
            for (int r = first; r < last; r++) {
                uint8_t* at = block.get() + r * row_bytes;
                ptrdiff_t index = output_index(state, top + r, 0);
                for (int c = 0; c < width; c++, index += column_step) {
                    const Pixel& pixel = state.image_buffer[index];
                    for (int i = 0; i < colours; i++) {
                        if (curve) {
                            *at++ = curve[pixel[i]];
                        } else if (big_endian_samples) {
                            *at++ = static_cast<uint8_t>(pixel[i] >> 8),
                            *at++ = static_cast<uint8_t>(pixel[i]);
                        } else {
                            *at++ = static_cast<uint8_t>(pixel[i]),
                            *at++ = static_cast<uint8_t>(pixel[i] >> 8);
                        }
                    }
                }
            }
        });
        // parallel_for has finished by now, so the block is complete. The next block reuses the
        // same buffer, so `take` must use the rows before it returns.
        take(block.get(), rows);
    }
}

void write_ppm_tiff(DecodeState& state, std::FILE* out) {
    const OutputShape shape = shape_output(state);
    // The maximum sample value is 255 for 8-bit output and 65535 for 16-bit.
    const unsigned maximum = (1u << state.output_bits) - 1;
    if (state.write_tiff) {
        TiffHeaderBlock block;
        build_tiff_header(state, block, 1);
        std::fwrite(block.bytes, 1, static_cast<size_t>(block.size), out);
        // At most 1024 bytes of the profile are written here.
        if (state.output_icc_profile)
            std::fwrite(state.output_icc_profile.get(), 1,
                        std::min<uint32_t>(profile_length(state), 1024), out);
    } else if (shape.colours <= 3) {
        // One colour gives P5 (1/2 + 5) and three colours give P6.
        std::fprintf(out, "P%d\n%d %d\n%u\n", shape.colours / 2 + 5, shape.width, shape.height,
                     maximum);
    } else {
        // Four colours need PAM, with colour_letters as the tuple type.
        std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                     shape.width, shape.height, shape.colours, maximum, state.colour_letters);
    }
    // PGM, PPM and PAM store 16-bit samples most significant byte first, TIFF as its header.
    make_output_rows(state, shape, !state.write_tiff, [&](const uint8_t* rows, int count) {
        std::fwrite(rows, 1, count * shape.row_bytes, out);
    });
}

}  // namespace pelraw
