/*
 * Holds one process-wide lister pointer, which each listing calls afresh; a later install replaces
 * it.
 */
#include "framework/audio_devices.h"

#include <atomic>

namespace framework {
namespace {

std::atomic<AudioDeviceLister> installed_lister{nullptr};

}  // namespace

void install_audio_device_lister(AudioDeviceLister lister) { installed_lister.store(lister, std::memory_order_release); }

AudioDeviceNames list_audio_devices() {
    // Loaded once, so the null check and the call see the same pointer.
    const AudioDeviceLister lister = installed_lister.load(std::memory_order_acquire);
    return lister != nullptr ? lister() : AudioDeviceNames{};
}

}  // namespace framework
