// The installed host and the overwrite question with its run-long "Always".
#include "engine/report/host.h"

#include <atomic>
#include <cstdio>

#include "engine/report/transcript.h"

namespace pelraw {

namespace {

// Without a host nobody can be asked: existing files are kept, and the run says so.
class DefaultHost : public EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char* path) override {
        err_printf("%s: already exists, kept (nobody to ask)\n", path);
        return kAnswerNo;
    }
};

DefaultHost default_host;
// Read from any thread that reports (thumbnail makers among them), set between runs.
std::atomic<EngineHost*> installed_host{&default_host};
// Set and read on the run's thread only; a run never inherits an earlier run's answer, which
// was given for other outputs, perhaps in another folder.
bool always_overwrite = false;

}  // namespace

void set_engine_host(EngineHost* host) { installed_host = host ? host : &default_host; }

EngineHost& engine_host() { return *installed_host.load(); }

void upstream_img_started_message(const char* path, int width, int height) {
    if (Transcript* transcript = current_transcript())
        return transcript->started(path, width, height);
    engine_host().upstream_img_started_message(path, width, height);
}

void upstream_img_completed_message(const char* path, int width, int height) {
    if (Transcript* transcript = current_transcript())
        return transcript->completed(path, width, height);
    engine_host().upstream_img_completed_message(path, width, height);
}

int confirm_overwrite(const char* path) {
    if (always_overwrite) return 1;
    // The question comes after everything earlier inputs and this one said so far.
    InputSequence* sequence = active_sequence();
    if (sequence && current_transcript())
        sequence->settle_before(*current_transcript(), engine_host());
    switch (engine_host().ask_overwrite(path)) {
        case kAnswerYes: return 1;
        case kAnswerAlways: always_overwrite = true; return 1;
        default: return 0;
    }
}

void forget_overwrite_always() { always_overwrite = false; }

}  // namespace pelraw
