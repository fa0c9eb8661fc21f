// Resized JPEG files written beside each JPEG input: one custom width (-R) or a fixed series.
#include "engine/variants.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/jpeg_io.h"
#include "engine/messages.h"
#include "engine/outcome.h"
#include "engine/partial_files.h"
#include "engine/picture.h"
#include "engine/state.h"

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

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool can_read(const char* path) { return access(path, R_OK) == 0; }

// Height for a width: the decoded frame's aspect ratio, truncated, then rounded up to even.
int variant_height(int width, int frame_width, int frame_height) {
    int64_t height = int64_t{width} * frame_height / frame_width;
    height += height & 1;
    return height > kMaxJpegDimension ? kMaxJpegDimension + 1 : static_cast<int>(height);
}

// Path the names are built from: the input, or (when it is gone) the output folder with its
// file name.
std::string input_path() {
    const char* name = state.input_name;
    if (state.call.directory_mode || can_read(name)) return name;
    const char* slash = std::strrchr(name, '/');
    return std::string(state.g_image_path) + (slash ? slash + 1 : name);
}

std::string folder_of(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

using Stream = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

// The caller's stream on the input, or the input opened by name (owned by `opened`).
std::FILE* source_stream(std::FILE* given, Stream& opened) {
    if (given) return given;
    opened.reset(std::fopen(state.input_name, "rb"));
    return opened.get();
}

// A JPEG stream starts with its start-of-image marker.
bool starts_like_jpeg(std::FILE* source) {
    uint8_t marker[2] = {};
    std::rewind(source);
    return std::fread(marker, 1, 2, source) == 2 && marker[0] == 0xFF && marker[1] == 0xD8;
}

// Written to a temporary file that replaces the target only when complete, so a failure
// leaves neither a partial file nor a damaged previous one. Returns "" or the reason.
std::string write_variant(const Variant& variant, bool rgb, const JpegMetadata& metadata) {
    const char* name = variant.name.c_str();
    PartialFile output;
    if (!output.open(variant.name)) {
        std::string reason = std::strerror(errno);
        err_printf("can't open %s: %s\n", name, reason.c_str());
        return reason;
    }
    const Picture& picture = variant.picture;
    int quality = state.call.jpeg_quality;
    int result = rgb ? write_rgb_jpeg_to(output.stream(), name, picture.plane[0], picture.stride[0],
                                         picture.width, picture.height, quality, &metadata)
                     : write_yuv_jpeg_to(output.stream(), name, picture.plane[0], picture.width,
                                         picture.height, quality, kFormatYuv422, &metadata);
    if (result != 1) return "cannot encode the output";
    if (!output.commit()) {
        std::string reason = std::strerror(errno);
        err_printf("%s: %s\n", name, reason.c_str());
        return reason;
    }
    return "";
}

// Makes the destination picture of each variant; a size that cannot be made ends the list.
int create_pictures(Variants& variants, int format) {
    for (size_t i = 0; i < variants.size(); i++) {
        Variant& variant = *variants[i];
        bool fits = variant.width <= kMaxJpegDimension && variant.height >= 1 &&
                    variant.height <= kMaxJpegDimension;
        if (!fits || create_picture(&variant.picture, format, variant.width, variant.height,
                                    16 * variant.width) < 1) {
            err_printf("%s: cannot make a %d x %d output\n", state.input_name, variant.width,
                       variant.height);
            variants.resize(i);
            break;
        }
    }
    return variants.empty() ? kReadCreateFailed : 1;
}

// The rest of the fixed series, named from the base. Which sizes a source gets is decided by
// its size in the metadata, as whether it gets any.
void add_fixed_series(Variants& variants, const std::string& base) {
    for (const FixedSize& size : kFixedSeries) {
        if (state.raw_width < size.min_source_width) break;
        auto variant = std::make_unique<Variant>();
        variant->width = size.width;
        variant->name = base + size.suffix;
        variants.push_back(std::move(variant));
    }
}

// Decodes the input once into every variant; the shapes follow the decoded frame, whatever
// identification read from the metadata.
bool decode_into(std::FILE* source, Variants& variants, const std::string& base, int format,
                 JpegMetadata& metadata) {
    DestinationPlanner plan = [&](int frame_width, int frame_height,
                                  std::vector<Picture*>& destinations) {
        if (!state.call.custom_variant) add_fixed_series(variants, base);
        for (auto& variant : variants)
            variant->height = variant_height(variant->width, frame_width, frame_height);
        int made = create_pictures(variants, format);
        for (auto& variant : variants) destinations.push_back(&variant->picture);
        return made;
    };
    std::rewind(source);
    return read_jpeg_resampled_from(source, state.input_name, format, plan, &metadata) >= 1;
}

// The one variant asked for (-R) or the base thumbnail of the series.
std::unique_ptr<Variant> first_variant(const std::string& base) {
    auto variant = std::make_unique<Variant>();
    if (state.call.custom_variant) {
        variant->width = custom_variant_width(state.variant_width_text);
        variant->name = base + "_res" + state.variant_width_text + ".jpg";
    } else {
        variant->width = kBaseWidth;
        variant->name = base + kBaseSuffix;
    }
    return variant;
}

void write_variants(const Variants& variants, bool rgb, const JpegMetadata& metadata) {
    const std::string* last_written = nullptr;
    std::string failure;
    for (const auto& variant : variants) {
        std::string reason = write_variant(*variant, rgb, metadata);
        if (reason.empty()) {
            last_written = &variant->name;
            note_written(variant->name);
        } else if (failure.empty()) {
            failure = reason;
        }
    }
    if (last_written)
        upstream_img_completed_message(last_written->c_str(), state.raw_width, state.raw_height);
    else
        note_skipped("cannot write the output: %s", failure.c_str());
}

}  // namespace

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

void generate_variants(std::FILE* source) {
    std::string input = input_path();
    size_t extension = jpeg_extension_length(input.c_str());
    if (!extension) return note_skipped("not a JPEG");
    std::string base = input.substr(0, input.size() - extension);
    if (file_exists(base + kBaseSuffix) && !state.force_variants)
        return note_skipped("its thumbnails exist already");
    Stream opened(nullptr, std::fclose);
    source = source_stream(source, opened);
    if (!source) return note_skipped("cannot open: %s", std::strerror(errno));
    if (!starts_like_jpeg(source)) {
        err_printf("%s: not a JPEG\n", state.input_name);
        return note_skipped("not a JPEG");
    }
    if (!state.raw_width) return note_skipped("no size in its metadata");

    upstream_img_started_message(input.c_str(), state.raw_width, state.raw_height);
    Variants variants;
    variants.push_back(first_variant(base));
    const Variant& first = *variants.front();
    if (!first.width) return note_skipped("width \"%s\" refused", state.variant_width_text);
    if (first.name.size() >= size_t(kPathSize)) {
        err_printf("%s: name too long for its outputs\n", state.input_name);
        return note_skipped("name too long for its outputs");
    }
    std::string folder = folder_of(first.name);
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        std::string reason = std::strerror(errno);
        err_printf("%s: cannot write in %s: %s\n", state.input_name, folder.c_str(),
                   reason.c_str());
        return note_skipped("cannot write the output: %s", reason.c_str());
    }
    out_printf("Generating tn_filename(%s)\n", first.name.c_str());
    if (file_exists(first.name) && !confirm_overwrite(first.name.c_str()))
        return note_kept(first.name);

    bool rgb = state.call.rgb_output;
    JpegMetadata metadata;
    if (!decode_into(source, variants, base, rgb ? kFormatRgb : kFormatYuv422, metadata)) {
        out_printf("ERROR: Failed to read file in memory for thumbnail generation.\n");
        const char* reason = last_read_failure();
        return note_skipped("truncated or corrupt: %s", *reason ? reason : "cannot decode");
    }
    write_variants(variants, rgb, metadata);
}

}  // namespace pelraw
