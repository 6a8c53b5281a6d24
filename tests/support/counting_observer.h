// Counts what each process() call of a plug-in does on the audio thread:
// allocations, frees and lock calls, summed over the calls it saw.
#pragma once

#include "support/audio_thread_probe.h"
#include "support/clap_host.h"

namespace test_support {

class CountingObserver : public ProcessObserver {
public:
    void before_process() override { arm_audio_thread_probe(); }
    void after_process() override {
        const AudioThreadCounts c = disarm_audio_thread_probe();
        total.allocations += c.allocations;
        total.frees += c.frees;
        total.locks += c.locks;
        ++calls;
    }
    AudioThreadCounts total;
    int calls = 0;
};

}  // namespace test_support
