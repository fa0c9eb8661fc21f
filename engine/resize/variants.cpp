// Resized JPEG files written beside each JPEG input: one custom width (-R) or a fixed series.
#include "engine/resize/variants.h"

#include <strings.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/report/host.h"
#include "engine/jpeg/io.h"
#include "engine/report/messages.h"
#include "engine/report/outcome.h"
#include "engine/base/output_folder.h"
#include "engine/base/partial_files.h"
#include "engine/image/picture.h"

namespace pelraw {

namespace {

constexpr int kBaseWidth = 200;
constexpr const char* kBaseSuffix = "_tn200.jpg";
constexpr int kMaxJpegDimension = 65500;                      // the JPEG coder's own limit
constexpr const char* kJpegExtensions[] = {".jpg", ".jpeg"};  // in any case

// The fixed series after the base thumbnail, in order. A size is written when the source is
// at least `min_source_width` wide; since the bounds only grow, a skipped size ends the series.
struct FixedSize {
    int width;
    const char* suffix;
    int min_source_width;
};

constexpr FixedSize kFixedSeries[] = {
    {120, "_tn120.jpg", 0},    {100, "_tn100.jpg", 0},       {684, "_res684.jpg", 685},
    {900, "_res900.jpg", 900}, {1280, "_res1280.jpg", 1281},
};

struct Variant {
    int width = 0, height = 0;
    std::string name;
    Picture picture;
    ~Variant() { release_picture(&picture); }
};

using Variants = std::vector<std::unique_ptr<Variant>>;

// Any entry, a dangling link too.
bool file_exists(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

// `first` as told beside `second`: without the folders the two share.
std::string name_beside(const std::string& first, const std::string& second) {
    size_t common = 0;
    for (size_t i = 0; i < first.size() && i < second.size() && first[i] == second[i]; i++)
        if (first[i] == '/') common = i + 1;
    return first.substr(common);
}

bool can_read(const char* path) { return access(path, R_OK) == 0; }

// One side from the other: the decoded frame's aspect ratio, truncated, then rounded up to
// even. `frame_side` is the frame's side that `side` sizes, `frame_other` the one made.
int other_side(int side, int frame_side, int frame_other) {
    int64_t other = int64_t{side} * frame_other / frame_side;
    other += other & 1;
    return other > kMaxJpegDimension ? kMaxJpegDimension + 1 : static_cast<int>(other);
}

// Path the names are built from: the input, or (when it is gone) the fallback folder with its
// file name.
std::string input_path(const VariantRequest& request) {
    const std::string& name = request.input_name;
    if (request.placement.directory_mode || can_read(name.c_str())) return name;
    size_t slash = name.rfind('/');
    return request.fallback_folder + (slash == std::string::npos ? name : name.substr(slash + 1));
}

// No work for this input: the reason is its outcome.
std::unique_ptr<VariantJob> skip(InputOutcome& outcome, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::unique_ptr<VariantJob> skip(InputOutcome& outcome, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    outcome.note_skipped_v(format, arguments);
    va_end(arguments);
    return nullptr;
}

// No work for this input because something went wrong: the reason is its outcome.
std::unique_ptr<VariantJob> fail(InputOutcome& outcome, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
std::unique_ptr<VariantJob> fail(InputOutcome& outcome, const char* format, ...) {
    std::va_list arguments;
    va_start(arguments, format);
    outcome.note_failed_v(format, arguments);
    va_end(arguments);
    return nullptr;
}

std::unique_ptr<VariantJob> not_a_jpeg(const VariantRequest& request, InputOutcome& outcome) {
    outcome.note_not_taken(request.placement.directory_mode, "not a JPEG");
    return nullptr;
}

// A JPEG stream starts with its start-of-image marker.
bool starts_like_jpeg(std::FILE* source) {
    uint8_t marker[2] = {};
    std::rewind(source);
    return std::fread(marker, 1, 2, source) == 2 && marker[0] == 0xFF && marker[1] == 0xD8;
}

// Written to a temporary file that replaces the target only when complete, so a failure
// leaves neither a partial file nor a damaged previous one. Returns "" or the reason.
std::string write_variant(const VariantJob& job, const Variant& variant,
                          const JpegMetadata& metadata) {
    const char* name = variant.name.c_str();
    PartialFile output;
    if (!output.open(job.folder.get(), leaf_of(variant.name))) {
        std::string reason = std::strerror(errno);
        err_printf("can't open %s: %s\n", name, reason.c_str());
        return reason;
    }
    const Picture& picture = variant.picture;
    int result = job.rgb
                     ? write_rgb_jpeg_to(output.stream(), name, picture.plane[0], picture.stride[0],
                                         picture.width, picture.height, job.quality, &metadata)
                     : write_yuv_jpeg_to(output.stream(), name, picture.plane[0], picture.width,
                                         picture.height, job.quality, kFormatYuv422, &metadata);
    if (result != 1 && !std::ferror(output.stream())) return "cannot encode the output";
    if (!output.commit(job.existing)) {  // a failed write fails it too, with the system's reason
        std::string reason = std::strerror(errno);
        err_printf("%s: %s\n", name, reason.c_str());
        return reason;
    }
    return "";
}

// Makes the destination picture of each variant; a size that cannot be made ends the list.
int create_pictures(const VariantJob& job, Variants& variants, int format) {
    for (size_t i = 0; i < variants.size(); i++) {
        Variant& variant = *variants[i];
        bool fits = variant.width >= 1 && variant.width <= kMaxJpegDimension &&
                    variant.height >= 1 && variant.height <= kMaxJpegDimension;
        if (!fits || create_picture(&variant.picture, format, variant.width, variant.height,
                                    16 * variant.width) < 1) {
            err_printf("%s: cannot make a %d x %d output\n", job.input_name.c_str(), variant.width,
                       variant.height);
            variants.resize(i);
            break;
        }
    }
    return variants.empty() ? kReadCreateFailed : 1;
}

// The rest of the fixed series, named from the base. Which sizes a source gets is decided by
// its size in the metadata, as whether it gets any.
void add_fixed_series(const VariantJob& job, Variants& variants) {
    const int source = measured_side(job.long_edge, job.raw_width, job.raw_height);
    for (const FixedSize& size : kFixedSeries) {
        if (source < size.min_source_width) break;
        auto variant = std::make_unique<Variant>();
        variant->width = size.width;
        variant->name = job.base + size.suffix;
        variants.push_back(std::move(variant));
    }
}

// The file names of every output the job writes, all in one folder.
std::vector<std::string> output_leaves(const VariantJob& job) {
    std::vector<std::string> leaves{leaf_of(job.first_name)};
    if (job.custom) return leaves;
    const int source = measured_side(job.long_edge, job.raw_width, job.raw_height);
    for (const FixedSize& size : kFixedSeries) {
        if (source < size.min_source_width) break;
        leaves.push_back(leaf_of(job.base + size.suffix));
    }
    return leaves;
}

// A variant's shape for a frame: its size (in `width` until now) on the measured side, the
// other side from the frame's aspect ratio; with "don't enlarge", a frame whose measured side
// is smaller keeps its own shape.
void shape_variant(VariantJob& job, Variant& variant, int frame_width, int frame_height) {
    const int size = variant.width;
    if (job.no_enlarging && size > measured_side(job.long_edge, frame_width, frame_height)) {
        variant.width = job.kept_width = frame_width;
        variant.height = frame_height;
    } else if (job.long_edge && frame_height > frame_width) {
        variant.height = size;
        variant.width = other_side(size, frame_height, frame_width);
    } else {
        variant.height = other_side(size, frame_width, frame_height);
    }
}

// The sizes and destination pictures of every variant for a frame of the given size.
int plan_destinations(VariantJob& job, Variants& variants, int format, int frame_width,
                      int frame_height) {
    if (!job.custom) add_fixed_series(job, variants);
    for (auto& variant : variants) shape_variant(job, *variant, frame_width, frame_height);
    return create_pictures(job, variants, format);
}

// The variants averaged in RGB as the job writes them: YCbCr outputs converted after the
// averaging, at their own size.
bool finish_variants(const VariantJob& job, Variants& variants) {
    if (job.rgb) return true;
    for (auto& variant : variants) {
        Picture yuv;
        if (convert_rgb_to_yuv422(variant->picture, &yuv) < 1) return false;
        variant->picture = std::move(yuv);
    }
    return true;
}

// A decoded picture averaged into every variant.
bool resample_into(VariantJob& job, Variants& variants) {
    const Picture& source = job.picture;
    if (plan_destinations(job, variants, kFormatRgb, source.width, source.height) < 1) return false;
    for (auto& variant : variants)
        if (resample_picture(&source, &variant->picture) < 1) return false;
    return finish_variants(job, variants);
}

// The rows of a streamed picture averaged into every variant, shaped by the picture's size.
ResampledPictures resampled_variants(VariantJob& job, Variants& variants) {
    return ResampledPictures([&](int width, int height, std::vector<Picture*>& destinations) {
        if (plan_destinations(job, variants, kFormatRgb, width, height) < 1) return false;
        for (auto& variant : variants) destinations.push_back(&variant->picture);
        return true;
    });
}

// Decodes the input once into every variant; the shapes follow the decoded frame, whatever
// identification read from the metadata.
bool decode_into(VariantJob& job, Variants& variants, JpegMetadata& metadata) {
    int format = job.rgb ? kFormatRgb : kFormatYuv422;
    DestinationPlanner plan = [&](int frame_width, int frame_height,
                                  std::vector<Picture*>& destinations) {
        int made = plan_destinations(job, variants, format, frame_width, frame_height);
        for (auto& variant : variants) destinations.push_back(&variant->picture);
        return made;
    };
    std::rewind(job.source.get());
    return read_jpeg_resampled_from(job.source.get(), job.input_name.c_str(), format, plan,
                                    &metadata) >= 1;
}

void write_variants(VariantJob& job, const Variants& variants, const JpegMetadata& metadata) {
    const std::string* last_written = nullptr;
    std::string failure;
    for (const auto& variant : variants) {
        std::string reason = write_variant(job, *variant, metadata);
        if (reason.empty()) {
            last_written = &variant->name;
            job.outcome.note_written(variant->name);
        } else if (failure.empty()) {
            failure = reason;
        }
    }
    if (!last_written)
        return job.outcome.note_failed("cannot write the output: %s", failure.c_str());
    std::string remark = job.remark;
    if (job.kept_width)
        remark += (remark.empty() ? "" : "; ") + std::string("not enlarged: ") +
                  std::to_string(job.kept_width) + " wide";
    job.outcome.reason = remark;
    upstream_img_completed_message(last_written->c_str(), job.raw_width, job.raw_height);
}

}  // namespace

std::string ReservedOutputs::claim(int folder, const std::vector<std::string>& leaves,
                                   const std::string& input) {
    struct stat info;
    if (fstat(folder, &info) != 0) return "";
    // By the folder's identity: two spellings of one folder are one folder.
    for (const std::string& leaf : leaves) {
        auto found = owners_.find({info.st_dev, info.st_ino, leaf});
        if (found != owners_.end()) return found->second;
    }
    for (const std::string& leaf : leaves)
        owners_.emplace(std::tuple{info.st_dev, info.st_ino, leaf}, input);
    return "";
}

int measured_side(bool long_edge, int width, int height) {
    return long_edge ? std::max(width, height) : width;
}

int widest_output(const VariantRequest& request) {
    if (request.custom) return custom_variant_width(request.width_text.c_str());
    int widest = kBaseWidth;
    const int source = measured_side(request.long_edge, request.raw_width, request.raw_height);
    for (const FixedSize& size : kFixedSeries) {
        if (source < size.min_source_width) break;
        widest = std::max(widest, size.width);
    }
    return widest;
}

size_t jpeg_extension_length(const char* path) {
    size_t length = std::strlen(path);
    for (const char* extension : kJpegExtensions) {
        size_t size = std::strlen(extension);
        if (length >= size && strcasecmp(path + length - size, extension) == 0) return size;
    }
    return 0;
}

int custom_variant_width(const char* text) {
    long value = 0;
    if (!*text) return 0;
    for (const char* p = text; *p; p++) {
        if (*p < '0' || *p > '9') return 0;
        value = value * 10 + (*p - '0');
        if (value > kMaxJpegDimension) return 0;
    }
    if (value < 1) return 0;
    return static_cast<int>(value + (value & 1));
}

bool is_generated_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    if (is_partial_file_name(slash ? slash + 1 : path)) return true;
    // "_res" or "_tn", one or more digits, then exactly ".jpg" at the end.
    auto generated_after = [](const char* marker, size_t length) {
        const char* p = marker + length;
        const char* digits = p;
        while (*p >= '0' && *p <= '9') p++;
        return p > digits && std::strcmp(p, ".jpg") == 0;
    };
    auto last_of = [path](const char* marker) {
        const char* found = nullptr;
        for (const char* p = std::strstr(path, marker); p; p = std::strstr(p + 1, marker))
            found = p;
        return found;
    };
    const char* res = last_of("_res");
    if (res && generated_after(res, 4)) return true;
    const char* tn = last_of("_tn");
    return tn && generated_after(tn, 3);
}

std::unique_ptr<VariantJob> plan_variants(const VariantRequest& request, std::FILE* given,
                                          InputOutcome& outcome) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> source(given, std::fclose);
    const char* name = request.input_name.c_str();
    std::string input = input_path(request);
    size_t extension =
        request.decoded_input ? request.extension_length : jpeg_extension_length(input.c_str());
    if (!extension && !request.decoded_input) return not_a_jpeg(request, outcome);
    auto job = std::make_unique<VariantJob>();
    job->input_name = request.input_name;
    const std::string place = output_place(request.placement, input);
    job->base = place.substr(0, place.size() - extension);
    if (file_exists(job->base + kBaseSuffix) && !request.force)
        return skip(outcome, "its thumbnails exist already");
    if (source || !request.decoded_input) {
        job->source.reset(source ? source.release() : std::fopen(name, "rb"));
        if (!job->source) return fail(outcome, "cannot open: %s", std::strerror(errno));
        if (!starts_like_jpeg(job->source.get())) {
            err_printf("%s: not a JPEG\n", name);
            return not_a_jpeg(request, outcome);
        }
    }
    if (!request.raw_width) return skip(outcome, "no size in its metadata");

    upstream_img_started_message(input.c_str(), request.raw_width, request.raw_height);
    job->custom = request.custom;
    job->raw_width = request.raw_width;
    job->raw_height = request.raw_height;
    job->quality = request.quality;
    job->rgb = request.rgb;
    job->no_enlarging = request.no_enlarging;
    job->long_edge = request.long_edge;
    const char* width_text = request.width_text.c_str();
    if (job->custom) {
        job->first_width = custom_variant_width(width_text);
        job->first_name = job->base + "_res" + width_text + ".jpg";
    } else {
        job->first_width = kBaseWidth;
        job->first_name = job->base + kBaseSuffix;
    }
    if (!job->first_width) return fail(outcome, "width \"%s\" refused", width_text);
    if (job->first_name.size() >= size_t(kPathSize)) {
        err_printf("%s: name too long for its outputs\n", name);
        return fail(outcome, "name too long for its outputs");
    }
    const std::string named = folder_of(job->first_name);
    job->folder = open_output_folder(request.placement, job->first_name);
    if (!job->folder || faccessat(job->folder.get(), ".", W_OK | X_OK, 0) != 0) {
        std::string reason = std::strerror(errno);
        err_printf("%s: cannot write in %s: %s\n", name, named.empty() ? "." : named.c_str(),
                   reason.c_str());
        return fail(outcome, "cannot write the output: %s", reason.c_str());
    }
    if (request.reserved) {
        const std::string owner =
            request.reserved->claim(job->folder.get(), output_leaves(*job), request.input_name);
        if (!owner.empty()) {
            const std::string first = name_beside(owner, request.input_name);
            err_printf("%s: same output as %s\n", name, first.c_str());
            return skip(outcome, "same output as %s", first.c_str());
        }
    }
    out_printf("Generating tn_filename(%s)\n", job->first_name.c_str());
    if (entry_exists(job->folder.get(), leaf_of(job->first_name))) {
        if (!confirm_overwrite(job->first_name.c_str())) {
            outcome.note_kept(job->first_name);
            return nullptr;
        }
        job->existing = Existing::replace;  // for the rest of the series too
    }
    job->outcome = outcome;
    return job;
}

void run_variant_job(VariantJob& job) {
    Variants variants;
    auto first = std::make_unique<Variant>();
    first->width = job.first_width;
    first->name = job.first_name;
    variants.push_back(std::move(first));
    JpegMetadata metadata;
    if (job.stream_picture) {
        // What it holds (the input's descriptor) goes when it returns, and when it throws.
        const auto stream_picture = std::exchange(job.stream_picture, nullptr);
        ResampledPictures rows = resampled_variants(job, variants);
        if (!stream_picture(job, rows)) {
            if (rows.refused()) job.outcome.note_failed("cannot make the outputs");
            return;
        }
        if (!rows.complete() || !finish_variants(job, variants))
            return job.outcome.note_failed("cannot make the outputs");
        metadata.exif = job.exif;
        metadata.xmp = std::move(job.xmp);
        metadata.icc = std::move(job.icc);
        return write_variants(job, variants, metadata);
    }
    if (job.make_picture) {
        // What it holds (a decode's state) goes when it returns, and when it throws.
        const auto make_picture = std::exchange(job.make_picture, nullptr);
        if (!make_picture(job)) return;
    }
    if (job.picture.plane[0]) {
        bool made = resample_into(job, variants);
        release_picture(&job.picture);  // the full-size picture is not needed any more
        if (!made) return job.outcome.note_failed("cannot make the outputs");
        metadata.exif = job.exif;
        metadata.xmp = std::move(job.xmp);
        metadata.icc = std::move(job.icc);
        return write_variants(job, variants, metadata);
    }
    if (!decode_into(job, variants, metadata)) {
        if (job.fallback_picture) {
            err_printf("%s: its camera preview does not decode; decoding the raw data\n",
                       job.input_name.c_str());
            job.make_picture = std::exchange(job.fallback_picture, nullptr);
            job.source.reset();
            job.source_bytes = {};
            return run_variant_job(job);
        }
        out_printf("ERROR: Failed to read file in memory for thumbnail generation.\n");
        const char* reason = last_read_failure();
        return job.outcome.note_failed("truncated or corrupt: %s",
                                       *reason ? reason : "cannot decode");
    }
    if (!job.exif.empty()) metadata.exif = job.exif;
    write_variants(job, variants, metadata);
}

void generate_variants(const VariantRequest& request, std::FILE* source, InputOutcome& outcome) {
    std::unique_ptr<VariantJob> job = plan_variants(request, source, outcome);
    if (!job) return;
    run_variant_job(*job);
    outcome = job->outcome;
}

}  // namespace pelraw
