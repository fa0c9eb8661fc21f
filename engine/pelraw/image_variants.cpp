#include "engine/pelraw/image_variants.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/pelraw/entry_state.h"
#include "engine/pelraw/inputs.h"
#include "engine/pelraw/options.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

using Stream = std::shared_ptr<std::FILE>;

// The length of the name's extension with its dot, 0 when it has none.
size_t extension_length(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return path.size() - dot;
}

// An input whose file cannot be read: said once, and its outcome.
void cannot_read(InputOutcome& outcome, const char* name, const std::string& reason) {
    err_printf("%s: %s\n", name, reason.c_str());
    outcome.note_failed("cannot read: %s", reason.c_str());
}

// Decodes the job's own stream on the input into the sink, where the job runs, and keeps the
// metadata the outputs carry.
bool stream_into_job(ImageKind kind, std::FILE* stream, VariantJob& job, RgbRows& sink) {
    CarriedMetadata metadata;
    std::string error;
    ImageSource source(nullptr, 0);
    const bool opened = source.open(fileno(stream), error);
    if (opened && stream_image_file(kind, source, sink, metadata, error)) {
        job.exif = std::move(metadata.exif);
        job.xmp = std::move(metadata.xmp);
        job.icc = std::move(metadata.icc);
        job.remark = std::move(metadata.remark);
        return true;
    }
    if (sink.refused()) return false;  // the outputs could not be made: the job says so
    if (!opened) {
        cannot_read(job.outcome, job.input_name.c_str(), error);
        return false;
    }
    err_printf("%s: %s\n", job.input_name.c_str(), error.c_str());
    if (error == "not enough memory")
        job.outcome.note_failed("out of memory");
    else
        job.outcome.note_failed("truncated or corrupt: %s", error.c_str());
    return false;
}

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
    // The header alone: a rerun that keeps the outputs reads no more of the file.
    ImageSource header(nullptr, 0);
    if (!header.open(fileno(state.input.stream), error)) {
        cannot_read(outcome, name, error);
        return nullptr;
    }
    ImageClaim claim;
    if (!read_image_claim(kind, header, claim, error)) {
        err_printf("%s: %s\n", name, error.c_str());
        if (claim.header_read)
            outcome.note_failed("size refused: %s", error.c_str());
        else
            outcome.note_failed("truncated or corrupt: %s", error.c_str());
        return nullptr;
    }
    // The job's own stream: the run closes its one once the input is planned.
    Stream stream(duplicate_input(state), std::fclose);
    if (!stream) {
        cannot_read(outcome, name, std::strerror(errno));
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
    job->stream_picture = [kind, stream](VariantJob& job, RgbRows& sink) {
        return stream_into_job(kind, stream.get(), job, sink);
    };
    return job;
}

}  // namespace pelraw
