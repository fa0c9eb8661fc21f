// Picture records and the area-averaging resampler.
#include "engine/image/picture.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace pelraw {

namespace {

// Pictures whose padded area reaches this many pixels are refused.
constexpr int64_t kMaxPaddedArea = 0x1FFFFFFF;
// Added to each side before the area test, so 1000 x 1000 is checked as 1128 x 1128 = 1272384
// pixels; the padding only enters the test and is never allocated.
constexpr int kPadding = 128;
// Plane 0 starts on a multiple of this many bytes; the block holds that many extra bytes so the
// skip to the boundary always fits.
constexpr int kAlignment = 16;
// Zeroed bytes after the planes and the spare bytes, inside the block but part of no row.
constexpr int kTailBytes = 32;

// How chroma is stored: yuv420 halves both chroma sides, yuv422 only the width, yuv444 neither;
// packed keeps all channels in plane 0.
enum class Layout { yuv420, yuv422, yuv444, packed };

struct FormatRow {
    int format;
    Layout layout;
    int pixel_bytes;  // packed formats only
};

// Named formats; the remaining even codes below 100 are planar 4:4:4 (see find_format).
constexpr FormatRow kFormats[] = {
    {2, Layout::yuv420, 0},   {10, Layout::yuv422, 0},  {12, Layout::yuv422, 0},
    {21, Layout::packed, 3},  {100, Layout::packed, 3}, {101, Layout::packed, 3},
    {11, Layout::packed, 2},  {13, Layout::packed, 2},  {103, Layout::packed, 2},
    {104, Layout::packed, 2}, {102, Layout::packed, 4}, {kFormatRgb16, Layout::packed, 6},
};

// The table is searched first, so 2 stays 4:2:0 and 10 and 12 stay 4:2:2. Any other even code from
// 4 to 98, kFormatYuv444 among them, falls to the shared 4:4:4 row. Odd codes below 100 that are
// not in the table give null.
const FormatRow* find_format(int format) {
    for (const FormatRow& row : kFormats)
        if (row.format == format) return &row;
    // Its format field is 0, not the code asked for; callers read only layout and pixel_bytes.
    static constexpr FormatRow kPlanar444{0, Layout::yuv444, 0};
    if (format >= 2 && format < 100 && format % 2 == 0) return &kPlanar444;
    return nullptr;
}

}  // namespace

int sample_bytes(int format) { return format == kFormatRgb16 ? 2 : 1; }

int packed_pixel_bytes(int format) {
    const FormatRow* row = find_format(format);
    return row && row->layout == Layout::packed ? row->pixel_bytes : 0;
}

bool is_planar_format(int format) {
    const FormatRow* row = find_format(format);
    return row && row->layout != Layout::packed;
}

int chroma_width(int format, int width) {
    const FormatRow* row = find_format(format);
    if (!row || row->layout == Layout::packed) return 0;
    // Subsampled sides round up, so an odd width of 7 gives 4 chroma columns, the last one
    // covering a single luma column.
    return row->layout == Layout::yuv444 ? width : (width + 1) / 2;
}

int chroma_height(int format, int height) {
    const FormatRow* row = find_format(format);
    if (!row || row->layout == Layout::packed) return 0;
    return row->layout == Layout::yuv420 ? (height + 1) / 2 : height;
}

// For kFormatYuv420 at 640 x 480 the planes take 307200 + 76800 + 76800 = 460800 bytes, which is
// returned. Size and format are checked before the record is touched, so those failures leave it
// as it was, while an allocation failure leaves it reset.
int64_t create_picture(Picture* picture, int format, int width, int height, int spare_bytes) {
    if (!picture) return kPictureNoRecord;
    if (width <= 0 || height <= 0 ||
        int64_t{width + kPadding} * (height + kPadding) >= kMaxPaddedArea)
        return kPictureBadSize;
    const FormatRow* row = find_format(format);
    if (!row) return kPictureUnknownFormat;
    *picture = Picture{};

    int64_t plane_bytes[3] = {};
    int strides[3] = {};
    if (row->layout == Layout::packed) {
        // Packed rows have no padding: a kFormatRgb row of 640 pixels has stride 1920.
        strides[0] = row->pixel_bytes * width;
        plane_bytes[0] = int64_t{strides[0]} * height;
    } else {
        // Planar planes lie back to back in one block, and each row is exactly its plane's width.
        strides[0] = width;
        strides[1] = strides[2] = chroma_width(format, width);
        plane_bytes[0] = int64_t{width} * height;
        plane_bytes[1] = plane_bytes[2] = int64_t{strides[1]} * chroma_height(format, height);
    }
    int64_t total = plane_bytes[0] + plane_bytes[1] + plane_bytes[2];
    // Negative spare_bytes count as none.
    int64_t block_bytes = total + std::max(spare_bytes, 0) + kTailBytes + kAlignment;

    // The trailing () zero-fills the block; nothrow turns an allocation failure into null instead
    // of an exception.
    std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[block_bytes]());
    if (!block) return kPictureOutOfMemory;
    uintptr_t address = reinterpret_cast<uintptr_t>(block.get());
    // Skips to the next 16-byte boundary: an address 9 past a boundary skips 7, and an aligned one
    // skips 0 because of the outer modulo.
    uint8_t* start = block.get() + (kAlignment - address % kAlignment) % kAlignment;

    picture->plane[0] = start;
    if (row->layout != Layout::packed) {
        picture->plane[1] = start + plane_bytes[0];
        picture->plane[2] = picture->plane[1] + plane_bytes[1];
    }
    std::copy(strides, strides + 3, picture->stride);
    picture->width = width;
    picture->height = height;
    picture->picture_format = format;
    // 65535 / 257 = 255, so full-range 16-bit samples map onto 8-bit steps; callers with other
    // scaling overwrite unit afterwards.
    picture->unit = sample_bytes(format) == 2 ? 257 : 1;
    // Moving the unique_ptr leaves the array where it is, so the plane pointers taken above stay
    // valid.
    picture->block = std::move(block);
    // Width and height are at least 1 here, so success is always positive and callers test for
    // less than 1.
    return total;
}

int64_t create_fitting_picture(Picture* picture, int format, int width, int height, int side) {
    if (width < 1 || height < 1 || side < 1) return kPictureBadSize;
    // The scale never exceeds 1: 4000 x 3000 with side 1000 gives 0.25 and so 1000 x 750, while
    // 100 x 50 stays 100 x 50.
    const double scale = std::min(1.0, double(side) / std::max(width, height));
    const int w = std::max(1, static_cast<int>(width * scale + 0.5));
    // Rounded to the nearest pixel but never 0: 5000 x 3 into side 100 scales the 3 to 0.06, which
    // would otherwise round to 0.
    const int h = std::max(1, static_cast<int>(height * scale + 0.5));
    return create_picture(picture, format, w, h, 0);
}

// Reads plane 0 as three bytes per pixel, taken as r, g, b, and writes a Y for each pixel and one
// Cb and one Cr for each horizontal pair.
int64_t convert_rgb_to_yuv422(const Picture& rgb, Picture* yuv) {
    int64_t made = create_picture(yuv, kFormatYuv422, rgb.width, rgb.height, 0);
    if (made < 1) return made;
    // Fixed point with 16 fraction bits; chroma is offset by 128 before rounding.
    constexpr int32_t kHalf = 1 << 15;
    auto y_of = [](int r, int g, int b) {
        // The three weights sum to 65536, so gray keeps its value: 255 gives (255 x 65536 + 32768)
        // >> 16 = 255, and the result stays within 0 to 255.
        return (19595 * r + 38470 * g + 7471 * b + kHalf) >> 16;
    };
    // Both chroma weight sets sum to zero, so a gray pixel gives 0 here and 128 once chroma adds
    // its offset.
    auto cb_of = [](int r, int g, int b) { return -11059 * r - 21709 * g + 32768 * b; };
    auto cr_of = [](int r, int g, int b) { return 32768 * r - 27439 * g - 5329 * b; };
    auto chroma = [](int64_t sum, int count) {
        int64_t value =
            (sum + int64_t{count} * (128 << 16) + count * kHalf) / (int64_t{count} << 16);
        return static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
    };
    for (int row = 0; row < rgb.height; row++) {
        const uint8_t* in = rgb.plane[0] + static_cast<ptrdiff_t>(row) * rgb.stride[0];
        uint8_t* y = yuv->plane[0] + static_cast<ptrdiff_t>(row) * yuv->stride[0];
        uint8_t* cb = yuv->plane[1] + static_cast<ptrdiff_t>(row) * yuv->stride[1];
        uint8_t* cr = yuv->plane[2] + static_cast<ptrdiff_t>(row) * yuv->stride[2];
        for (int col = 0; col < rgb.width; col += 2) {
            // An odd width leaves the last column without a partner, so its chroma is that one
            // pixel's value.
            const int pair = col + 1 < rgb.width ? 2 : 1;
            int64_t cb_sum = 0, cr_sum = 0;
            for (int k = 0; k < pair; k++) {
                const uint8_t* p = in + 3 * (col + k);
                y[col + k] = static_cast<uint8_t>(y_of(p[0], p[1], p[2]));
                cb_sum += cb_of(p[0], p[1], p[2]);
                cr_sum += cr_of(p[0], p[1], p[2]);
            }
            // col is even here, so col / 2 runs over the (width + 1) / 2 chroma columns.
            cb[col / 2] = chroma(cb_sum, pair);
            cr[col / 2] = chroma(cr_sum, pair);
        }
    }
    // Returns 1, not the byte count that create_picture gave.
    return 1;
}

namespace {

// The stored pixel a shown pixel comes from, for each EXIF orientation (index 2 to 8); the
// turned ones (5 to 8) swap the sides.
struct Origin {
    int x, y;
};
using OriginRule = Origin (*)(int x, int y, int width, int height);  // stored width, height
// Indexed directly by orientation; entries 0 and 1 are null, so orientation 1 must not reach a
// lookup.
constexpr OriginRule kOrigins[] = {
    nullptr,
    nullptr,
    [](int x, int y, int w, int) {
        return Origin{w - 1 - x, y};
    },
    [](int x, int y, int w, int h) {
        return Origin{w - 1 - x, h - 1 - y};
    },
    [](int x, int y, int, int h) {
        return Origin{x, h - 1 - y};
    },
    [](int x, int y, int, int) {
        return Origin{y, x};
    },
    [](int x, int y, int, int h) {
        // Orientation 6 on a stored 4 x 3 picture: the shown picture is 3 x 4, and shown (0, 0)
        // comes from stored (0, 2), its bottom-left pixel.
        return Origin{y, h - 1 - x};
    },
    [](int x, int y, int w, int h) {
        return Origin{w - 1 - y, h - 1 - x};
    },
    [](int x, int y, int w, int) {
        return Origin{w - 1 - y, x};
    },
};

}  // namespace

int64_t orient_picture(const Picture& source, unsigned orientation, Picture* shown) {
    const int bytes = packed_pixel_bytes(source.picture_format);
    // Only packed pictures are handled, and every failure here reports kPictureBadSize.
    if (!bytes || orientation < 2 || orientation > 8 || !source.plane[0]) return kPictureBadSize;
    const bool turned = orientation >= 5;
    const int width = turned ? source.height : source.width;
    const int height = turned ? source.width : source.height;
    const int64_t made = create_picture(shown, source.picture_format, width, height, 0);
    if (made < 1) return made;
    // create_picture set unit to 257 for 16-bit formats; copying keeps a source scaled at 255 as
    // it was.
    shown->unit = source.unit;
    const OriginRule origin = kOrigins[orientation];
    for (int y = 0; y < height; y++) {
        uint8_t* out = shown->plane[0] + int64_t{y} * shown->stride[0];
        for (int x = 0; x < width; x++, out += bytes) {
            // The rule gets the stored size, not the shown one, because it maps into stored
            // coordinates.
            const Origin o = origin(x, y, source.width, source.height);
            // Whole pixels are copied as bytes, so 6-byte kFormatRgb16 pixels move the same way as
            // 3-byte ones.
            std::memcpy(out,
                        source.plane[0] + int64_t{o.y} * source.stride[0] + int64_t{o.x} * bytes,
                        bytes);
        }
    }
    return 1;
}

int release_picture(Picture* picture) {
    // A null record gives kPictureNoRecord; otherwise the reset frees the block and returns every
    // field to its default, unit to 1.
    if (!picture) return kPictureNoRecord;
    *picture = Picture{};
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Resampling

ResampleSteps resample_steps(int source_width, int source_height, int destination_width,
                             int destination_height) {
    // Enlarging needs both sides to grow; growing one side while shrinking the other uses the
    // coarse 50.
    bool enlarging = double(source_width) / destination_width < 1 &&
                     double(source_height) / destination_height < 1;
    int64_t m = enlarging ? 750 : 50;
    // A step of zero sub-units (enlarging one way by more than m while shrinking the other)
    // would divide by zero: take finer sub-units, just enough for one.
    m = std::max({m, (int64_t{destination_width} + source_width - 1) / source_width,
                  (int64_t{destination_height} + source_height - 1) / source_height});
    // Steps are truncated. 4000 to 1000 gives m 50 and tx 200, four source columns per destination
    // column. 10 x 1000 to 1000 x 10 starts at m 50, where tx would be 50 x 10 / 1000 = 0, so m
    // rises to 100 and tx becomes 1. Truncation can leave a few trailing source sub-units unread.
    return {m, m * source_width / destination_width, m * source_height / destination_height};
}

// Each destination sample sums tx x ty weighted sub-units, hence the divisor tx ty unit. With unit
// above 1 the width test assumes samples up to 65535 and keeps 32-bit sums up to ty 65537;
// otherwise it assumes 255 and keeps them up to ty 16843009.
PlaneResampler::PlaneResampler(int source_width, int channels, uint8_t* destination,
                               int destination_stride, int destination_width,
                               int destination_height, int64_t sub_units, int64_t tx, int64_t ty,
                               int unit)
    : channels_(channels),
      destination_width_(destination_width),
      destination_height_(destination_height),
      sub_units_(sub_units),
      ty_(ty),
      divisor_(uint64_t(tx) * uint64_t(ty) * uint64_t(std::max(unit, 1))),
      destination_(destination),
      destination_stride_(destination_stride),
      spans_(destination_width),
      wide_((unit > 1 ? 65535 : 255) * uint64_t(ty) > UINT32_MAX),
      needed_(ty) {
    // One sum per source sample, with channels interleaved as in the rows.
    size_t samples = size_t(source_width) * channels;
    if (wide_) {
        wide_whole_sums_.assign(samples, 0);
        wide_part_sums_.assign(samples, 0);
    } else {
        whole_sums_.assign(samples, 0);
        part_sums_.assign(samples, 0);
    }
    // Horizontal walk: destination column x covers sub-units [x tx, (x + 1) tx).
    const int64_t m = sub_units;
    for (int x = 0; x < destination_width; x++) {
        int64_t begin = x * tx, end = begin + tx;
        // Sub-unit s lies in source column s / m.
        int64_t first = begin / m, last = (end - 1) / m;
        // Only chroma of odd sizes can reach past the source: those sub-units go to its last
        // column.
        first = std::min<int64_t>(first, source_width - 1);
        last = std::min<int64_t>(last, source_width - 1);
        Span& span = spans_[x];
        span.first = static_cast<int>(first);
        span.count = static_cast<int>(last - first + 1);
        // One source column covers the whole step, so all tx sub-units weight it.
        if (span.count == 1) {
            span.first_weight = tx;
            span.last_weight = 0;
        } else {
            // With m 50 and tx 75 (3 columns to 2), column 0 spans sub-units 0 to 74, giving
            // source 0 weight 50 and source 1 weight 25; column 1 spans 75 to 149, giving source 1
            // weight 25 and source 2 weight 50. A span's weights always add up to tx.
            span.first_weight = (first + 1) * m - begin;
            span.last_weight = end - last * m;
        }
    }
}

// Whole rows are only added up (the common case when shrinking); the multiplication by m
// waits for the destination row to be complete.
template <typename Sample, typename Sum>
void PlaneResampler::add_slice(const Sample* row, std::vector<Sum>& whole, std::vector<Sum>& part,
                               int64_t slice) {
    size_t count = whole.size();
    // A full slice of m sub-units, the common case when shrinking, needs no multiply; flush scales
    // it by m once.
    if (slice == sub_units_) {
        Sum* sums = whole.data();
        for (size_t i = 0; i < count; i++) sums[i] += row[i];
    } else {
        Sum* sums = part.data();
        const Sum weight = static_cast<Sum>(slice);
        // Partial slices are weighted at once, so a row straddling two destination rows adds its
        // share to each.
        for (size_t i = 0; i < count; i++) sums[i] += weight * row[i];
    }
}

void PlaneResampler::add_row(const uint8_t* row) { add_samples(row); }
void PlaneResampler::add_row(const uint16_t* row) { add_samples(row); }

template <typename Sample>
void PlaneResampler::add_samples(const Sample* row) {
    // Vertical walk: the m sub-units of this source row go to the current destination row
    // and, once that one is complete, on to the next.
    int64_t left = sub_units_;
    // Once every destination row is written, further source rows are ignored.
    while (left > 0 && output_row_ < destination_height_) {
        // For 3 rows into 2 with m 50 and ty 75: row 0 goes in whole, leaving 25 needed; row 1
        // gives 25 to finish destination row 0 and 25 to row 1; row 2 gives its full 50 and
        // completes row 1.
        int64_t slice = std::min(left, needed_);
        if (wide_)
            add_slice(row, wide_whole_sums_, wide_part_sums_, slice);
        else
            add_slice(row, whole_sums_, part_sums_, slice);
        left -= slice;
        needed_ -= slice;
        // flush_row resets needed_ to ty, so the loop carries the rest of this source row into the
        // next destination row.
        if (needed_ == 0) flush_row();
    }
}

namespace {

// Exact truncated division by one divisor for a whole row: multiplying by the reciprocal is
// off by at most one either way, which the comparison corrects.
struct Divider {
    // The reciprocal is computed once per flush, so each sample takes a multiply and at most one
    // correction instead of a division.
    explicit Divider(uint64_t divisor) : divisor(divisor), reciprocal(1.0 / double(divisor)) {}
    uint8_t operator()(uint64_t value) const {
        uint64_t quotient = static_cast<uint64_t>(double(value) * reciprocal);
        // The comparisons bring the estimate back to floor(value / divisor).
        if (quotient * divisor > value)
            quotient--;
        else if ((quotient + 1) * divisor <= value)
            quotient++;
        // With samples at most 255 x unit, the value stays below 256 x divisor, so the quotient
        // fits 8 bits.
        return static_cast<uint8_t>(quotient);
    }
    uint64_t divisor;
    double reciprocal;
};

// Horizontal walk over the vertical sums of one destination row.
template <int kChannels, typename Sum, typename Span>
void sum_columns(const Sum* sums, const Span* spans, int width, uint64_t sub_units,
                 const Divider& divide, uint8_t* out) {
    // Destination pixels are written kChannels bytes apart, each channel from its own weighted
    // column sums.
    for (int x = 0; x < width; x++, out += kChannels) {
        const Span& span = spans[x];
        const Sum* p = sums + int64_t{span.first} * kChannels;
        if (span.count == 1) {
            // A single-column span weighs that column by tx, the whole step.
            for (int c = 0; c < kChannels; c++) out[c] = divide(uint64_t(span.first_weight) * p[c]);
            continue;
        }
        uint64_t middle[kChannels] = {};
        const Sum* q = p + kChannels;
        // Middle columns carry weight m each; after this loop q points at the span's last column,
        // also when count is 2.
        for (int j = 2; j < span.count; j++, q += kChannels)
            for (int c = 0; c < kChannels; c++) middle[c] += q[c];
        // A span's weights add up to tx and each vertical sum carries ty, so dividing by tx ty
        // unit gives the truncated mean.
        for (int c = 0; c < kChannels; c++)
            out[c] = divide(uint64_t(span.first_weight) * p[c] + middle[c] * sub_units +
                            uint64_t(span.last_weight) * q[c]);
    }
}

}  // namespace

template <typename Sum>
void PlaneResampler::flush_from(std::vector<Sum>& whole, std::vector<Sum>& part) {
    const Sum m = static_cast<Sum>(sub_units_);
    Sum* sums = part.data();
    const Sum* plain = whole.data();
    // Whole rows still lack their factor m; after this, part holds every row with its weight, and
    // it is the only array sum_columns reads.
    for (size_t i = 0; i < part.size(); i++) sums[i] += m * plain[i];

    uint8_t* out = destination_ + int64_t{output_row_} * destination_stride_;
    Divider divide(divisor_);
    const Span* spans = spans_.data();
    int width = destination_width_;
    switch (channels_) {
        case 1: sum_columns<1>(sums, spans, width, m, divide, out); break;
        case 2: sum_columns<2>(sums, spans, width, m, divide, out); break;
        case 3: sum_columns<3>(sums, spans, width, m, divide, out); break;
        // kFormatRgb16 also comes here with 3 channels, since channels count samples, not bytes.
        default: sum_columns<4>(sums, spans, width, m, divide, out); break;
    }
    // Both arrays are cleared for the next destination row; flush_row then advances the row and
    // asks for ty sub-units again.
    std::fill(whole.begin(), whole.end(), 0);
    std::fill(part.begin(), part.end(), 0);
}

void PlaneResampler::flush_row() {
    if (wide_)
        flush_from(wide_whole_sums_, wide_part_sums_);
    else
        flush_from(whole_sums_, part_sums_);
    output_row_++;
    needed_ = ty_;
}

void PlaneResampler::finish(const uint8_t* last_row) { finish_with(last_row); }
void PlaneResampler::finish(const uint16_t* last_row) { finish_with(last_row); }

// The guard caps the repeats. Chroma of 4 rows into 2 with m 50 and ty 116 needs 232 sub-units
// while the source gives 200; one repeat of the last row completes it, and the cap is 2 x 116 / 50
// + 2 = 6.
template <typename Sample>
void PlaneResampler::finish_with(const Sample* last_row) {
    // Only chroma planes of odd sizes walk past the last source row; they repeat it.
    int64_t guard = int64_t{destination_height_} * ty_ / sub_units_ + 2;
    while (output_row_ < destination_height_ && guard-- > 0) add_samples(last_row);
}

namespace {

template <typename Sample>
const Sample* row_at(const uint8_t* plane, int stride, int y) {
    // Rows are reached by their byte stride and read as Sample, so 16-bit planes give their stride
    // in bytes.
    return reinterpret_cast<const Sample*>(plane + int64_t{y} * stride);
}

template <typename Sample = uint8_t>
void resample_plane(const uint8_t* source, int source_stride, int source_width, int source_height,
                    int channels, uint8_t* destination, int destination_stride,
                    int destination_width, int destination_height, const ResampleSteps& steps,
                    int unit = 1) {
    PlaneResampler resampler(source_width, channels, destination, destination_stride,
                             destination_width, destination_height, steps.sub_units, steps.tx,
                             steps.ty, unit);
    for (int y = 0; y < source_height; y++)
        resampler.add_row(row_at<Sample>(source, source_stride, y));
    // finish repeats the last row, so a source height of at least 1 is expected.
    resampler.finish(row_at<Sample>(source, source_stride, source_height - 1));
}

}  // namespace

int resample_picture(const Picture* source, Picture* destination) {
    if (!source || !source->plane[0]) return kResampleNoSource;
    if (!destination || !destination->plane[0]) return kResampleMismatch;
    int format = source->picture_format;
    // Steps come from the luma or packed sizes and are reused for the chroma planes.
    ResampleSteps steps =
        resample_steps(source->width, source->height, destination->width, destination->height);
    if (format == kFormatRgb16) {
        // A 16-bit source can only go to 8-bit packed RGB, and its sums are divided by the source
        // unit as well as by tx ty.
        if (destination->picture_format != kFormatRgb) return kResampleMismatch;
        resample_plane<uint16_t>(source->plane[0], source->stride[0], source->width, source->height,
                                 3, destination->plane[0], destination->stride[0],
                                 destination->width, destination->height, steps, source->unit);
        return 1;
    }
    bool planar = is_planar_format(format);
    // Only the family must match: a 4:2:0 source may go to a 4:2:2 destination, with each chroma
    // plane sized by its own format.
    if (planar != is_planar_format(destination->picture_format)) return kResampleMismatch;
    int channels = planar ? 1 : packed_pixel_bytes(format);
    // Packed pictures must also agree in pixel size, so 3-byte and 4-byte formats do not mix.
    if (!planar && channels != packed_pixel_bytes(destination->picture_format))
        return kResampleMismatch;

    resample_plane(source->plane[0], source->stride[0], source->width, source->height, channels,
                   destination->plane[0], destination->stride[0], destination->width,
                   destination->height, steps);
    if (!planar) return 1;
    // Chroma planes keep the luma steps, as they cover the same area at their own resolution.
    int dest_format = destination->picture_format;
    int source_cw = chroma_width(format, source->width);
    int source_ch = chroma_height(format, source->height);
    int dest_cw = chroma_width(dest_format, destination->width);
    int dest_ch = chroma_height(dest_format, destination->height);
    for (int p = 1; p < 3; p++)
        resample_plane(source->plane[p], source->stride[p], source_cw, source_ch, 1,
                       destination->plane[p], destination->stride[p], dest_cw, dest_ch, steps);
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Pictures handed over row by row

bool RgbRows::start(int width, int height, int format, int unit) {
    // Height and row count are reset on every start, so one sink can take several pictures in
    // turn.
    height_ = height;
    rows_ = 0;
    // begin is not called for empty sizes; after a refusal every later add_row does nothing.
    refused_ = width < 1 || height < 1 || !begin(width, height, format, unit);
    return !refused_;
}

void RgbRows::add_row(const uint8_t* row) {
    if (refused_ || rows_ >= height_) return;
    rows_++;
    // last is true only for the row that brings the count to the height; rows past it are dropped
    // above.
    take_row(row, rows_ == height_);
}

bool WholePicture::begin(int width, int height, int format, int unit) {
    row_ = 0;
    // create_picture frees whatever the record held; a failure there refuses the picture.
    if (create_picture(&picture_, format, width, height, 0) < 1) return false;
    // The caller's unit replaces the 257 that create_picture set for 16-bit pictures.
    picture_.unit = unit;
    return true;
}

void WholePicture::take_row(const uint8_t* row, bool) {
    // Copies exactly one row of samples; a packed stride has no padding, so rows lie back to back.
    const size_t bytes = size_t(picture_.width) * 3 * sample_bytes(picture_.picture_format);
    std::memcpy(picture_.plane[0] + int64_t{row_++} * picture_.stride[0], row, bytes);
}

bool ResampledPictures::begin(int width, int height, int format, int unit) {
    std::vector<Picture*> destinations;
    // A false from the planner refuses the picture before any resampler exists.
    if (!plan_(width, height, destinations)) return false;
    deep_ = format == kFormatRgb16;
    // Resamplers from an earlier picture are dropped.
    resamplers_.clear();
    for (const Picture* out : destinations) {
        const ResampleSteps steps = resample_steps(width, height, out->width, out->height);
        // 8-bit sources always use unit 1, whatever unit the caller passed.
        resamplers_.emplace_back(width, 3, out->plane[0], out->stride[0], out->width, out->height,
                                 steps.sub_units, steps.tx, steps.ty, deep_ ? unit : 1);
    }
    return true;
}

void ResampledPictures::take_row(const uint8_t* row, bool last) {
    for (PlaneResampler& resampler : resamplers_) {
        if (deep_) {
            const auto* samples = reinterpret_cast<const uint16_t*>(row);
            resampler.add_row(samples);
            // On the last row each resampler repeats it as often as it needs to complete its
            // destination rows.
            if (last) resampler.finish(samples);
        } else {
            resampler.add_row(row);
            if (last) resampler.finish(row);
        }
    }
}

bool feed_picture(const Picture& picture, RgbRows& sink) {
    // The sink gets the picture's own format and unit; a refusal stops before any row is sent.
    if (!sink.start(picture.width, picture.height, picture.picture_format, picture.unit))
        return false;
    for (int y = 0; y < picture.height; y++)
        sink.add_row(picture.plane[0] + int64_t{y} * picture.stride[0]);
    return true;
}

}  // namespace pelraw
