#include "engine/pelraw/raw_variants.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>

#include "engine/base/fatal.h"
#include "engine/base/thread_pool.h"
#include "engine/pelraw/entry_state.h"
#include "engine/pelraw/inputs.h"
#include "engine/pelraw/options.h"
#include "engine/raw/colour/rendering.h"
#include "engine/raw/decode.h"
#include "engine/raw/output/photo_exif.h"
#include "engine/raw/picture_output.h"
#include "engine/raw/prepare.h"
#include "engine/raw/preview.h"
#include "engine/raw/registry/registry.h"
#include "engine/raw/io/input.h"
#include "engine/raw/state/state.h"
#include "engine/report/messages.h"

namespace pelraw {

namespace {

// Why a raw file is decoded although its camera preview was asked for and is large enough.
constexpr const char* kPreviewDoesNotDecode = "its camera preview does not decode";

// The shot a name stands for: the name without its extension.
std::string shot_of(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return path;
    return path.substr(0, dot);
}

size_t extension_length(const std::string& path) { return path.size() - shot_of(path).size(); }

// The options of the default decode, whatever this call's options say, with its colours
// rendered (and the balance the rendering takes); the automatic balance only with -a or -A.
void choose_default_decode(DecodeState& state, bool half_size) {
    DecodeOptions& options = state.options();
    const DecodeOptions kept = options;
    options = DecodeOptions{};
    options.report_progress = kept.report_progress;
    options.user_orientation = kept.user_orientation;
    options.half_size_output = options.four_colour_mode = half_size;
    options.render_colours = 1;
    options.auto_white_balance = kept.auto_white_balance;
    std::memcpy(options.balance_box, kept.balance_box, sizeof options.balance_box);
    options.use_embedded_matrix = has_camera_balance(state);
}

// Decodes the identified input with the default decode into an upright 8-bit picture, on a
// state of the decode's own (its options are changed for good). False after a message when
// it cannot be decoded or its data is damaged.
bool decode_picture(DecodeState& state, bool half_size, Picture& picture) {
    choose_default_decode(state, half_size);
    const bool made = size_buffers(state, false) && decode_image(state) && !state.data_error &&
                      write_picture(state, picture);
    state.image_buffer.reset();  // the 16-bit picture is not needed past the writer
    return made;
}

// The camera's JPEG preview, read whole, when it is at least `size` wide as shown upright
// (with `long_edge`, when its longer side is); else false, and `why_not` says why the raw data
// is decoded instead.
bool read_preview(DecodeState& state, int size, bool long_edge, std::vector<uint8_t>& bytes,
                  std::string& why_not) {
    if (!states_a_jpeg_preview(state)) {
        why_not = "it has no camera preview";
        return false;
    }
    const bool turned = state.orientation & 4;
    const int upright_width = turned ? state.thumb_height : state.thumb_width;
    const int upright_height = turned ? state.thumb_width : state.thumb_height;
    const int side = measured_side(long_edge, upright_width, upright_height);
    if (side < size) {
        why_not =
            "its preview is " + std::to_string(side) + (long_edge ? " on its long edge" : " wide");
        return false;
    }
    if (take_jpeg_preview(state, bytes) == PreviewStatus::found) return true;
    why_not = kPreviewDoesNotDecode;
    return false;
}

// The job on the camera's preview, which the JPEG path decodes; null when there is none
// large enough (`why_not` says so) or when the question kept the output (the outcome says so).
std::unique_ptr<VariantJob> plan_preview(EntryState& state, const VariantRequest& request,
                                         int widest, bool& asked, std::string& why_not) {
    std::vector<uint8_t> bytes;
    if (!read_preview(state, widest, request.long_edge, bytes, why_not)) return nullptr;
    std::FILE* stream = fmemopen(bytes.data(), bytes.size(), "rb");
    if (!stream) return nullptr;
    asked = true;
    std::unique_ptr<VariantJob> job = plan_variants(request, stream, state.outcome());
    if (!job) return nullptr;
    job->source_bytes = std::move(bytes);  // the stream reads this buffer: it moves, not copies
    job->exif = photo_exif(state, exif_orientation(state), state.call.rgb_output != 0);
    job->remark = "camera preview";
    return job;
}

// A decode of its own for the identified input, to run on another thread while the run goes
// on: the decode's options, the identification and a second stream on the very file identified.
std::shared_ptr<DecodeState> decode_of(const DecodeState& state) {
    std::FILE* stream = duplicate_input(state);
    if (!stream) return nullptr;
    auto decode = std::shared_ptr<DecodeState>(new DecodeState, [](DecodeState* d) {
        if (d->input.stream) std::fclose(d->input.stream);
        delete d;
    });
    decode->options() = state.options();
    static_cast<InputIdentity&>(*decode) = state;
    decode->input = state.input;
    decode->damage = state.damage;
    decode->input.stream = stream;
    return decode;
}

// What a decode holds at its largest, in whole megabytes: the working picture and the
// sensor's samples.
uint64_t decode_megabytes(const DecodeState& decode) {
    const uint64_t picture = uint64_t{decode.buffer_height} * decode.buffer_width * sizeof(Pixel);
    const uint64_t samples = uint64_t{decode.raw_height} * decode.raw_width * 2;
    return (picture + samples + (1 << 20) - 1) >> 20;
}

// The job's picture from its own decode; a damaged or undecodable input is one failure with
// the reason, and no output is made that could look complete.
bool decode_into_job(DecodeState& decode, bool half_size, VariantJob& job) {
    decode.input_name = job.input_name.c_str();
    bool made = false, out_of_memory = false;
    try {
        made = decode_picture(decode, half_size, job.picture);
    } catch (const FatalError& error) {  // reported where it happened
        out_of_memory = error.code == kOutOfMemory;
    } catch (const std::bad_alloc&) {
        out_of_memory = true;
    }
    std::fclose(decode.input.stream);
    decode.input.stream = nullptr;
    if (made) {
        const std::string source = rendering_text(decode.rendering_source);
        if (!source.empty()) job.remark += ", " + source;
        return true;
    }
    InputOutcome failed;
    failed.input = job.outcome.input;
    if (out_of_memory) {
        const auto megabytes = static_cast<unsigned long long>(decode_megabytes(decode));
        err_printf("not enough memory to decode %s: needs about %llu MB\n", job.input_name.c_str(),
                   megabytes);
        failed.note_failed("not enough memory: needs about %llu MB", megabytes);
    } else if (decode.data_error) {
        failed.note_failed("damaged: %s", decode.damage.c_str());
    } else {
        failed.note_failed("cannot decode");
    }
    job.outcome = failed;
    release_picture(&job.picture);
    return false;
}

// "decoded", and when the camera preview was asked for, why it was not used.
std::string decoded_remark(bool half_size, const std::string& why_not = {}) {
    std::string remark = half_size ? "decoded at half size" : "decoded";
    return why_not.empty() ? remark : remark + " (" + why_not + ")";
}

// Gives a taken slot back when the decode holding it ends, however it ends.
class HeldSlot {
public:
    explicit HeldSlot(DecodeSlots& slots) : slots_(slots) { slots_.take(); }
    ~HeldSlot() { slots_.give(); }
    HeldSlot(const HeldSlot&) = delete;
    HeldSlot& operator=(const HeldSlot&) = delete;

private:
    DecodeSlots& slots_;
};

// A decode of the raw data for a job whose camera preview turns out not to decode: it takes
// its slot only then. Empty when the file cannot be opened again.
std::function<bool(VariantJob&)> decoding_when_needed(const EntryState& state, bool half_size,
                                                      DecodeSlots& slots) {
    std::shared_ptr<DecodeState> decode = decode_of(state);
    if (!decode) return nullptr;
    std::string remark = decoded_remark(half_size, kPreviewDoesNotDecode);
    return [decode, half_size, &slots, exif = photo_exif(state, 1, state.call.rgb_output != 0),
            remark](VariantJob& job) {
        HeldSlot slot(slots);
        job.exif = exif;
        job.remark = remark;
        return decode_into_job(*decode, half_size, job);
    };
}

// A raw file this build cannot decode: its camera preview, when it has a whole one, at
// whatever width (there is no other picture of it); else a failure with the reason.
std::unique_ptr<VariantJob> plan_undecodable(EntryState& state, VariantRequest& request) {
    const bool turned = state.orientation & 4;
    const int width = state.image_width ? state.image_width : state.raw_width;
    const int height = state.image_height ? state.image_height : state.raw_height;
    request.raw_width = turned ? height : width;
    request.raw_height = turned ? width : height;
    if (!request.raw_width || !request.raw_height) {
        request.raw_width = turned ? state.thumb_height : state.thumb_width;
        request.raw_height = turned ? state.thumb_width : state.thumb_height;
    }
    if (state.call.raw_variants == RawVariants::preview) {
        bool asked = false;
        std::string why_not;
        std::unique_ptr<VariantJob> job = plan_preview(state, request, 0, asked, why_not);
        if (job || asked) return job;
    }
    report_cannot_decode(state);
    return nullptr;
}

}  // namespace

void JpegTwins::add(const std::string& name) {
    if (jpeg_extension_length(name.c_str())) by_shot_.emplace(shot_of(name), name);
}

std::string JpegTwins::twin_of(const std::string& path) const {
    auto found = by_shot_.find(shot_of(path));
    return found == by_shot_.end() || found->second == path ? std::string() : found->second;
}

void DecodeSlots::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (free_ == 0) {
        lock.unlock();
        const bool helped = run_waiting_task();
        lock.lock();
        if (!helped) freed_.wait(lock, [this] { return free_ > 0; });
    }
    free_--;
}

void DecodeSlots::give() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        free_++;
    }
    freed_.notify_all();
}

std::unique_ptr<VariantJob> plan_raw_variants(EntryState& state, const std::string& twin,
                                              DecodeSlots& slots, ReservedOutputs& reserved) {
    if (!twin.empty()) {
        size_t slash = twin.rfind('/');
        state.outcome().note_skipped("its JPEG %s is converted instead",
                                     twin.c_str() + (slash == std::string::npos ? 0 : slash + 1));
        return nullptr;
    }
    VariantRequest request = variant_request(state);
    request.decoded_input = true;
    request.extension_length = extension_length(request.input_name);
    request.reserved = &reserved;
    if (is_undecodable_camera_file(state) || !load_function(state.load_routine))
        return plan_undecodable(state, request);
    // The picture the decode gives, as the run's notices and the series take it.
    const PictureSides picture = decoded_sides(state, false, true);
    request.raw_width = picture.width;
    request.raw_height = picture.height;
    // Binning 2 x 2 sites costs a quarter of the work and loses nothing at half the size.
    const bool half_size = 2 * widest_output(request) <=
                           measured_side(request.long_edge, picture.width, picture.height);
    std::string why_not;  // the camera preview, when it was asked for and is not used
    if (state.call.raw_variants == RawVariants::preview) {
        bool asked = false;
        std::unique_ptr<VariantJob> job =
            plan_preview(state, request, widest_output(request), asked, why_not);
        if (job) {
            job->fallback_picture = decoding_when_needed(state, half_size, slots);
            if (job->fallback_picture) return job;
            state.outcome().note_failed("cannot open: %s", std::strerror(errno));
            return nullptr;
        }
        if (asked) return nullptr;
    }
    std::unique_ptr<VariantJob> job = plan_variants(request, nullptr, state.outcome());
    if (!job) return nullptr;
    std::shared_ptr<DecodeState> decode = decode_of(state);
    if (!decode) {
        state.outcome().note_failed("cannot open: %s", std::strerror(errno));
        return nullptr;
    }
    job->exif = photo_exif(state, 1, state.call.rgb_output != 0);
    job->remark = decoded_remark(half_size, why_not);
    slots.take();
    // The slot goes back with the decode's state, whether the job runs or is dropped.
    std::shared_ptr<DecodeState> held(decode.get(), [decode, &slots](DecodeState*) mutable {
        decode.reset();
        slots.give();
    });
    job->make_picture = [held, half_size](VariantJob& job) {
        return decode_into_job(*held, half_size, job);
    };
    return job;
}

}  // namespace pelraw
