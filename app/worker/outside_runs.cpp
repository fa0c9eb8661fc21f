#include "app/worker/outside_runs.h"

#include "app/worker/message_lines.h"

namespace pelmora {

namespace {

// Hears what the transcript replays: its messages go to the window's log, as a run's do, so
// the terminal the window was started from stays quiet.
class LogOnly : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char*) override { return pelraw::kAnswerNo; }
    void engine_message(pelraw::MessageStream stream, const char* input,
                        const char* text) override {
        lines_.add(stream, input, text);
    }
    bool keeps_messages() const override { return true; }

private:
    MessageLines lines_;
};

}  // namespace

OutsideRuns::~OutsideRuns() {
    LogOnly log;
    said_.replay(log);
}

}  // namespace pelmora
