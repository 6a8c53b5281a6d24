/*
 * Keeps one unowned window pointer for the process; a registered window must be unregistered
 * before it is destroyed.
 */
#include "window/standalone_window.h"

#include <atomic>

namespace window {
namespace {

std::atomic<StandaloneWindow*> REGISTERED{nullptr};

}  // namespace

StandaloneWindow* standalone_window() { return REGISTERED.load(std::memory_order_acquire); }

void register_standalone_window(StandaloneWindow* window) { REGISTERED.store(window, std::memory_order_release); }

}  // namespace window
