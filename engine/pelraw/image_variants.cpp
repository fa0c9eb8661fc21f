#include "engine/pelraw/image_variants.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pelraw/entry_state.h"
#include "engine/pelraw/options.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

using Bytes = std::shared_ptr<const std::vector<uint8_t>>;

// The whole open input; null with the system's reason in `error`.
Bytes read_whole(std::FILE* stream, std::string& error) {
    const int fd = fileno(stream);
    struct stat info;
    if (fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    auto bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(info.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        const ssize_t got =
            pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = std::strerror(errno);
            return nullptr;
        }
        if (got == 0) break;  // cut short meanwhile: the decoder finds out what is missing
        done += static_cast<size_t>(got);
    }
    bytes->resize(done);
    return bytes;
}

// The length of the name's extension with its dot, 0 when it has none.
size_t extension_length(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return path.size() - dot;
}

// Makes the job's picture and metadata from the file's bytes, where the job runs.
bool decode_into_job(ImageKind kind, const std::vector<uint8_t>& bytes, VariantJob& job) {
    DecodedImage image;
    std::string error;
    if (!decode_image_file(kind, bytes.data(), bytes.size(), image, error)) {
        err_printf("%s: %s\n", job.input_name.c_str(), error.c_str());
        if (error == "not enough memory")
            job.outcome.note_failed("out of memory");
        else
            job.outcome.note_failed("truncated or corrupt: %s", error.c_str());
        return false;
    }
    job.picture = std::move(image.picture);
    job.exif = std::move(image.exif);
    job.xmp = std::move(image.xmp);
    job.icc = std::move(image.icc);
    job.remark = std::move(image.remark);
    return true;
}

}  // namespace

namespace {

constexpr int32_t kPhotometricColourFilterArray = 32803, kPhotometricLinearRaw = 34892;

// A TIFF structure holding sensor data: a DNG, or a directory of mosaic or linear raw samples.
// Such a camera's file is raw even when this build has no loader for it.
bool holds_sensor_data(const DecodeState& state) {
    if (state.dng_version) return true;
    const int count = std::min(state.ifd_count, kMaxIfds + 1);
    for (int i = 0; i < count; i++) {
        const int32_t photometric = state.ifd_table[i].photometric;
        if (photometric == kPhotometricColourFilterArray || photometric == kPhotometricLinearRaw)
            return true;
    }
    return false;
}

}  // namespace

ImageKind image_kind_of(const DecodeState& state) {
    if (state.raw_image_count) return ImageKind::none;
    const ImageKind kind = sniff_image_kind(state.head, sizeof state.head);
    return kind == ImageKind::tiff && holds_sensor_data(state) ? ImageKind::none : kind;
}

std::unique_ptr<VariantJob> plan_image_variants(EntryState& state, ImageKind kind,
                                                ReservedOutputs& reserved) {
    InputOutcome& outcome = state.outcome();
    const char* name = state.input_name;
    std::string error;
    Bytes bytes = read_whole(state.input.stream, error);
    if (!bytes) {
        err_printf("%s: %s\n", name, error.c_str());
        outcome.note_failed("cannot read: %s", error.c_str());
        return nullptr;
    }
    ImageClaim claim;
    if (!read_image_claim(kind, bytes->data(), bytes->size(), claim, error)) {
        err_printf("%s: %s\n", name, error.c_str());
        if (claim.header_read)
            outcome.note_failed("size refused: %s", error.c_str());
        else
            outcome.note_failed("truncated or corrupt: %s", error.c_str());
        return nullptr;
    }
    VariantRequest request = variant_request(state);
    request.decoded_input = true;
    request.extension_length = extension_length(request.input_name);
    request.reserved = &reserved;
    request.raw_width = claim.width;
    request.raw_height = claim.height;
    std::unique_ptr<VariantJob> job = plan_variants(request, nullptr, outcome);
    if (!job) return nullptr;
    job->make_picture = [kind, bytes](VariantJob& job) {
        return decode_into_job(kind, *bytes, job);
    };
    return job;
}

}  // namespace pelraw
