// JPEG inputs: decoded row by row, each row converted to the picture format and handed to a
// sink that either stores it (read_jpeg_picture) or resamples it on the fly.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/jpeg/error.h"
#include "engine/jpeg/io.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Decoder memory for multi-scan files (progressive coefficients); a header claiming more
// than this is refused rather than allocated.
constexpr long kMaxDecoderMemory = 1L << 30;
// Same size limit as create_picture, so that streaming refuses what a full picture would.
constexpr int64_t kMaxPaddedArea = 0x1FFFFFFF;

// Matches io.h: RGB output for formats 100 to 199, YCbCr planes for the rest.
bool is_rgb_format(int format) { return format >= 100 && format <= 199; }

// Where converted rows go. Rows of each plane arrive in order.
class RowSink {
public:
    virtual ~RowSink() = default;
    // Called once the decoded size is known; 1 or a negative read code.
    virtual int begin(int width, int height) = 0;
    // `row` counts within the plane. Chroma planes of 4:2:0 receive row y/2, delivered after luma
    // row y.
    virtual void put_row(int plane, int row, const uint8_t* data) = 0;
    virtual void end() {}
};

// Turns decoded rows (3 interleaved bytes per pixel) into rows of the picture format.
class RowConverter {
public:
    bool start(int format, int width, int height) {
        format_ = format;
        width_ = width;
        height_ = height;
        packed_ = packed_pixel_bytes(format) == 3;
        // Formats that are neither 3-byte packed nor planar are refused, and run_decoder reports
        // this as kReadTemporaryFailed.
        if (!packed_ && !is_planar_format(format)) return false;
        if (packed_) return true;
        chroma_width_ = chroma_width(format, width);
        half_height_ = chroma_height(format, height) != height;
        try {
            // The three rows hold full-width Y, Cb and Cr before chroma is reduced; the reduced
            // chroma is then written back into the start of the Cb and Cr rows.
            for (auto& row : rows_) row.assign(std::max(width, 1), 0);
            for (auto& sums : pair_sums_) sums.assign(chroma_width_, 0);
            current_sums_.assign(chroma_width_, 0);
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    void put(const uint8_t* pixels, int y, RowSink& sink) {
        if (packed_) return sink.put_row(0, y, pixels);
        // Chroma narrower than luma but full height means 4:2:2, done without the pair-sum
        // buffers.
        if (chroma_width_ != width_ && !half_height_) return put_half_width(pixels, y, sink);
        for (int x = 0; x < width_; x++) {
            rows_[0][x] = pixels[3 * x];
            rows_[1][x] = pixels[3 * x + 1];
            rows_[2][x] = pixels[3 * x + 2];
        }
        sink.put_row(0, y, rows_[0].data());
        if (chroma_width_ == width_) {  // 4:4:4
            sink.put_row(1, y, rows_[1].data());
            sink.put_row(2, y, rows_[2].data());
        } else {
            put_quarter(y, sink);
        }
    }

private:
    // Pair sums of neighbouring samples; an odd width's last sample pairs with itself.
    void sum_pairs(int plane, std::vector<unsigned>& sums) const {
        const std::vector<uint8_t>& row = rows_[plane];
        for (int k = 0; k < chroma_width_; k++) {
            // For an odd width, the last pair reuses the last sample. For example, with width 5,
            // k=2 gives right = min(5, 4) = 4, so the sum is twice row[4].
            int right = std::min(2 * k + 1, width_ - 1);
            sums[k] = row[2 * k] + row[right];
        }
    }

    // 4:2:2 in one pass: chroma sample k = (sample 2k + sample 2k + 1) >> 1.
    void put_half_width(const uint8_t* pixels, int y, RowSink& sink) {
        uint8_t* luma = rows_[0].data();
        uint8_t* cb = rows_[1].data();
        uint8_t* cr = rows_[2].data();
        // For example, width 5 gives 2 full pairs from pixels 0 to 3; the odd pixel 4 is handled
        // below as chroma sample 2.
        int pairs = width_ / 2;
        for (int k = 0; k < pairs; k++) {
            const uint8_t* p = pixels + 6 * k;
            luma[2 * k] = p[0];
            luma[2 * k + 1] = p[3];
            cb[k] = static_cast<uint8_t>((p[1] + p[4]) >> 1);
            cr[k] = static_cast<uint8_t>((p[2] + p[5]) >> 1);
        }
        if (width_ % 2) {  // an odd width's last sample pairs with itself
            const uint8_t* p = pixels + 3 * (width_ - 1);
            luma[width_ - 1] = p[0];
            cb[pairs] = p[1];
            cr[pairs] = p[2];
        }
        for (int plane = 0; plane < 3; plane++) sink.put_row(plane, y, rows_[plane].data());
    }

    // 4:2:0: 2x2 blocks; an odd height's last row pairs with itself.
    void put_quarter(int y, RowSink& sink) {
        // An even row only stores its pair sums. The following odd row adds its own sums and emits
        // chroma row y/2, the 4-sample sum shifted right by 2 (sums 200 and 204 give 101).
        bool last = y == height_ - 1;
        if (y % 2 == 0 && !last) {
            for (int p = 1; p < 3; p++) sum_pairs(p, pair_sums_[p - 1]);
            return;
        }
        for (int p = 1; p < 3; p++) {
            std::vector<unsigned>& current = current_sums_;
            sum_pairs(p, current);
            // For the last row of an odd height (an even y), `above` is the row itself. For
            // example, with height 5, y=4 gives (2 × current) >> 2, the mean of its own two
            // samples, as chroma row 2.
            const std::vector<unsigned>& above = y % 2 ? pair_sums_[p - 1] : current;
            for (int k = 0; k < chroma_width_; k++) rows_[p][k] = (above[k] + current[k]) >> 2;
            sink.put_row(p, y / 2, rows_[p].data());
        }
    }

    int format_ = 0, width_ = 0, height_ = 0, chroma_width_ = 0;
    bool packed_ = false, half_height_ = false;
    std::vector<uint8_t> rows_[3];
    std::vector<unsigned> pair_sums_[2];  // of the even row, per chroma plane
    std::vector<unsigned> current_sums_;
};

// Per thread, so concurrent reads do not overwrite each other's reason; last_read_failure hands
// out its c_str.
thread_local std::string read_failure;

// Everything one decode owns; the recovery point lives in run_decoder.
struct DecodeJob {
    const char* path = nullptr;
    int format = 0;
    RowSink* sink = nullptr;
    std::FILE* file = nullptr;
    // Zero-initialised, so jpeg_destroy_decompress in decode_stream still gets a defined struct
    // whichever step failed.
    jpeg_decompress_struct cinfo{};
    JpegErrorManager errors;
    RowConverter converter;
    JpegMetadata* metadata = nullptr;
};

// RGB output lets the library convert whatever colour space the file has. YCbCr output needs three
// components stored as YCbCr, because the planes are only split here.
int check_header(DecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    if (is_rgb_format(job.format)) {
        cinfo.out_color_space = JCS_RGB;
    } else {
        if (cinfo.num_components != 3) return kReadNotThreeComponents;
        if (cinfo.jpeg_color_space != JCS_YCbCr) return kReadOtherColourSpace;
        cinfo.out_color_space = JCS_YCbCr;  // planes are split here, no conversion
    }
    // 128 rows and columns of padding are counted as in create_picture. For example, 4000 × 3000
    // gives 4128 × 3128, about 12.9 million, well under the limit.
    int64_t area = (int64_t{cinfo.image_width} + 128) * (int64_t{cinfo.image_height} + 128);
    if (area >= kMaxPaddedArea) return kReadCreateFailed;
    return 1;
}

// The marker data is copied into vectors that can throw bad_alloc; the decode itself is not
// affected.
void collect_metadata(DecodeJob& job) {
    try {
        for (jpeg_saved_marker_ptr m = job.cinfo.marker_list; m; m = m->next)
            collect_segment(*job.metadata, m->marker, m->data, m->data_length);
    } catch (const std::bad_alloc&) {
        *job.metadata = JpegMetadata{};  // the picture goes on without its metadata
    }
}

// Only libjpeg calls and the sink between the recovery point and the return: a fatal library
// error jumps back here and nothing on the way owns a resource.
int run_decoder(DecodeJob& job) {
    jpeg_decompress_struct& cinfo = job.cinfo;
    // The manager is installed before jpeg_create_decompress, so even a failure during creation
    // jumps to the recovery point below.
    cinfo.err = install_error_manager(job.errors);
    // setjmp returns nonzero only after jump_to_recovery, with the library's message already
    // formatted into errors.message.
    if (setjmp(job.errors.recovery)) return kReadDecoderError;
    jpeg_create_decompress(&cinfo);
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    if (job.metadata) {
        // A length limit of 0xFFFF keeps whole segments, so EXIF, XMP and ICC payloads are not
        // truncated.
        jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&cinfo, JPEG_APP0 + 2, 0xFFFF);
    }
    jpeg_stdio_src(&cinfo, job.file);
    // TRUE makes a file without an image a fatal error, which arrives through the recovery jump.
    jpeg_read_header(&cinfo, TRUE);
    if (job.metadata) collect_metadata(job);  // saved markers last only until the finish
    int checked = check_header(job);
    if (checked < 1) return checked;

    jpeg_start_decompress(&cinfo);
    // With multi-scan files the library reads all scans during jpeg_start_decompress, so lost-data
    // warnings can already be recorded here.
    if (job.errors.data_lost) return kReadDecoderError;
    int width = static_cast<int>(cinfo.output_width);
    int height = static_cast<int>(cinfo.output_height);
    int begun = job.sink->begin(width, height);
    if (begun < 1) return begun;
    if (!job.converter.start(job.format, width, height)) return kReadTemporaryFailed;

    // The row comes from the image pool and is freed by jpeg_destroy_decompress; each pixel has 3
    // components.
    JSAMPARRAY row = (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo), JPOOL_IMAGE,
                                                width * 3, 1);
    while (cinfo.output_scanline < cinfo.output_height) {
        int y = static_cast<int>(cinfo.output_scanline);
        // Any row after a lost-data warning would hold filler, so the decode stops at once.
        if (jpeg_read_scanlines(&cinfo, row, 1) != 1 || job.errors.data_lost)
            return kReadDecoderError;
        job.converter.put(row[0], y, *job.sink);
    }
    job.sink->end();
    jpeg_finish_decompress(&cinfo);  // the picture is complete: later warnings do not matter
    return 1;
}

void report_read_failure(const DecodeJob& job, int code) {
    const char* reason = "cannot decode";
    switch (code) {
        case kReadDecoderError:
            // An empty message means no library error or warning was formatted; the fallback text
            // is used then.
            reason = job.errors.message[0] ? job.errors.message : "premature end of JPEG data";
            break;
        case kReadNotThreeComponents: reason = "not a three-component colour JPEG"; break;
        case kReadOtherColourSpace: reason = "colour components are not stored as YCbCr"; break;
        case kReadCreateFailed: reason = "picture too large or out of memory"; break;
        case kReadTemporaryFailed: reason = "out of memory"; break;
    }
    read_failure = reason;
    err_printf("%s: %s\n", job.path, reason);
}

int decode_stream(std::FILE* file, const char* path, int format, RowSink& sink,
                  JpegMetadata* metadata) {
    read_failure.clear();
    // The job holds the library struct, the jump buffer and the converter; its allocation failure
    // sets the reason but prints nothing.
    std::unique_ptr<DecodeJob> job(new (std::nothrow) DecodeJob);
    if (!job) {
        read_failure = "out of memory";
        return kReadTemporaryFailed;
    }
    job->path = path;
    job->format = format;
    job->sink = &sink;
    job->file = file;
    job->metadata = metadata;
    int result = run_decoder(*job);
    if (result < 1) report_read_failure(*job, result);
    // Runs on every path, including after a recovery jump or an early return, and frees everything
    // the library allocated.
    jpeg_destroy_decompress(&job->cinfo);
    return result;
}

int decode_jpeg(const char* path, int format, RowSink& sink) {
    if (!path) return kReadNoPath;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        // The reason comes from errno as set by fopen, and it is printed with the path.
        read_failure = std::strerror(errno);
        err_printf("%s: %s\n", path, read_failure.c_str());
        return kReadCannotOpen;
    }
    int result = decode_stream(file, path, format, sink, nullptr);
    std::fclose(file);
    return result;
}

// Keeps every row: the whole picture.
class PictureSink : public RowSink {
public:
    PictureSink(Picture* picture, int format) : picture_(picture), format_(format) {}
    int begin(int width, int height) override {
        // A failed create is reported as kReadCreateFailed, which covers both size and memory.
        int64_t made = create_picture(picture_, format_, width, height, 2 * width);
        return made > 0 ? 1 : kReadCreateFailed;
    }
    void put_row(int plane, int row, const uint8_t* data) override {
        // Planar planes copy their own sample width; a packed picture copies stride[0] bytes of
        // its one plane.
        int bytes =
            plane == 0 && !is_planar_format(format_) ? picture_->stride[0] : plane_width(plane);
        std::memcpy(picture_->plane[plane] + int64_t{row} * picture_->stride[plane], data, bytes);
    }

private:
    int plane_width(int plane) const {
        return plane == 0 ? picture_->width : chroma_width(format_, picture_->width);
    }
    Picture* picture_;
    int format_;
};

bool same_family(int format, const Picture& destination) {
    // A destination without pixel storage never matches, so unallocated pictures are refused.
    if (!destination.plane[0]) return false;
    if (is_planar_format(format)) return is_planar_format(destination.picture_format);
    return packed_pixel_bytes(destination.picture_format) == 3;
}

// Feeds every row to one resampler per destination plane.
class ResampleSink : public RowSink {
public:
    ResampleSink(int format, const DestinationPlanner& plan) : format_(format), plan_(plan) {}

    int begin(int width, int height) override {
        width_ = width;
        height_ = height;
        try {
            // The planner can create pictures and throw bad_alloc; its own negative code ends the
            // decode unchanged.
            int planned = plan_(width, height, destinations_);
            if (planned < 1) return planned;
            for (Picture* destination : destinations_)
                if (!same_family(format_, *destination)) return kReadNoRecord;
            for (Picture* destination : destinations_) add_resamplers(*destination);
            // Planes the format does not have get empty buffers, because row_bytes returns 0 for
            // them.
            for (int p = 0; p < 3; p++) last_rows_[p].assign(row_bytes(p), 0);
        } catch (const std::bad_alloc&) {
            return kReadTemporaryFailed;
        }
        return 1;
    }

    void put_row(int plane, int row, const uint8_t* data) override {
        // Resamplers are stored planes() per destination, so a plane's resamplers sit at plane,
        // plane + planes(), and so on. For example, with planar output and 2 destinations, Cb rows
        // go to resamplers 1 and 4.
        for (size_t d = plane; d < resamplers_.size(); d += planes()) resamplers_[d].add_row(data);
        // The plane's last row is kept, because finish() is handed it after decoding ends.
        if (row == plane_height(plane) - 1)
            std::memcpy(last_rows_[plane].data(), data, row_bytes(plane));
    }

    void end() override {
        // Resampler d belongs to plane d % planes(), matching the layout used in put_row.
        for (size_t d = 0; d < resamplers_.size(); d++)
            resamplers_[d].finish(last_rows_[d % planes()].data());
    }

private:
    size_t planes() const { return is_planar_format(format_) ? 3 : 1; }
    int plane_width(int plane) const { return plane == 0 ? width_ : chroma_width(format_, width_); }
    int plane_height(int plane) const {
        return plane == 0 ? height_ : chroma_height(format_, height_);
    }
    size_t row_bytes(int plane) const {
        if (plane >= static_cast<int>(planes())) return 0;
        // A packed row has 3 bytes per pixel; a planar row has 1 byte per sample.
        return size_t(plane_width(plane)) * (planes() == 3 ? 1 : 3);
    }

    void add_resamplers(Picture& destination) {
        // All planes of one destination share the steps computed from the luma sizes.
        ResampleSteps steps =
            resample_steps(width_, height_, destination.width, destination.height);
        int channels = planes() == 3 ? 1 : 3;
        for (size_t p = 0; p < planes(); p++) {
            int out_width = p == 0 ? destination.width
                                   : chroma_width(destination.picture_format, destination.width);
            int out_height = p == 0 ? destination.height
                                    : chroma_height(destination.picture_format, destination.height);
            resamplers_.emplace_back(plane_width(p), channels, destination.plane[p],
                                     destination.stride[p], out_width, out_height, steps.sub_units,
                                     steps.tx, steps.ty);
        }
    }

    int format_, width_ = 0, height_ = 0;
    // Only a reference: the planner must outlive the sink, as `fixed` in read_jpeg_resampled and
    // the caller's `plan` do.
    const DestinationPlanner& plan_;
    std::vector<Picture*> destinations_;
    std::vector<PlaneResampler> resamplers_;  // planes() per destination, in order
    std::vector<uint8_t> last_rows_[3];
};

}  // namespace

int read_jpeg_picture(const char* path, Picture* picture, int format) {
    if (!path) return kReadNoPath;
    if (!picture) return kReadNoRecord;
    *picture = Picture{};
    PictureSink sink(picture, format);
    int result = decode_jpeg(path, format, sink);
    // On failure the partly filled picture is released, so the caller gets the empty picture io.h
    // describes.
    if (result < 1) release_picture(picture);
    return result;
}

int read_jpeg_resampled(const char* path, int format, Picture* const* destinations, int count) {
    if (!path) return kReadNoPath;
    if (!destinations || count < 1) return kReadNoRecord;
    for (int d = 0; d < count; d++)
        if (!destinations[d] || !same_family(format, *destinations[d])) return kReadNoRecord;
    // The planner ignores the decoded size and always hands over the caller's fixed destinations.
    DestinationPlanner fixed = [&](int, int, std::vector<Picture*>& chosen) {
        chosen.assign(destinations, destinations + count);
        return 1;
    };
    ResampleSink sink(format, fixed);
    return decode_jpeg(path, format, sink);
}

int read_jpeg_resampled_from(std::FILE* file, const char* name, int format,
                             const DestinationPlanner& plan, JpegMetadata* metadata) {
    // Both a missing stream and a missing name are reported as kReadNoPath.
    if (!file || !name) return kReadNoPath;
    ResampleSink sink(format, plan);
    return decode_stream(file, name, format, sink, metadata);
}

const char* last_read_failure() { return read_failure.c_str(); }

}  // namespace pelraw
