// The options window's update status line: its rules on snapshots, and the
// line after real checks against a loopback server, one per kind of reply.
#include "gui/options/update_status.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "updates/update_check_fixture.h"

namespace {

using namespace updates_test;

// Tests here serve a reply first, then build a Checker from options() and pass it to check_once(),
// so the text compared comes from a finished check and not from a hand-made snapshot.
class UpdateStatusAfterCheck : public UpdateCheck {
protected:
    // One manual check to its end; the status line as the editor would show it.
    std::string check_once(updates::Checker& checker) {
        // The age is worked out against now_ms_, which a test moves by hand, so "2 h ago" needs no
        // waiting.
        return gui::update_status_line(run_check(checker), now_ms_.load());
    }
};

// The cases pin the order of the rules: a running check comes first, then a newer version, then an
// error with no success on record, and last the up-to-date line with its age.
TEST(UpdateStatusLine, FollowsFirstRuleThatApplies) {
    struct Case {
        const char* name;
        updates::Snapshot snapshot;
        const char* line;
    };
    // The release text is shown as it stands, so a word such as "spring" serves as well as a date.
    const updates::Latest newer{"2.3.0", "spring", "", "", ""};
    // The age comes from the snapshot's last value: 3'599'999 ms back is one short of an hour, and
    // minutes are cut off, not rounded, giving 59. The escapes are UTF-8 for the ellipsis and the
    // middle dot; a hex escape swallows hex digits that follow it, so the text right after one
    // must not start with such a character.
    const Case cases[] = {
        {"checking wins", {newer, updates::Phase::Checking, "", T0_MS, T0_MS}, "Checking\xE2\x80\xA6"},
        {"never checked", {std::nullopt, updates::Phase::Idle, "", 0, 0}, "Not checked yet  \xC2\xB7  v2.2.4b"},
        {"error without success", {std::nullopt, updates::Phase::Error, "no thread", T0_MS, 0},
         "Could not check (no thread)  \xC2\xB7  v2.2.4b"},
        {"newer beats error", {newer, updates::Phase::Error, "offline", T0_MS, T0_MS - 1},
         "2.3.0 available (released spring)  \xC2\xB7  you have 2.2.4b"},
        {"unparsable latest falls through", {updates::Latest{"soon", "", "", "", ""}, updates::Phase::Done, "", T0_MS,
                                             T0_MS - 3'599'999},
         "Up to date  \xC2\xB7  v2.2.4b  \xC2\xB7  checked 59 min ago"},
        {"done with a day-old success", {std::nullopt, updates::Phase::Done, "", T0_MS, T0_MS - 2 * DAY_MS},
         "Up to date  \xC2\xB7  v2.2.4b  \xC2\xB7  checked 2 days ago"},
        {"newer without release date", {updates::Latest{"2.5.0", "", "", "https://orvenmark.example/x", ""},
                                        updates::Phase::Idle, "", 0, T0_MS - 5 * DAY_MS},
         "2.5.0 available  \xC2\xB7  you have 2.2.4b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(gui::update_status_line(c.snapshot, T0_MS), c.line) << c.name;
    }
}

// The phase is held beside the text because Done can lead to either an available or an up-to-date
// line.
struct ReplyCase {
    const char* name;
    Reply reply;
    updates::Phase phase;
    const char* status_line;
};

TEST_F(UpdateStatusAfterCheck, EachReplyKindGivesItsStatusLine) {
    // The status is judged before the body, so 500 fails even with GOOD_REPLY; then the JSON must
    // parse, ok must be the boolean true, latest must be present, and its version needs three
    // number parts. A string error code is shown even when empty, giving "()", while a number
    // falls back to "error". The oversized body puts 2 << 20 = 2,097,152 spaces, which JSON
    // allows, before a good reply, so its length is what fails it.
    const ReplyCase cases[] = {
        {"newer", answer(200, GOOD_REPLY), updates::Phase::Done,
         "2.3.0 available (released 2027-01-15)  \xC2\xB7  you have 2.2.4b"},
        {"newer without release date", answer(200, R"({"ok":true,"latest":{"version":"2.3.0"}})"), updates::Phase::Done,
         "2.3.0 available  \xC2\xB7  you have 2.2.4b"},
        {"newer revision", answer(200, R"({"ok":true,"latest":{"version":"2.2.4c","released":"today"}})"),
         updates::Phase::Done, "2.2.4c available (released today)  \xC2\xB7  you have 2.2.4b"},
        {"same", answer(200, R"({"ok":true,"latest":{"version":"2.2.4b","released":"2026-12-01"}})"), updates::Phase::Done,
         "Up to date  \xC2\xB7  v2.2.4b  \xC2\xB7  checked just now"},
        {"same as sent", answer(200, R"({"ok":true,"latest":{"version":" 2.2.4+b "}})"), updates::Phase::Done,
         "Up to date  \xC2\xB7  v2.2.4b  \xC2\xB7  checked just now"},
        {"older", answer(200, R"({"ok":true,"latest":{"version":"2.2.4"}})"), updates::Phase::Done,
         "Up to date  \xC2\xB7  v2.2.4b  \xC2\xB7  checked just now"},
        {"HTTP 500", answer(500, GOOD_REPLY), updates::Phase::Error, "Could not check (HTTP 500)  \xC2\xB7  v2.2.4b"},
        {"HTTP 404", answer(404, ""), updates::Phase::Error, "Could not check (HTTP 404)  \xC2\xB7  v2.2.4b"},
        {"HTTP 400", answer(400, R"({"ok":false})"), updates::Phase::Error, "Could not check (HTTP 400)  \xC2\xB7  v2.2.4b"},
        {"not JSON", answer(200, "<html>busy</html>"), updates::Phase::Error, "Could not check (bad reply)  \xC2\xB7  v2.2.4b"},
        {"empty body", answer(200, ""), updates::Phase::Error, "Could not check (bad reply)  \xC2\xB7  v2.2.4b"},
        {"ok false with code", answer(200, R"({"ok":false,"error":{"code":"unknown_product"}})"), updates::Phase::Error,
         "Could not check (unknown_product)  \xC2\xB7  v2.2.4b"},
        {"ok false with empty code", answer(200, R"({"ok":false,"error":{"code":""}})"), updates::Phase::Error,
         "Could not check ()  \xC2\xB7  v2.2.4b"},
        {"ok false without error", answer(200, R"({"ok":false})"), updates::Phase::Error,
         "Could not check (error)  \xC2\xB7  v2.2.4b"},
        {"ok false with numeric code", answer(200, R"({"ok":false,"error":{"code":7}})"), updates::Phase::Error,
         "Could not check (error)  \xC2\xB7  v2.2.4b"},
        {"ok as text", answer(200, R"({"ok":"true","latest":{"version":"2.3.0"}})"), updates::Phase::Error,
         "Could not check (error)  \xC2\xB7  v2.2.4b"},
        {"ok missing", answer(200, R"({"latest":{"version":"2.3.0"}})"), updates::Phase::Error,
         "Could not check (error)  \xC2\xB7  v2.2.4b"},
        {"not an object", answer(200, "[true]"), updates::Phase::Error, "Could not check (error)  \xC2\xB7  v2.2.4b"},
        {"no latest", answer(200, R"({"ok":true})"), updates::Phase::Error, "Could not check (no latest)  \xC2\xB7  v2.2.4b"},
        {"latest null", answer(200, R"({"ok":true,"latest":null})"), updates::Phase::Error,
         "Could not check (bad version)  \xC2\xB7  v2.2.4b"},
        {"two-part version", answer(200, R"({"ok":true,"latest":{"version":"2.3"}})"), updates::Phase::Error,
         "Could not check (bad version)  \xC2\xB7  v2.2.4b"},
        {"numeric version", answer(200, R"({"ok":true,"latest":{"version":230}})"), updates::Phase::Error,
         "Could not check (bad version)  \xC2\xB7  v2.2.4b"},
        {"oversized body", answer(200, std::string(2 << 20, ' ') + GOOD_REPLY), updates::Phase::Error,
         "Could not check (bad reply)  \xC2\xB7  v2.2.4b"},
        {"redirect not followed", Reply{302, "", "Location: /api/v2/update/\r\n", false}, updates::Phase::Error,
         "Could not check (bad reply)  \xC2\xB7  v2.2.4b"},
    };
    for (const ReplyCase& c : cases) {
        // With a success left in the cache file, a failing reply would not show its reason, since
        // an error is shown just when no success is known. The error_code form keeps a failed
        // removal from throwing.
        std::error_code ec;
        fs::remove(cache_file(), ec);  // no earlier success from the case before
        serve(c.reply);
        updates::Checker checker(options());
        EXPECT_EQ(check_once(checker), c.status_line) << c.name;
        EXPECT_EQ(checker.snapshot().phase, c.phase) << c.name;
        // A single request also shows that the 302 was not followed and that failures were not
        // retried.
        EXPECT_EQ(server_->requests().size(), 1u) << c.name;
        // Ends this case's server, so the next serve() starts with a request count of zero.
        server_.reset();
    }
}

TEST_F(UpdateStatusAfterCheck, FailedCheckStillShowsTheNewerRelease) {
    serve(answer(200, GOOD_REPLY));
    updates::Checker checker(options());
    check_once(checker);
    // The same Checker goes on, so the release found by the first check is still held when the
    // second one fails.
    server_->set_reply(answer(500, ""));
    now_ms_ = T0_MS + 60'000;
    EXPECT_EQ(check_once(checker), "2.3.0 available (released 2027-01-15)  \xC2\xB7  you have 2.2.4b");
}

TEST_F(UpdateStatusAfterCheck, UpToDateAfterEarlierSuccessEvenWhenLaterCheckFails) {
    serve(answer(200, R"({"ok":true,"latest":{"version":"2.2.4b"}})"));
    updates::Checker checker(options());
    check_once(checker);
    server_->set_reply(answer(200, "nonsense"));
    // The failed check must not renew the success time: 7,200,000 ms after the first check the age
    // reads 2 h, not "just now".
    now_ms_ = T0_MS + 2 * 3'600'000;
    EXPECT_EQ(check_once(checker), "Up to date  \xC2\xB7  v2.2.4b  \xC2\xB7  checked 2 h ago");
}

}  // namespace
