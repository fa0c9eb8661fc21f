// Camera raw inputs made into resized JPEGs like the JPEG inputs (-X): from a decode with
// the camera's white balance, or from the camera's own JPEG preview when it is large enough.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "engine/resize/variants.h"

namespace pelraw {

struct EntryState;

// Raw decodes in hand at once: each holds a decoded picture until its outputs are made, so
// their number bounds memory. Taken on the run's thread, or on an engine thread for a
// preview that does not decode (either helps with queued work while it waits), given back on
// whichever thread the decode ran.
class DecodeSlots {
public:
    explicit DecodeSlots(int slots) : free_(slots) {}
    void take();
    void give();

private:
    std::mutex mutex_;
    std::condition_variable freed_;
    int free_;
};

// For an identified raw input whose claims were checked: asks about an existing output,
// makes the source picture (or takes the preview) and returns the job that resamples and
// writes, or null with the reason in the input's outcome. `twin` names the run's JPEG of the
// same shot, if any: the raw file is then left to it.
// `slots` is taken for the decode and given back when it ends; the outputs are claimed in
// `reserved`.
std::unique_ptr<VariantJob> plan_raw_variants(EntryState& state, const std::string& twin,
                                              DecodeSlots& slots, ReservedOutputs& reserved);

// The JPEG inputs of a run by shot: same folder and name before the extension, a JPEG
// extension in any case.
class JpegTwins {
public:
    void add(const std::string& name);
    // The run's JPEG of the same shot as `path`, or "".
    std::string twin_of(const std::string& path) const;

private:
    std::unordered_map<std::string, std::string> by_shot_;
};

}  // namespace pelraw
