// Resized JPEG files written beside each JPEG input: one custom width (-R) or a fixed series.
#include "engine/variants.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/host.h"
#include "engine/jpeg_io.h"
#include "engine/picture.h"
#include "engine/state.h"

namespace pelraw {

namespace {

constexpr int kBaseWidth = 200;
constexpr const char* kBaseSuffix = "_tn200.jpg";
constexpr long kMaxWidthValue = 65535;    // larger width texts are refused
constexpr int kMaxJpegDimension = 65500;  // the JPEG coder's own limit
constexpr int kMaxTemporaryAttempts = 100;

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
    int width, height;
    std::string name;
    Picture picture;
};

bool ends_with(const std::string& text, const char* suffix) {
    size_t length = std::strlen(suffix);
    return text.size() >= length && text.compare(text.size() - length, length, suffix) == 0;
}

bool file_exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

bool can_read(const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (file) std::fclose(file);
    return file != nullptr;
}

// Height for a width: the source's aspect ratio, truncated, then rounded up to even.
int variant_height(int width) {
    int64_t height = int64_t{width} * state.raw_height / state.raw_width;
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

// The width text's value rounded up to even, or 0 when it names no usable width. The text
// becomes part of the output name, so one that would lead out of the folder is refused too.
int custom_width() {
    const char* text = state.variant_width_text;
    if (std::strpbrk(text, "/\\")) return 0;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (end == text || errno || value < 1 || value > kMaxWidthValue) return 0;
    return static_cast<int>(value + (value & 1));
}

std::FILE* open_temporary(const std::string& target, std::string& temporary) {
    for (int attempt = 0; attempt < kMaxTemporaryAttempts; attempt++) {
        temporary = target + ".part" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) {
            if (std::FILE* file = fdopen(fd, "wb")) return file;
            close(fd);
            unlink(temporary.c_str());
            return nullptr;
        }
        if (errno != EEXIST) return nullptr;
    }
    return nullptr;
}

// Written to a temporary file that replaces the target only when complete, so a failure
// leaves neither a partial file nor a damaged previous one.
bool write_variant(const Variant& variant, bool rgb) {
    const char* name = variant.name.c_str();
    std::string temporary;
    std::FILE* file = open_temporary(variant.name, temporary);
    if (!file) {
        std::fprintf(stderr, "can't open %s\n", name);
        return false;
    }
    const Picture& picture = variant.picture;
    int quality = state.call.jpeg_quality;
    int result = rgb ? write_rgb_jpeg_to(file, name, picture.plane[0], picture.stride[0],
                                         picture.width, picture.height, quality)
                     : write_yuv_jpeg_to(file, name, picture.plane[0], picture.width,
                                         picture.height, quality, kFormatYuv422);
    if (std::fclose(file) != 0 && result == 1) {
        std::fprintf(stderr, "%s: %s\n", name, std::strerror(errno));
        result = kWriteEncoderError;
    }
    if (result == 1 && std::rename(temporary.c_str(), name) != 0) {
        std::fprintf(stderr, "%s: %s\n", name, std::strerror(errno));
        result = kWriteCannotCreate;
    }
    if (result != 1) unlink(temporary.c_str());
    return result == 1;
}

// The custom size alone, or the fixed series; empty after a reported problem.
std::vector<Variant> plan_variants(const std::string& base) {
    std::vector<Variant> variants;
    if (state.call.custom_variant) {
        int width = custom_width();
        if (!width) {
            std::fprintf(stderr, "%s: \"%s\" is not an output width (1 to %ld)\n", state.input_name,
                         state.variant_width_text, kMaxWidthValue);
            return variants;
        }
        variants.push_back(
            {width, variant_height(width), base + "_res" + state.variant_width_text + ".jpg", {}});
        return variants;
    }
    variants.push_back({kBaseWidth, variant_height(kBaseWidth), base + kBaseSuffix, {}});
    for (const FixedSize& size : kFixedSeries) {
        if (state.raw_width < size.min_source_width) break;
        variants.push_back({size.width, variant_height(size.width), base + size.suffix, {}});
    }
    return variants;
}

// Destination pictures; a size that cannot be made ends the list there.
void create_pictures(std::vector<Variant>& variants, int format) {
    for (size_t i = 0; i < variants.size(); i++) {
        Variant& variant = variants[i];
        bool fits = variant.width <= kMaxJpegDimension && variant.height <= kMaxJpegDimension;
        if (!fits || create_picture(&variant.picture, format, variant.width, variant.height,
                                    16 * variant.width) < 1) {
            std::fprintf(stderr, "%s: cannot make a %d x %d output\n", state.input_name,
                         variant.width, variant.height);
            variants.resize(i);
            return;
        }
    }
}

}  // namespace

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

void generate_variants() {
    std::string input = input_path();
    std::string base = input;
    if (ends_with(base, ".jpg") || ends_with(base, ".JPG"))
        base.resize(base.size() - 4);
    else
        return;
    if (file_exists(base + kBaseSuffix) && !state.force_variants) return;
    if (!state.raw_width) return;

    upstream_img_started_message(input.c_str(), state.raw_width, state.raw_height);
    std::vector<Variant> variants = plan_variants(base);
    if (variants.empty()) return;
    if (variants.front().name.size() >= size_t(kPathSize)) {
        std::fprintf(stderr, "%s: name too long for its outputs\n", state.input_name);
        return;
    }
    std::printf("Generating tn_filename(%s)\n", variants.front().name.c_str());
    if (file_exists(variants.front().name) && !confirm_overwrite(variants.front().name.c_str()))
        return;

    bool rgb = state.call.rgb_output;
    int format = rgb ? kFormatRgb : kFormatYuv422;
    create_pictures(variants, format);
    if (variants.empty()) return;
    std::vector<Picture*> destinations;
    for (Variant& variant : variants) destinations.push_back(&variant.picture);
    if (read_jpeg_resampled(state.input_name, format, destinations.data(),
                            static_cast<int>(destinations.size())) < 1) {
        std::printf("ERROR: Failed to read file in memory for thumbnail generation.\n");
        return;
    }

    const std::string* last_written = nullptr;
    for (const Variant& variant : variants)
        if (write_variant(variant, rgb)) last_written = &variant.name;
    if (last_written)
        upstream_img_completed_message(last_written->c_str(), state.raw_width, state.raw_height);
}

}  // namespace pelraw
