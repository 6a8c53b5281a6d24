// The built .clap with its editor in a host window on Xvfb: an instance
// made by the tests' host, and the host's loop, whose timer ticks the
// editor with an audio block between ticks.
#pragma once

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "lib/plugin_host_fixture.h"
#include "support/clap_host.h"
#include "support/x11_fixture.h"

namespace test_support {

class EditorHostFixture : public X11Fixture {
protected:
    std::unique_ptr<PluginInstance> make() {
        auto instance = PluginInstance::create(factory(), host_, PLUGIN_ID);
        EXPECT_TRUE(instance != nullptr && instance->init());
        return instance;
    }
    // `rounds` host ticks about 16 ms apart; `first` goes with the first block.
    void run(PluginInstance& instance, int rounds, const EventList& first = {}) {
        const EventList none;
        for (int i = 0; i < rounds; ++i) {
            instance.fire_timers(host_);
            instance.process(HOST_BLOCK, i == 0 ? first : none);
            std::this_thread::sleep_for(std::chrono::milliseconds(16));
        }
    }

    TestHost host_;
};

}  // namespace test_support
