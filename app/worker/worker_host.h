// What the engine reports during a worker's run goes to the rings and the window's receiver.
#pragma once

#include "app/worker/application_object.h"
#include "engine/host.h"

namespace pelmora {

class WorkerEngineHost : public pelraw::EngineHost {
public:
    explicit WorkerEngineHost(const ApplicationObject& job) : job_(job) {}
    void upstream_img_started_message(const char* path, int width, int height) override;
    void upstream_img_completed_message(const char* path, int width, int height) override;
    // Keeps the existing file without asking once the job was told to stop, so a window that
    // waits for the worker is never also asked to answer it.
    int ask_overwrite(const char* path) override;

private:
    const ApplicationObject& job_;
};

}  // namespace pelmora
