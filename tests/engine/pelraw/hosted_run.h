// A test of the engine entry with a host of its own installed for its length, and the
// engine's run state fresh at its start.
#pragma once

#include <gtest/gtest.h>

#include "engine/report/host.h"
#include "tests/engine/pelraw/engine_run.h"
#include "tests/engine/pelraw/outcome_host.h"

namespace pelmora_test {

template <class Host = OutcomeHost>
class HostedRun : public testing::Test {
protected:
    void SetUp() override {
        reset_engine();
        pelraw::forget_overwrite_always();
        pelraw::set_engine_host(&host_);
    }
    void TearDown() override { pelraw::set_engine_host(nullptr); }

    Host host_;
};

}  // namespace pelmora_test
