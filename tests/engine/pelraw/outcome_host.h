// A host that keeps what the engine reports: every outcome and every error text. It answers
// each overwrite question with `answer` ("No" unless set) and asks for a stop once
// `stop_after` outcomes were heard.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/report/host.h"

namespace pelmora_test {

class OutcomeHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}
    int ask_overwrite(const char* path) override {
        asked.push_back(path);
        return answer;
    }
    bool stop_requested() override { return stop_after >= 0 && int(outcomes.size()) >= stop_after; }
    void input_outcome(const pelraw::InputOutcome& outcome) override {
        outcomes.push_back(outcome);
    }
    void engine_message(pelraw::MessageStream stream, const char* input,
                        const char* text) override {
        if (stream == pelraw::MessageStream::err) errors.push_back({input, text});
    }

    // By input file name (without the folder); the last one heard for a name.
    std::map<std::string, pelraw::InputOutcome> by_name() const {
        std::map<std::string, pelraw::InputOutcome> map;
        for (const auto& o : outcomes) map[std::filesystem::path(o.input).filename().string()] = o;
        return map;
    }
    // The outcome of the input named `name` (an empty one when none was heard).
    pelraw::InputOutcome of(const std::string& name) const {
        const auto map = by_name();
        const auto found = map.find(name);
        return found == map.end() ? pelraw::InputOutcome{} : found->second;
    }

    int answer = pelraw::kAnswerNo;
    int stop_after = -1;             // outcomes after which a stop is requested
    std::vector<std::string> asked;  // the paths of the overwrite questions, in order
    std::vector<pelraw::InputOutcome> outcomes;
    std::vector<std::pair<std::string, std::string>> errors;  // input, text
};

}  // namespace pelmora_test
