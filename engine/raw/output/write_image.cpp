// Writes the processed image buffer as binary PGM/PPM, PAM or baseline TIFF.
#include "engine/raw/output/write_image.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <memory>

#include "engine/base/version.h"
#include "engine/raw/io/allocate.h"
#include "engine/raw/state/sites.h"
#include "engine/base/thread_pool.h"

namespace pelraw {

namespace {

// Positions inside the header block.
constexpr int kIfd0Count = 10, kExifCount = 294, kGpsCount = 346;
constexpr int kBitsPerSample = 468, kRationals = 476, kGpsData = 516;
constexpr int kDescription = 620, kMake = 1132, kModel = 1196, kSoftware = 1260, kDate = 1292,
              kArtist = 1312;
constexpr int kHistogramBins = 0x2000;
constexpr char kOrientationDigits[] = "12435867";

void put16(TiffHeaderBlock& block, int at, unsigned value) {
    block.bytes[at] = static_cast<uint8_t>(value);
    block.bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void put32(TiffHeaderBlock& block, int at, uint32_t value) {
    for (int i = 0; i < 4; i++) block.bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A text entry counts its own characters and one NUL, as readers expect; the rest of its
// field in the zeroed block is left unreferenced. A text that would fill the field loses its
// last character to the NUL. Up to three characters sit in the entry itself.
void add_text_entry(TiffHeaderBlock& block, int tag, int at, const char* text, size_t size) {
    const size_t length = strnlen(text, size - 1);
    uint32_t value = static_cast<uint32_t>(at);
    if (length < 4) {
        value = 0;
        for (size_t i = 0; i < length; i++)
            value |= static_cast<uint32_t>(static_cast<uint8_t>(text[i])) << (8 * i);
    } else {
        std::memcpy(block.bytes + at, text, length);
    }
    add_tiff_entry(block, kIfd0Count, tag, 2, static_cast<int>(length + 1), value);
}

void put_rational(TiffHeaderBlock& block, int index, double value) {
    double scaled = value * 1000000;
    // Out-of-range values (crafted metadata) are written as 0 rather than converted wildly.
    put32(
        block, kRationals + 8 * index,
        std::fabs(scaled) < 2147483647.0 ? static_cast<uint32_t>(static_cast<int32_t>(scaled)) : 0);
    put32(block, kRationals + 8 * index + 4, 1000000);
}

uint32_t profile_length(DecodeState& state) {
    const uint8_t* p = state.output_icc_profile.get();
    return p ? static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3] : 0;
}

void add_gps_directory(DecodeState& state, TiffHeaderBlock& block) {
    add_tiff_entry(block, kGpsCount, 0, 1, 4, 0x202);
    add_tiff_entry(block, kGpsCount, 1, 2, 2, state.gps_data[29]);
    add_tiff_entry(block, kGpsCount, 2, 5, 3, kGpsData);
    add_tiff_entry(block, kGpsCount, 3, 2, 2, state.gps_data[30]);
    add_tiff_entry(block, kGpsCount, 4, 5, 3, kGpsData + 24);
    add_tiff_entry(block, kGpsCount, 5, 1, 1, state.gps_data[31]);
    add_tiff_entry(block, kGpsCount, 6, 5, 1, kGpsData + 72);
    add_tiff_entry(block, kGpsCount, 7, 5, 3, kGpsData + 48);
    add_tiff_entry(block, kGpsCount, 18, 2, 12, kGpsData + 80);
    add_tiff_entry(block, kGpsCount, 29, 2, 12, kGpsData + 92);
    for (int i = 0; i < 26; i++) put32(block, kGpsData + 4 * i, state.gps_data[i]);
}

void add_date_entry(DecodeState& state, TiffHeaderBlock& block) {
    char text[64] = {};
    exif_date_text(state.capture_time, text, sizeof text);
    add_text_entry(block, 306, kDate, text, 20);
}

}  // namespace

bool exif_date_text(int64_t seconds, char* text, size_t size) {
    time_t when = static_cast<time_t>(seconds);
    std::tm broken{};
    if (!gmtime_r(&when, &broken)) return false;
    std::snprintf(text, size, "%04d:%02d:%02d %02d:%02d:%02d", broken.tm_year + 1900,
                  broken.tm_mon + 1, broken.tm_mday, broken.tm_hour, broken.tm_min, broken.tm_sec);
    return true;
}

void add_tiff_entry(TiffHeaderBlock& block, int count_field, int tag, int type, int count,
                    uint32_t value) {
    unsigned entries = block.bytes[count_field] | block.bytes[count_field + 1] << 8;
    int at = count_field + 2 + 12 * static_cast<int>(entries);
    put16(block, count_field, entries + 1);
    put16(block, at, static_cast<unsigned>(tag));
    put16(block, at + 2, static_cast<unsigned>(type));
    put32(block, at + 4, static_cast<uint32_t>(count));
    // Short values packed into the field read the same as the little-endian word.
    put32(block, at + 8, value);
}

void build_tiff_header(DecodeState& state, TiffHeaderBlock& block, int full) {
    std::memset(block.bytes, 0, sizeof block.bytes);
    block.bytes[0] = block.bytes[1] = 'I';
    put16(block, 2, 42);
    put32(block, 4, kIfd0Count);
    const uint32_t colours = static_cast<uint32_t>(state.color_count);
    if (full) {
        add_tiff_entry(block, kIfd0Count, 254, 4, 1, 0);
        add_tiff_entry(block, kIfd0Count, 256, 4, 1, state.image_width);
        add_tiff_entry(block, kIfd0Count, 257, 4, 1, state.image_height);
        add_tiff_entry(block, kIfd0Count, 258, 3, colours,
                       colours > 2 ? kBitsPerSample : static_cast<uint32_t>(state.output_bits));
        add_tiff_entry(block, kIfd0Count, 259, 3, 1, 1);
        add_tiff_entry(block, kIfd0Count, 262, 3, 1, colours < 2 ? 1 : 2);
    }
    add_text_entry(block, 270, kDescription, state.image_description, 512);
    add_text_entry(block, 271, kMake, state.camera_make, 64);
    add_text_entry(block, 272, kModel, state.camera_model, 64);
    if (full) {
        add_tiff_entry(block, kIfd0Count, 273, 4, 1, kTiffHeaderSize + profile_length(state));
        add_tiff_entry(block, kIfd0Count, 277, 3, 1, colours);
        add_tiff_entry(block, kIfd0Count, 278, 4, 1, state.image_height);
        add_tiff_entry(
            block, kIfd0Count, 279, 4, 1,
            static_cast<uint32_t>(uint64_t{state.image_height} * state.image_width * colours *
                                  static_cast<uint32_t>(state.output_bits) / 8));
    } else {
        int index = state.orientation >= 0 && state.orientation < 8 ? state.orientation : 0;
        add_tiff_entry(block, kIfd0Count, 274, 3, 1,
                       static_cast<uint32_t>(kOrientationDigits[index] - '0'));
    }
    add_tiff_entry(block, kIfd0Count, 282, 5, 1, kRationals);
    add_tiff_entry(block, kIfd0Count, 283, 5, 1, kRationals + 8);
    add_tiff_entry(block, kIfd0Count, 284, 3, 1, 1);
    add_tiff_entry(block, kIfd0Count, 296, 3, 1, 2);
    add_text_entry(block, 305, kSoftware, kSoftwareName, 32);
    add_date_entry(state, block);
    add_text_entry(block, 315, kArtist, state.artist, 64);
    add_tiff_entry(block, kIfd0Count, 34665, 4, 1, kExifCount);
    if (full && state.output_icc_profile)
        add_tiff_entry(block, kIfd0Count, 34675, 7, static_cast<int>(profile_length(state)),
                       kTiffHeaderSize);
    if (state.gps_data[1]) add_tiff_entry(block, kIfd0Count, 34853, 4, 1, kGpsCount);
    if (full)
        for (int c = 0; c < 4; c++)
            put16(block, kBitsPerSample + 2 * c, static_cast<unsigned>(state.output_bits));

    add_tiff_entry(block, kExifCount, 33434, 5, 1, kRationals + 16);
    add_tiff_entry(block, kExifCount, 33437, 5, 1, kRationals + 24);
    add_tiff_entry(block, kExifCount, 34855, 3, 1,
                   static_cast<uint32_t>(std::clamp(state.iso_speed, 0.0f, 65535.0f)));
    add_tiff_entry(block, kExifCount, 37386, 5, 1, kRationals + 32);
    if (state.gps_data[1]) add_gps_directory(state, block);

    put32(block, kRationals, 300), put32(block, kRationals + 4, 1);
    put32(block, kRationals + 8, 300), put32(block, kRationals + 12, 1);
    put_rational(block, 2, state.shutter_seconds);
    put_rational(block, 3, state.aperture);
    put_rational(block, 4, state.focal_length_mm);
}

void build_output_curve(DecodeState& state, uint8_t curve[0x10000]) {
    int64_t percentile =
        static_cast<int64_t>(state.image_width * static_cast<double>(state.image_height) * 0.01);
    if (state.rotated_sensor_width) percentile /= 2;
    if (state.keep_brightness || (state.highlight_mode != 0 && state.highlight_mode != 2))
        percentile = -1;
    int white = 0;
    for (int c = 0; c < std::min(state.color_count, 4); c++) {
        int64_t total = 0;
        int v = kHistogramBins - 1;
        for (; v > 32; v--)
            if ((total += state.channel_histogram[c][v]) > percentile) break;
        white = std::max(white, v);
    }
    const double divisor = (8 / static_cast<double>(state.brightness)) * white;
    for (int i = 0; i < 0x10000; i++) {
        double r = i / divisor;
        double g = r;
        if (state.apply_gamma) g = r <= 0.018 ? 4.5 * r : 1.099 * std::pow(r, 0.45) - 0.099;
        double value = 256 * g;
        curve[i] = value >= 255 ? 255 : value > 0 ? static_cast<uint8_t>(value) : 0;
    }
}

OutputShape shape_output(DecodeState& state) {
    state.buffer_height = state.image_height;
    state.buffer_width = state.image_width;
    if (state.orientation & 4) std::swap(state.image_height, state.image_width);
    OutputShape shape;
    shape.width = state.image_width;
    shape.height = state.image_height;
    shape.colours = std::clamp(state.color_count, 1, 4);
    shape.bytes_per_sample = state.output_bits / 8;
    shape.row_bytes = static_cast<size_t>(shape.width) * shape.colours * shape.bytes_per_sample;
    return shape;
}

void make_output_rows(DecodeState& state, const OutputShape& shape, bool big_endian_samples,
                      const OutputRowsSink& take) {
    std::unique_ptr<uint8_t[]> curve;
    if (shape.bytes_per_sample == 1) {
        curve = allocate_zeroed<uint8_t>(state, 0x10000, "write_ppm_tiff()");
        if (state.fitted_tone_curve.size() == 0x10000)
            std::memcpy(curve.get(), state.fitted_tone_curve.data(), 0x10000);
        else
            build_output_curve(state, curve.get());
    }
    const int width = shape.width, height = shape.height, colours = shape.colours;
    if (!width || !height) return;
    // Rows are converted a block at a time on every core, then handed out in order.
    const size_t row_bytes = shape.row_bytes;
    const int block_rows = static_cast<int>(std::clamp<size_t>((4u << 20) / row_bytes, 1, 256));
    auto block = allocate_zeroed<uint8_t>(state, row_bytes * block_rows, "write_ppm_tiff()");
    const ptrdiff_t column_step = output_index(state, 0, 1) - output_index(state, 0, 0);
    for (int top = 0; top < height; top += block_rows) {
        const int rows = std::min(block_rows, height - top);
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
        take(block.get(), rows);
    }
}

void write_ppm_tiff(DecodeState& state, std::FILE* out) {
    const OutputShape shape = shape_output(state);
    const unsigned maximum = (1u << state.output_bits) - 1;
    if (state.write_tiff) {
        TiffHeaderBlock block;
        build_tiff_header(state, block, 1);
        std::fwrite(block.bytes, 1, sizeof block.bytes, out);
        if (state.output_icc_profile)
            std::fwrite(state.output_icc_profile.get(), 1,
                        std::min<uint32_t>(profile_length(state), 1024), out);
    } else if (shape.colours <= 3) {
        std::fprintf(out, "P%d\n%d %d\n%u\n", shape.colours / 2 + 5, shape.width, shape.height,
                     maximum);
    } else {
        std::fprintf(out, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                     shape.width, shape.height, shape.colours, maximum, state.colour_letters);
    }
    // PGM, PPM and PAM store 16-bit samples most significant byte first, TIFF as its header.
    make_output_rows(state, shape, !state.write_tiff, [&](const uint8_t* rows, int count) {
        std::fwrite(rows, 1, count * shape.row_bytes, out);
    });
}

}  // namespace pelraw
