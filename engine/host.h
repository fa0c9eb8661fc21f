// What the engine asks of whoever drives it: notices for the window and the overwrite question.
// The command-line program and the application each install their own.
#pragma once

namespace pelraw {

class EngineHost {
public:
    virtual ~EngineHost() = default;
    virtual void upstream_img_started_message(const char* path, int width, int height) = 0;
    virtual void upstream_img_completed_message(const char* path, int width, int height) = 0;
    // 1 = overwrite, 0 = keep the existing file.
    virtual int ask_overwrite(const char* path) = 0;
};

// Null restores the default host (notices dropped, existing files kept).
void set_engine_host(EngineHost* host);
EngineHost& engine_host();

}  // namespace pelraw
