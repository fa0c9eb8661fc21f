// The command-line program: a thin wrapper over the engine entry, with a host that asks the
// overwrite question on the terminal.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

#include "engine/host.h"
#include "engine/pelraw/pelraw.h"

namespace {

constexpr int kMaxQuestionTries = 5;

struct AnswerWord {
    const char* word;  // also accepted by its first letter
    int answer;
};

constexpr AnswerWord kAnswerWords[] = {
    {"yes", pelraw::kAnswerYes},
    {"always", pelraw::kAnswerAlways},
    {"no", pelraw::kAnswerNo},
};

// 0 when the line is none of the answers.
int parse_answer(const char* line) {
    char word[16] = {};
    int length = 0;
    for (const char* p = line; *p && !std::isspace(static_cast<unsigned char>(*p)); p++)
        if (length < 15) word[length++] = static_cast<char>(std::tolower(*p));
    if (length == 0) return 0;
    for (const AnswerWord& row : kAnswerWords)
        if ((length == 1 && word[0] == row.word[0]) || std::strcmp(word, row.word) == 0)
            return row.answer;
    return 0;
}

// Notices have no window to go to here; questions go to the terminal when there is one.
class TerminalHost : public pelraw::EngineHost {
public:
    void upstream_img_started_message(const char*, int, int) override {}
    void upstream_img_completed_message(const char*, int, int) override {}

    int ask_overwrite(const char* path) override {
        if (!isatty(STDIN_FILENO)) {
            std::fprintf(stderr, "%s: already exists, kept (no terminal to ask)\n", path);
            return pelraw::kAnswerNo;
        }
        for (int tries = 0; tries < kMaxQuestionTries; tries++) {
            std::fprintf(stderr, "%s\n%s\n[y]es / [a]lways / [n]o? ", pelraw::kOverwriteQuestion,
                         path);
            std::fflush(stderr);
            char line[64];
            if (!std::fgets(line, sizeof line, stdin)) break;
            if (int answer = parse_answer(line)) return answer;
        }
        std::fprintf(stderr, "%s: kept\n", path);
        return pelraw::kAnswerNo;
    }
};

}  // namespace

int main(int argc, char** argv) {
    TerminalHost host;
    pelraw::set_engine_host(&host);
    int result = pelraw::main(argc, argv);
    pelraw::set_engine_host(nullptr);
    return result;
}
