// The command-line program: a thin wrapper over the engine entry, with a host that asks the
// overwrite question on the terminal.
#include <unistd.h>

#include <cstdio>

#include "engine/report/host.h"
#include "engine/pelraw/pelraw.h"
#include "engine/pelraw/question.h"

namespace {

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
        return pelraw::ask_overwrite_question(stdin, stderr, path);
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
