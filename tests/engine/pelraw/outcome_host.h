// A host that answers every overwrite question "No" and keeps the outcomes it hears.
#pragma once

#include <string>
#include <vector>

#include "engine/report/host.h"

namespace pelmora_test {

class OutcomeHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char*) override { return pelraw::kAnswerNo; }
    void input_outcome(const pelraw::InputOutcome& outcome) override {
        outcomes.push_back(outcome);
    }

    // The last outcome of the input whose file name is `name` (an empty one when none).
    pelraw::InputOutcome of(const std::string& name) const {
        for (auto at = outcomes.rbegin(); at != outcomes.rend(); ++at) {
            const size_t slash = at->input.rfind('/');
            if (at->input.substr(slash == std::string::npos ? 0 : slash + 1) == name) return *at;
        }
        return {};
    }

    std::vector<pelraw::InputOutcome> outcomes;
};

}  // namespace pelmora_test
