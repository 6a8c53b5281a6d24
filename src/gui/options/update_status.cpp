/*
 * Words the update check as one line: the cases are tested in a fixed order and the first that
 * fits returns, so their order is the priority. The one-argument form passes the system's current
 * time to the other.
 */
#include "gui/options/update_status.h"

#include <string_view>

namespace gui {

namespace {

constexpr std::string_view SEP = "  \xC2\xB7  ";  // "  ·  "
constexpr std::string_view CHECKING_TEXT = "Checking\xE2\x80\xA6";

}  // namespace

std::string update_status_line(const updates::Snapshot& snapshot, std::uint64_t now_ms) {
    const std::string you_have(updates::APP_VERSION);
    if (snapshot.phase == updates::Phase::Checking) return std::string(CHECKING_TEXT);
    // A known newer version outranks a later error: with phase Error and such a version stored,
    // the line still reads as available.
    if (snapshot.latest && updates::is_newer(snapshot.latest->version, updates::APP_VERSION)) {
        const updates::Latest& l = *snapshot.latest;
        if (!l.released.empty()) {
            return l.version + " available (released " + l.released + ")" + std::string(SEP) + "you have " +
                   you_have;
        }
        return l.version + " available" + std::string(SEP) + "you have " + you_have;
    }
    if (snapshot.last_ok_ms != 0) {
        return "Up to date" + std::string(SEP) + "v" + you_have + std::string(SEP) + "checked " +
               updates::humanize_ago(snapshot.last_ok_ms, now_ms);
    }
    // Reached only while last_ok_ms is 0, which stands for no success so far.
    if (snapshot.phase == updates::Phase::Error) {
        return "Could not check (" + snapshot.error + ")" + std::string(SEP) + "v" + you_have;
    }
    return "Not checked yet" + std::string(SEP) + "v" + you_have;
}

std::string update_status_line(const updates::Snapshot& snapshot) {
    return update_status_line(snapshot, updates::system_now_ms());
}

}  // namespace gui
