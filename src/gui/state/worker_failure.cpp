/*
 * Passes a failure line to the editor through a mailbox and a counter, printing it to standard
 * error first when the caller has not.
 */
#include "gui/state/worker_failure.h"

#include <cstdio>
#include <utility>

namespace gui {

void report_failure(Mailboxes& boxes, std::string line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    tell_failure(boxes, std::move(line));
}

void tell_failure(Mailboxes& boxes, std::string line) {
    boxes.failure.put(std::move(line));
    // After the put: the pass this wakes finds the line.
    boxes.failures_told.fetch_add(1, std::memory_order_acq_rel);
}

std::function<void(std::string)> failure_teller(std::shared_ptr<Mailboxes> boxes) {
    // The callable shares ownership of the mailboxes, so they last as long as it does.
    return [boxes = std::move(boxes)](std::string line) { tell_failure(*boxes, std::move(line)); };
}

}  // namespace gui
