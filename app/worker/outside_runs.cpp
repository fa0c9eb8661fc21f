#include "app/worker/outside_runs.h"

namespace pelmora {

namespace {

// Hears what the transcript replays, and keeps it: the streams have it already.
class Unheard : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char*) override { return pelraw::kAnswerNo; }
};

}  // namespace

OutsideRuns::~OutsideRuns() {
    Unheard nobody;
    said_.replay(nobody);
}

}  // namespace pelmora
