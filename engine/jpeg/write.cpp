// JPEG outputs: RGB-stored files from packed pixels, raw-data YCbCr files from planes.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "engine/jpeg/error.h"
#include "engine/jpeg/io.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Sampling factors (horizontal, vertical) and the announcement of each raw-data layout.
struct YuvLayout {
    int format;
    int y_h, y_v, c_h, c_v;
    bool y_second_tables;  // luma coded with table set 1
    const char* announcement;
};

constexpr YuvLayout kYuvLayouts[] = {
    {10, 2, 2, 1, 2, false, "writing a YUV422P file\n"},
    {13, 2, 2, 1, 2, false, "writing a YUV422 file\n"},
    {21, 2, 2, 2, 2, false, "writing a YUV444 file\n"},
    {20, 1, 1, 1, 1, true, "writing a YUV444P file\n"},
};
constexpr YuvLayout kYuv420Layout{0, 2, 2, 1, 1, false, "writing a YUV420P file\n"};

const YuvLayout& yuv_layout(int format) {
    for (const YuvLayout& layout : kYuvLayouts)
        if (layout.format == format) return layout;
    return kYuv420Layout;
}

struct EncodeJob {
    jpeg_compress_struct cinfo{};
    JpegErrorManager errors;
    const JpegMetadata* metadata = nullptr;
    std::vector<uint8_t> exif;  // the source's, with the output's size
};

// The colour transform segment as the library writes it: "Adobe", version 100, two flag
// words, then the transform (0 none, 1 YCbCr).
constexpr uint8_t kAdobeRgbMarker[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0};
constexpr uint8_t kAdobeYccMarker[] = {'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 1};

void write_segment(jpeg_compress_struct& cinfo, int marker, const std::vector<uint8_t>& data) {
    if (data.empty() || data.size() > kMaxSegmentPayload) return;
    jpeg_write_marker(&cinfo, marker, data.data(), static_cast<unsigned>(data.size()));
}

// Before jpeg_start_compress: with EXIF the library's own header segments are held back, so
// that EXIF comes first as cameras write it.
bool hold_header_segments(EncodeJob& job) {
    if (job.exif.empty()) return false;
    bool adobe = job.cinfo.write_Adobe_marker;
    job.cinfo.write_JFIF_header = FALSE;
    job.cinfo.write_Adobe_marker = FALSE;
    return adobe;
}

// After jpeg_start_compress.
void write_metadata(EncodeJob& job, bool adobe) {
    jpeg_compress_struct& cinfo = job.cinfo;
    write_segment(cinfo, JPEG_APP0 + 1, job.exif);
    if (adobe) {
        const uint8_t* marker =
            cinfo.jpeg_color_space == JCS_YCbCr ? kAdobeYccMarker : kAdobeRgbMarker;
        jpeg_write_marker(&cinfo, JPEG_APP0 + 14, marker, sizeof kAdobeRgbMarker);
    }
    if (!job.metadata) return;
    for (const std::vector<uint8_t>& xmp : job.metadata->xmp)
        write_segment(cinfo, JPEG_APP0 + 1, xmp);
    for (const std::vector<uint8_t>& chunk : job.metadata->icc)
        write_segment(cinfo, JPEG_APP0 + 2, chunk);
}

// Prepared before any library call, so that the recovery region allocates nothing.
bool prepare_metadata(EncodeJob& job, const JpegMetadata* metadata, int width, int height) {
    job.metadata = metadata;
    if (!metadata || metadata->exif.empty()) return true;
    try {
        job.exif = exif_for_output(metadata->exif, width, height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// One plane of the caller's buffer and the padded band handed to the library: rows past the
// bottom repeat the last row and columns past the edge the last column, so the encoder never
// reads outside the planes whatever their size.
struct PlaneBand {
    const uint8_t* plane;
    int width, height, band_rows, padded_width;
    std::vector<uint8_t> storage;
    std::vector<JSAMPROW> rows;

    void fill(int band_start) {
        for (int i = 0; i < band_rows; i++) {
            int source_row = std::min(band_start + i, height - 1);
            uint8_t* out = storage.data() + size_t(i) * padded_width;
            std::memcpy(out, plane + int64_t{source_row} * width, width);
            std::fill(out + width, out + padded_width, out[width - 1]);
        }
    }
};

void set_common_fields(jpeg_compress_struct& cinfo, std::FILE* file, int width, int height) {
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(width);
    cinfo.image_height = static_cast<JDIMENSION>(height);
    cinfo.input_components = 3;
}

int run_rgb_encoder(EncodeJob& job, std::FILE* file, const uint8_t* pixels, int stride, int width,
                    int height, int quality) {
    jpeg_compress_struct& cinfo = job.cinfo;
    cinfo.err = install_error_manager(job.errors);
    if (setjmp(job.errors.recovery)) return kWriteEncoderError;
    jpeg_create_compress(&cinfo);
    set_common_fields(cinfo, file, width, height);
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_RGB);  // R, G, B stored as such, all at full resolution
    jpeg_set_quality(&cinfo, quality, TRUE);
    bool adobe = hold_header_segments(job);
    jpeg_start_compress(&cinfo, TRUE);
    write_metadata(job, adobe);
    for (int y = 0; y < height; y++) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + int64_t{y} * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    return 1;
}

void set_yuv_fields(jpeg_compress_struct& cinfo, const YuvLayout& layout) {
    cinfo.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&cinfo);
    cinfo.raw_data_in = TRUE;
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    cinfo.comp_info[0].h_samp_factor = layout.y_h;
    cinfo.comp_info[0].v_samp_factor = layout.y_v;
    for (int c = 1; c < 3; c++) {
        cinfo.comp_info[c].h_samp_factor = layout.c_h;
        cinfo.comp_info[c].v_samp_factor = layout.c_v;
    }
    if (layout.y_second_tables) {
        cinfo.comp_info[0].quant_tbl_no = 1;
        cinfo.comp_info[0].dc_tbl_no = 1;
        cinfo.comp_info[0].ac_tbl_no = 1;
    }
}

// Bands are prepared between library calls; preparing one allocates nothing.
int run_yuv_encoder(EncodeJob& job, std::FILE* file, PlaneBand* bands, const YuvLayout& layout,
                    int width, int height, int quality) {
    jpeg_compress_struct& cinfo = job.cinfo;
    cinfo.err = install_error_manager(job.errors);
    if (setjmp(job.errors.recovery)) return kWriteEncoderError;
    jpeg_create_compress(&cinfo);
    set_common_fields(cinfo, file, width, height);
    set_yuv_fields(cinfo, layout);
    jpeg_set_quality(&cinfo, quality, TRUE);
    bool adobe = hold_header_segments(job);
    jpeg_start_compress(&cinfo, TRUE);
    write_metadata(job, adobe);
    int band_height = cinfo.max_v_samp_factor * DCTSIZE;
    for (int r = 0; r < height; r += band_height) {
        JSAMPARRAY planes[3];
        for (int c = 0; c < 3; c++) {
            bands[c].fill(r * bands[c].band_rows / band_height);
            planes[c] = bands[c].rows.data();
        }
        jpeg_write_raw_data(&cinfo, planes, static_cast<JDIMENSION>(band_height));
    }
    jpeg_finish_compress(&cinfo);
    return 1;
}

bool prepare_bands(PlaneBand* bands, const uint8_t* pixels, const YuvLayout& layout, int width,
                   int height) {
    int max_h = std::max(layout.y_h, layout.c_h), max_v = std::max(layout.y_v, layout.c_v);
    const uint8_t* plane = pixels;
    for (int c = 0; c < 3; c++) {
        int h = c ? layout.c_h : layout.y_h, v = c ? layout.c_v : layout.y_v;
        PlaneBand& band = bands[c];
        band.plane = plane;
        band.width = static_cast<int>((int64_t{width} * h + max_h - 1) / max_h);
        band.height = static_cast<int>((int64_t{height} * v + max_v - 1) / max_v);
        band.band_rows = v * DCTSIZE;
        // Whole MCUs: the encoder reads every block of the last MCU column.
        int64_t mcus = (int64_t{width} + max_h * DCTSIZE - 1) / (max_h * DCTSIZE);
        band.padded_width = static_cast<int>(mcus * h * DCTSIZE);
        try {
            band.storage.assign(size_t(band.band_rows) * band.padded_width, 0);
            band.rows.resize(band.band_rows);
        } catch (const std::bad_alloc&) {
            return false;
        }
        for (int i = 0; i < band.band_rows; i++)
            band.rows[i] = band.storage.data() + size_t(i) * band.padded_width;
        plane += int64_t{band.width} * band.height;
    }
    return true;
}

std::FILE* create_output(const char* path) {
    std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file) err_printf("can't open %s: %s\n", path ? path : "(null)", std::strerror(errno));
    return file;
}

// Closes the file; a failed write or close removes what was written.
int close_output(std::FILE* file, const char* path, int result) {
    const bool failed_write = std::ferror(file) != 0;
    if ((std::fclose(file) != 0 || failed_write) && (result == 1 || failed_write)) {
        err_printf("%s: %s\n", path, std::strerror(errno ? errno : EIO));
        result = kWriteEncoderError;
    }
    if (result != 1) std::remove(path);
    return result;
}

// A failed write of the stream is left to whoever holds the stream: it knows the system's
// reason, where the coder only knows that a write fell short.
void report_write_failure(std::FILE* file, const char* name, const EncodeJob& job) {
    if (std::ferror(file)) return;
    err_printf("%s: %s\n", name, job.errors.message[0] ? job.errors.message : "cannot encode");
}

}  // namespace

int write_rgb_jpeg_to(std::FILE* file, const char* name, const uint8_t* pixels, int stride,
                      int width, int height, int quality, const JpegMetadata* metadata) {
    std::unique_ptr<EncodeJob> job(new (std::nothrow) EncodeJob);
    if (!job || !pixels || !prepare_metadata(*job, metadata, width, height))
        return kWriteEncoderError;
    int result = run_rgb_encoder(*job, file, pixels, stride, width, height, quality);
    if (result == 1 && std::ferror(file)) result = kWriteEncoderError;
    if (result != 1) report_write_failure(file, name, *job);
    jpeg_destroy_compress(&job->cinfo);
    return result;
}

int write_yuv_jpeg_to(std::FILE* file, const char* name, const uint8_t* pixels, int width,
                      int height, int quality, int format, const JpegMetadata* metadata) {
    const YuvLayout& layout = yuv_layout(format);
    out_printf("%s", layout.announcement);
    std::unique_ptr<EncodeJob> job(new (std::nothrow) EncodeJob);
    PlaneBand bands[3];
    if (!job || !pixels || width < 1 || height < 1 ||
        !prepare_bands(bands, pixels, layout, width, height) ||
        !prepare_metadata(*job, metadata, width, height))
        return kWriteEncoderError;
    int result = run_yuv_encoder(*job, file, bands, layout, width, height, quality);
    if (result == 1 && std::ferror(file)) result = kWriteEncoderError;
    if (result != 1) report_write_failure(file, name, *job);
    jpeg_destroy_compress(&job->cinfo);
    return result;
}

int write_rgb_jpeg(const char* path, const uint8_t* pixels, int stride, int width, int height,
                   int quality) {
    std::FILE* file = create_output(path);
    if (!file) return kWriteCannotCreate;
    int result = write_rgb_jpeg_to(file, path, pixels, stride, width, height, quality);
    return close_output(file, path, result);
}

int write_yuv_jpeg(const char* path, const uint8_t* pixels, int /*stride*/, int width, int height,
                   int quality, int format) {
    std::FILE* file = create_output(path);
    if (!file) return kWriteCannotCreate;
    int result = write_yuv_jpeg_to(file, path, pixels, width, height, quality, format);
    return close_output(file, path, result);
}

}  // namespace pelraw
