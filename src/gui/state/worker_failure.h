// How a worker thread tells a failure: one line on standard error, as every
// worker does, and the same line for the editor's toast.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "gui/state/mailboxes.h"

namespace gui {

// Any thread: prints `line` and leaves it for the next frame's toast.
void report_failure(Mailboxes& boxes, std::string line);
// Any thread: leaves the line of a service that printed it already.
void tell_failure(Mailboxes& boxes, std::string line);
// `tell_failure` into `boxes`, for a service that reports on a thread of
// its own.
std::function<void(std::string)> failure_teller(std::shared_ptr<Mailboxes> boxes);

}  // namespace gui
