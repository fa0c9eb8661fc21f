// For threads that use the engine's readers outside any run (the window's thumbnails).
#pragma once

#include "engine/report/transcript.h"

namespace pelmora {

// While one lives, what the engine says on this thread is held back, and written to the
// window's log when it ends. None of it goes to the installed host: that is a run's, which
// may end, and its host be destroyed, at any moment while this thread works.
class OutsideRuns {
public:
    OutsideRuns() : recording_(&said_) {}
    ~OutsideRuns();
    OutsideRuns(const OutsideRuns&) = delete;
    OutsideRuns& operator=(const OutsideRuns&) = delete;

private:
    pelraw::Transcript said_{""};
    pelraw::RecordingInto recording_;
};

}  // namespace pelmora
