// 8-bit pictures for JPEG inputs and outputs, 16-bit RGB sources, and the area-averaging
// resampler between them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace pelraw {

// Picture formats the engine itself uses; the full list is in picture.cpp.
constexpr int kFormatYuv420 = 2;
constexpr int kFormatYuv422 = 10;
constexpr int kFormatYuv444 = 20;
constexpr int kFormatRgb = 100;
// Packed RGB of 16-bit samples (host order), for sources deeper than 8 bits: averaged at full
// depth and brought to 8 bits once, by the picture's `unit`.
constexpr int kFormatRgb16 = 110;

// Result codes of create_picture / release_picture / resample_picture.
constexpr int kPictureNoRecord = -1;
constexpr int kPictureBadSize = -10;
constexpr int kPictureUnknownFormat = -30;
constexpr int kPictureOutOfMemory = -999;
constexpr int kResampleNoSource = -1;
constexpr int kResampleMismatch = -2;  // source and destination of different layouts

struct Picture {
    uint8_t* plane[3] = {};  // Y or packed pixels, Cb, Cr (null for packed formats)
    int stride[3] = {};      // bytes per row of each plane
    int width = 0, height = 0;
    int picture_format = 0;
    // 16-bit samples only: the sample step that makes one 8-bit step (257 for full-range
    // 16-bit data, 255 for 8-bit data composited at 255 x 255).
    int unit = 1;
    std::unique_ptr<uint8_t[]> block;  // owns all planes
};

// 2 for the 16-bit formats, else 1.
int sample_bytes(int format);

// Bytes per pixel of a packed format, 0 for planar and unknown formats.
int packed_pixel_bytes(int format);
bool is_planar_format(int format);
// Chroma plane size of a planar format (ceil halves where the format subsamples).
int chroma_width(int format, int width);
int chroma_height(int format, int height);

// Byte count of the planes, or a negative code (see above). The planes are zero-filled and
// followed by `spare_bytes` + 32 bytes that belong to no row.
int64_t create_picture(Picture* picture, int format, int width, int height, int spare_bytes);
int release_picture(Picture* picture);
// A picture for `width` x `height` made to fit a square of `side`: its aspect kept, each side
// rounded and at least 1, never larger than the source. As create_picture returns.
int64_t create_fitting_picture(Picture* picture, int format, int width, int height, int side);

// An RGB picture (kFormatRgb) as YCbCr 4:2:2 planes (kFormatYuv422) of the same size, as a
// JPEG coder converts: the JFIF weights, rounded, each chroma sample the mean of its pair
// of pixels. Returns 1, or a create_picture code.
int64_t convert_rgb_to_yuv422(const Picture& rgb, Picture* yuv);

// A packed picture as a viewer shows it by an EXIF orientation (2 to 8: mirrored, turned or
// both) into `shown`, a new picture. Returns 1, or a create_picture code; kPictureBadSize for a
// planar source or an orientation outside 2 to 8.
int64_t orient_picture(const Picture& source, unsigned orientation, Picture* shown);

// Area averaging in sub-units: each source sample is an m x m cell, each destination sample
// covers tx x ty of them. Both pictures exist and share a layout family; a 16-bit RGB source
// goes into an 8-bit RGB destination, each sum divided once by tx ty and its unit (truncated,
// as 8-bit sums are, so 16-bit data that is 8-bit data times 257 gives the same picture).
int resample_picture(const Picture* source, Picture* destination);

// The same averaging for one plane fed row by row, so a decoder can hand over rows as it
// makes them and no full-size source has to be kept. Results equal resample_picture's.
class PlaneResampler {
public:
    // `channels` bytes per sample (3 for packed RGB); `sub_units` m; tx and ty as above.
    // `unit`: the source sample step of one destination step (1 for 8-bit sources).
    PlaneResampler(int source_width, int channels, uint8_t* destination, int destination_stride,
                   int destination_width, int destination_height, int64_t sub_units, int64_t tx,
                   int64_t ty, int unit = 1);
    // Rows must come in order, each `channels` x source width samples, all of one depth.
    void add_row(const uint8_t* row);
    void add_row(const uint16_t* row);
    // After the last source row: completes destination rows that the walk did not reach.
    void finish(const uint8_t* last_row);
    void finish(const uint16_t* last_row);

private:
    struct Span {
        int first, count;                   // source columns touched
        int64_t first_weight, last_weight;  // sub-units of the first and last column
    };
    void flush_row();
    template <typename Sample>
    void add_samples(const Sample* row);
    template <typename Sample>
    void finish_with(const Sample* last_row);

    template <typename Sample, typename Sum>
    void add_slice(const Sample* row, std::vector<Sum>& whole, std::vector<Sum>& part,
                   int64_t slice);
    template <typename Sum>
    void flush_from(std::vector<Sum>& whole, std::vector<Sum>& part);

    int channels_, destination_width_, destination_height_;
    int64_t sub_units_, ty_;
    uint64_t divisor_;
    uint8_t* destination_;
    int destination_stride_;
    std::vector<Span> spans_;
    // Per source sample, for the current destination row: the plain sum of the source rows it
    // covers whole (weight m each) and the weighted sum of the rows it covers in part.
    // 32 bits while the largest sample times ty fits, else 64.
    std::vector<uint32_t> whole_sums_, part_sums_;
    std::vector<uint64_t> wide_whole_sums_, wide_part_sums_;
    bool wide_ = false;
    int output_row_ = 0;
    int64_t needed_ = 0;  // sub-units the current destination row still needs
};

// Where a decoder hands over a picture row by row, so its rows can be averaged as they come and
// no full-size picture is kept: the shape first, then every row, top to bottom, upright.
class RgbRows {
public:
    virtual ~RgbRows() = default;
    // kFormatRgb, or kFormatRgb16 with `unit` the sample step of one 8-bit step. False when the
    // sink cannot take such a picture: the decode then stops.
    bool start(int width, int height, int format, int unit);
    // One row of width x 3 samples of the format (16-bit ones in host order).
    void add_row(const uint8_t* row);
    bool refused() const { return refused_; }
    bool complete() const { return !refused_ && rows_ > 0 && rows_ == height_; }

protected:
    virtual bool begin(int width, int height, int format, int unit) = 0;
    // `last`: the picture's last row, after which no more come.
    virtual void take_row(const uint8_t* row, bool last) = 0;

private:
    int height_ = 0, rows_ = 0;
    bool refused_ = false;
};

// A sink that keeps the whole picture, for callers that want it at full size.
class WholePicture : public RgbRows {
public:
    explicit WholePicture(Picture& picture) : picture_(picture) {}

protected:
    bool begin(int width, int height, int format, int unit) override;
    void take_row(const uint8_t* row, bool last) override;

private:
    Picture& picture_;
    int row_ = 0;
};

// A sink that averages the rows into 8-bit RGB pictures as they come, each equal to what
// resample_picture makes of the whole picture. `plan` makes the destinations for the picture's
// size (false: the sink refuses it); they must outlive the rows.
class ResampledPictures : public RgbRows {
public:
    using Planner = std::function<bool(int width, int height, std::vector<Picture*>& out)>;
    explicit ResampledPictures(Planner plan) : plan_(std::move(plan)) {}

protected:
    bool begin(int width, int height, int format, int unit) override;
    void take_row(const uint8_t* row, bool last) override;

private:
    Planner plan_;
    std::vector<PlaneResampler> resamplers_;
    bool deep_ = false;
};

// Feeds a whole picture (kFormatRgb or kFormatRgb16) to a sink; false when the sink refused it.
bool feed_picture(const Picture& picture, RgbRows& sink);

// Sub-unit count and tx, ty for a source and destination size.
struct ResampleSteps {
    int64_t sub_units, tx, ty;
};
ResampleSteps resample_steps(int source_width, int source_height, int destination_width,
                             int destination_height);

}  // namespace pelraw
