// The update check against a loopback HTTPS server with a test CA: the
// request, each kind of reply, the version rules, the cache and the daily rule.
#include "updates/updates.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/bounded_child.h"
#include "support/planted_file.h"
#include "updates/update_check_fixture.h"

namespace {

using namespace updates_test;

// The agent string spells the version 2.2.4b and the body 2.2.4+b; parse_version and revision read
// the same numbers and letter from both.
TEST_F(UpdateCheck, RequestIsCompactJsonPostWithUserAgent) {
    serve(answer(200, GOOD_REPLY));
    updates::Checker checker(options());
    run_check(checker);
    const auto requests = server_->requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& r = requests[0];
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.target, "/api/v2/update/");
    EXPECT_EQ(r.user_agent, "TesseluneV2/2.2.4b");
    EXPECT_EQ(r.content_type, "application/json");
    EXPECT_EQ(r.body, R"({"arch":"x86_64","channel":"stable","os":"linux","product":"TSL2","version":"2.2.4+b"})");
}

TEST_F(UpdateCheck, StallingServerIsOfflineWithinTimeout) {
    serve(stalling());
    updates::Options o = options();
    // Well below the fixture's 5 s, so that the time measured below can be told apart from the
    // default limit.
    o.timeout = 600ms;
    updates::Checker checker(o);
    const auto start = std::chrono::steady_clock::now();
    const updates::Snapshot s = run_check(checker);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(s.phase, updates::Phase::Error);
    EXPECT_EQ(s.error, "offline");
    EXPECT_EQ(server_->requests().size(), 1u);
    // The lower bound shows that the check waited for the reply instead of failing early; it sits
    // 50 ms under the limit as leeway. Together with the one request received, it places the stall
    // after the handshake.
    EXPECT_GE(took, 550ms);
    EXPECT_LT(took, 5s);
}

// Runs the refusals first and a good check last against the same server. Without the good check at
// the end, a server that answers nobody would pass the refusal cases too.
TEST_F(UpdateCheck, RefusedTransportsAreOffline) {
    struct Case {
        const char* name;
        std::string origin;
        bool use_test_ca;
        bool reaches_server;  // the refusal comes from the handshake, not from an unreachable server
    };
    // This server stays up for the whole test, so its counts of connections and requests add up
    // over the cases.
    serve(answer(200, GOOD_REPLY));
    const std::string port = std::to_string(server_->port());
    const Case cases[] = {
        {"untrusted certificate", server_->origin(), false, true},
        {"certificate for another host", "https://localhost:" + port, true, true},
        {"nobody listening", "https://127.0.0.1:1", true, false},
    };
    for (const Case& c : cases) {
        updates::Options o = options();
        o.origin = c.origin;
        // With no CA file named, the test CA is unknown to the client and the certificate has no
        // issuer it can accept.
        if (!c.use_test_ca) o.ca_file.clear();
        // Taken before the checker exists, so a rise can only come from this case's own attempt.
        const int connections_before = server_->connections();
        updates::Checker checker(o);
        EXPECT_EQ(run_check(checker).error, "offline") << c.name;
        if (c.reaches_server) {
            // A refused port would also read as "offline"; the extra connection shows that the
            // client got as far as the handshake.
            EXPECT_GT(server_->connections(), connections_before) << c.name << ": never connected";
        }
    }
    EXPECT_EQ(server_->requests().size(), 0u) << "no request after a refused handshake";

    // Plain http is refused even where a server would answer it.
    LoopbackHttps plain(*pki_, answer(200, GOOD_REPLY), true);
    ASSERT_TRUE(plain.is_running());
    updates::Options o = options();
    // The address is a live listener, so "offline" with no request received means the scheme
    // itself was turned down.
    o.origin = plain.origin();
    updates::Checker checker(o);
    EXPECT_EQ(run_check(checker).error, "offline");
    EXPECT_EQ(plain.requests().size(), 0u);

    // The same server with its own CA and name is trusted: the refusals
    // above came from the certificate alone.
    updates::Checker trusting(options());
    const updates::Snapshot trusted = run_check(trusting);
    EXPECT_EQ(trusted.phase, updates::Phase::Done);
    ASSERT_TRUE(trusted.latest.has_value());
    EXPECT_EQ(trusted.latest->version, "2.3.0");
    // One request in total: the good check's own. The two refused handshakes before it added none.
    EXPECT_EQ(server_->requests().size(), 1u);
}

// Pins the file byte for byte: two-space indent, fixed key order, no newline at the end. Both
// times are equal because the fixture's clock stands still at T0_MS during the check.
TEST_F(UpdateCheck, SuccessfulCheckWritesCacheText) {
    serve(answer(200, GOOD_REPLY));
    updates::Checker checker(options());
    run_check(checker);
    EXPECT_EQ(read_file(cache_file()),
              "{\n"
              "  \"last_check_ms\": 1700000000000,\n"
              "  \"last_ok_ms\": 1700000000000,\n"
              "  \"latest\": {\n"
              "    \"version\": \"2.3.0\",\n"
              "    \"released\": \"2027-01-15\",\n"
              "    \"notes\": \"Faster.\",\n"
              "    \"url\": \"https://orvenmark.example/r\",\n"
              "    \"installer_url\": \"\"\n"
              "  }\n"
              "}");
}

TEST_F(UpdateCheck, FailedCheckKeepsLastAnswerAndAdvancesCheckTime) {
    serve(answer(200, GOOD_REPLY));
    updates::Checker checker(options());
    const updates::Snapshot first = run_check(checker);
    // Changes the reply on the running server, since the checker already holds this server's
    // origin; a new server would have another address.
    server_->set_reply(answer(500, ""));
    // One minute later, so the time of the last try and the time of the last good answer can be
    // told apart below.
    now_ms_ = T0_MS + 60'000;
    const updates::Snapshot s = run_check(checker);
    EXPECT_EQ(s.latest, first.latest);
    ASSERT_TRUE(s.latest.has_value());
    EXPECT_EQ(s.latest->version, "2.3.0");
    EXPECT_EQ(s.phase, updates::Phase::Error);
    EXPECT_EQ(s.error, "HTTP 500");
    // A failed try moves last_check_ms but leaves last_ok_ms and the release found earlier. The
    // daily rule counts from last_check_ms, so failures also hold back the next automatic check.
    EXPECT_EQ(s.last_check_ms, T0_MS + 60'000);
    EXPECT_EQ(s.last_ok_ms, T0_MS);

    // Read back from disk, not from the checker, to show that the failed check saved the kept
    // answer along with the new time.
    const updates::Cache cached = updates::read_cache(cache_file());
    EXPECT_EQ(cached.last_check_ms, T0_MS + 60'000);
    EXPECT_EQ(cached.last_ok_ms, T0_MS);
    ASSERT_TRUE(cached.latest.has_value());
    EXPECT_EQ(cached.latest->version, "2.3.0");
}

struct DueCase {
    const char* name;
    // No value and an empty string are different cases: the first leaves no file at all, the
    // second writes a file of zero bytes.
    std::optional<std::string> cache_text;  // none: no file
    bool is_due;
};

// The limit is a full day: an age of 86'399'999 ms is not due, 86'400'000 ms is. A time in the
// future counts as recent. A cache that cannot be read in full counts as none, so the check is
// due; that holds even when a usable last_check_ms stands next to a bad "latest".
TEST_F(UpdateCheck, AutomaticCheckRunsOnlyAfterADay) {
    const std::string t = std::to_string(T0_MS);
    const DueCase cases[] = {
        {"no cache", std::nullopt, true},
        {"checked 10 minutes ago", R"({"last_check_ms":)" + std::to_string(T0_MS - 600'000) + "}", false},
        {"checked a day less 1 ms ago", R"({"last_check_ms":)" + std::to_string(T0_MS - DAY_MS + 1) + "}", false},
        {"checked a day ago", R"({"last_check_ms":)" + std::to_string(T0_MS - DAY_MS) + "}", true},
        {"checked in the future", R"({"last_check_ms":)" + std::to_string(T0_MS + DAY_MS * 5) + "}", false},
        {"corrupt: not JSON", std::string(R"({"last_check_ms":)") + t, true},
        {"corrupt: empty file", std::string(), true},
        {"corrupt: wrong type", R"({"last_check_ms":")" + t + "\"}", true},
        {"corrupt: negative time", R"({"last_check_ms":-5})", true},
        {"corrupt: repeated key", R"({"last_check_ms":)" + t + R"(,"last_check_ms":)" + t + "}", true},
        {"corrupt: latest not an object", R"({"last_check_ms":)" + t + R"(,"latest":"2.3.0"})", true},
        {"corrupt: top level array", "[" + t + "]", true},
    };
    for (const DueCase& c : cases) {
        std::error_code ec;
        // Needed from the second due case on, because a finished check leaves a fresh cache that
        // would make the next case not due. The error code keeps a missing file from throwing.
        fs::remove(cache_file(), ec);
        if (c.cache_text) write_file(cache_file(), *c.cache_text);
        // A new server for each case starts the request count at zero, so the expected 1 or 0
        // belongs to this case alone.
        serve(answer(200, GOOD_REPLY));
        updates::Checker checker(options());
        checker.start_if_due(true, true);
        EXPECT_TRUE(checker.wait_idle(10s)) << c.name;
        EXPECT_EQ(server_->requests().size(), c.is_due ? 1u : 0u) << c.name;
        // Idle, not Done, when nothing was due: a check that was skipped leaves no trace in the
        // phase.
        EXPECT_EQ(checker.snapshot().phase, c.is_due ? updates::Phase::Done : updates::Phase::Idle) << c.name;
        if (c.is_due) {
            // The finished check replaces whatever was there.
            EXPECT_EQ(updates::read_cache(cache_file()).last_check_ms, T0_MS) << c.name;
        }
        // The checker is still alive here, but wait_idle has already seen its work end, so no
        // request is cut off.
        server_.reset();
    }
}

TEST_F(UpdateCheck, AutomaticCheckIsDecidedOncePerProcess) {
    // Ten minutes old, so the first call below decides against a check.
    write_file(cache_file(), R"({"last_check_ms":)" + std::to_string(T0_MS - 600'000) + "}");
    serve(answer(200, GOOD_REPLY));
    updates::Checker checker(options());
    checker.start_if_due(true, true);
    // By now the cache is two days and ten minutes old, so the age alone would allow a check. The
    // earlier "not due" must hold all the same: the decision is made once, whichever way it went.
    now_ms_ = T0_MS + 2 * DAY_MS;  // due now, but this process has decided
    checker.start_if_due(true, true);
    EXPECT_EQ(checker.snapshot().phase, updates::Phase::Idle);
    EXPECT_EQ(server_->requests().size(), 0u);

    // The user's own check still runs.
    checker.spawn(true);
    EXPECT_TRUE(checker.wait_idle(10s));
    EXPECT_EQ(server_->requests().size(), 1u);
    EXPECT_EQ(checker.snapshot().phase, updates::Phase::Done);
}

TEST_F(UpdateCheck, AutomaticCheckWaitsForBothPreferences) {
    serve(answer(200, GOOD_REPLY));
    updates::Checker checker(options());
    // A call with either preference off must not use up the one decision; otherwise turning the
    // check on later in the same run would have no effect until a restart.
    checker.start_if_due(false, true);
    checker.start_if_due(true, false);
    EXPECT_EQ(checker.snapshot().phase, updates::Phase::Idle);

    prefs::Prefs p;
    p.update_check = true;
    p.update_notice_shown = true;
    checker.start_if_due(p);  // not decided before, so it acts now
    EXPECT_TRUE(checker.wait_idle(10s));
    EXPECT_EQ(server_->requests().size(), 1u);
    // The decision was taken by the call before, so this one starts nothing and the count stays at
    // 1.
    checker.start_if_due(p);
    EXPECT_TRUE(checker.wait_idle(10s));
    EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(UpdateCheck, AutomaticCheckWaitsItsDelayManualDoesNot) {
    serve(answer(200, GOOD_REPLY));
    updates::Options o = options();
    // Set long enough to tell the two kinds of check apart by the time their request arrives. The
    // delay applies to start_if_due only.
    o.auto_delay = 400ms;
    {
        updates::Checker checker(o);
        const auto start = std::chrono::steady_clock::now();
        checker.start_if_due(true, true);
        ASSERT_TRUE(server_->wait_requests(1, 10s));
        // The clock was started before start_if_due, so the time measured includes the whole delay
        // and cannot fall short of it by chance.
        EXPECT_GE(std::chrono::steady_clock::now() - start, 400ms);
    }
    {
        updates::Checker checker(o);
        const auto start = std::chrono::steady_clock::now();
        checker.spawn(true);
        // Waits for 2 because the server still counts the request from the block above. The manual
        // check also ignores how recent the cache is.
        ASSERT_TRUE(server_->wait_requests(2, 10s));
        EXPECT_LT(std::chrono::steady_clock::now() - start, 400ms);
    }
}

// The stalled reply keeps the first check running for 500 ms, so the two calls after it arrive
// while it is busy. They are dropped, not queued: had they been queued, further connections would
// follow before the checker fell idle.
TEST_F(UpdateCheck, SecondCheckWhileOneRunsDoesNothing) {
    serve(stalling());
    updates::Options o = options();
    o.timeout = 500ms;
    updates::Checker checker(o);
    checker.spawn(true);
    checker.spawn(true);
    checker.start_if_due(true, true);
    EXPECT_TRUE(checker.wait_idle(10s));
    EXPECT_EQ(server_->connections(), 1);
}

// The first snapshot loads the file without starting a check. A missing last_check_ms reads as 0,
// the unknown key "extra" is passed over, and text fields absent from "latest" come back empty.
TEST_F(UpdateCheck, SnapshotReadsCacheOnFirstUse) {
    write_file(cache_file(),
               R"({"last_ok_ms":)" + std::to_string(T0_MS - 5 * DAY_MS) +
                   R"(,"extra":[1,2],"latest":{"version":"2.5.0","url":"https://orvenmark.example/x"}})");
    updates::Checker checker(options());
    const updates::Snapshot s = checker.snapshot();
    // Loading the cache is not a check, so the phase stays Idle even though a release is known.
    EXPECT_EQ(s.phase, updates::Phase::Idle);
    EXPECT_EQ(s.last_check_ms, 0u);
    EXPECT_EQ(s.last_ok_ms, T0_MS - 5 * DAY_MS);
    ASSERT_TRUE(s.latest.has_value());
    EXPECT_EQ(*s.latest, (updates::Latest{"2.5.0", "", "", "https://orvenmark.example/x", ""}));
}

// Things planted where the update cache belongs, as the editor meets them at
// its first frame (also with the check turned off): the first snapshot
// neither blocks nor reads for ever, one line says why however many
// checkers ask, and a finished check leaves the planted thing as it is.
// Each runs in a child, so one that blocks fails its case only.
TEST_F(UpdateCheck, PlantedCacheFilesNeitherBlockNorAreWrittenOver) {
    using test_support::Plant;
    // The last field is the reason expected in the message on stderr; it must match the text word
    // for word.
    const Plant cases[] = {
        {"a named pipe", test_support::plant_fifo, "not a regular file"},
        {"a link to /dev/zero", test_support::plant_dev_zero_link, "not a regular file"},
        {"a folder", test_support::plant_folder, "Is a directory"},
        {"2 MiB", [](const fs::path& f) { test_support::plant_large(f, 2u << 20, R"({"last_check_ms": 1})"); },
         "larger than 1 MiB"},
    };
    const fs::path err = home_ / "stderr.txt";
    for (const Plant& c : cases) {
        SCOPED_TRACE(c.name);
        // remove_all, because the case before may have left a folder. A link is removed itself,
        // not followed to /dev/zero.
        fs::remove_all(cache_file());
        // The parent must exist before planting, and the first round starts in an empty home.
        fs::create_directories(cache_file().parent_path());
        c.plant(cache_file());
        const std::string before = test_support::what_stands_at(cache_file());
        const bounded::Outcome o = bounded::run(
            [&] {
                // The child's stderr goes to a file that the parent reads afterwards. O_TRUNC
                // empties it for each case, so a line from the case before cannot be mistaken for
                // this one's.
                const int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                ::dup2(fd, STDERR_FILENO);
                // Two checkers in one process: the second must come to the same result without
                // printing the line again.
                updates::Checker first(options());
                first.snapshot();
                updates::Checker second(options());
                const updates::Snapshot s = second.snapshot();
                // Stands for the write at the end of a finished check. It must hold back as well,
                // or the planted thing would be replaced by the new cache.
                updates::write_cache(cache_file(), updates::Cache{T0_MS, T0_MS, std::nullopt});
                // The time goes back to the parent as the child's output. The 2 MiB case is
                // planted with a last_check_ms of 1, so "0" shows that an oversized file is not
                // used even in part.
                return std::to_string(s.last_check_ms);
            },
            std::chrono::seconds(5), 64);
        // A child that hangs on the pipe is ended by the five-second limit and does not count as
        // Exited, so the other checks are skipped for it.
        ASSERT_EQ(o.end, bounded::End::Exited) << bounded::describe(o);
        EXPECT_EQ(o.out, "0");
        EXPECT_EQ(test_support::what_stands_at(cache_file()), before);
        // Compares the whole file, so a second line, from the other checker or from the write,
        // fails the case.
        EXPECT_EQ(read_file(err),
                  "Update cache not read: " + cache_file().string() + ": " + c.why + "; the file is left as it is\n");
    }
}

TEST(UpdateReply, ReleaseTextsAreTrimmedCutAndSanitised) {
    // Exactly the limit for notes: 2000 characters stay as they are, and 2001 become the first
    // 2000 plus an ellipsis, which is not counted in the limit.
    const std::string n2000(2000, 'n');
    // 1999 characters in 3998 bytes. With "ab" added there are 2001 characters, so the cut falls
    // after the "a". Counting bytes would cut far earlier and could split a character.
    const std::string dots1999 = [] {
        std::string s;
        for (int i = 0; i < 1999; ++i) s += "\xC3\xA9";  // é, two bytes
        return s;
    }();
    struct Case {
        const char* name;
        std::string latest_json;
        updates::Latest expected;
    };
    // Trimming covers the no-break space and the ideographic space as well as ASCII blanks.
    // "released" is cut at 32 characters with no ellipsis: the 36 sent end at "v". Fields of
    // another type turn empty without spoiling the reply, and an http address is dropped while the
    // https one beside it is kept.
    const Case cases[] = {
        {"only a version", R"({"version":"2.3.0"})", {"2.3.0", "", "", "", ""}},
        {"surrounding white space", R"({"version":"\t 2.3.0\n","released":"  May  ","notes":"\u00a0hi\u3000"})",
         {"2.3.0", "May", "hi", "", ""}},
        {"notes of 2000 stay", R"({"version":"2.3.0","notes":")" + n2000 + "\"}", {"2.3.0", "", n2000, "", ""}},
        {"notes of 2001 are cut", R"({"version":"2.3.0","notes":")" + n2000 + "x\"}",
         {"2.3.0", "", n2000 + "\xE2\x80\xA6", "", ""}},
        {"notes cut by characters", R"({"version":"2.3.0","notes":")" + dots1999 + "ab\"}",
         {"2.3.0", "", dots1999 + "a\xE2\x80\xA6", "", ""}},
        {"released cut to 32", R"({"version":"2.3.0","released":"0123456789abcdefghijklmnopqrstuvwxyz"})",
         {"2.3.0", "0123456789abcdefghijklmnopqrstuv", "", "", ""}},
        {"non-strings are empty", R"({"version":"2.3.0","released":5,"notes":null,"url":["https://orvenmark.example"]})",
         {"2.3.0", "", "", "", ""}},
        {"addresses", R"({"version":"2.3.0","url":" https://WWW.Orvenmark.example/r?a=1 ","installer_url":"http://orvenmark.example/i"})",
         {"2.3.0", "", "", "https://WWW.Orvenmark.example/r?a=1", ""}},
    };
    for (const Case& c : cases) {
        const auto got = updates::read_reply(R"({"ok":true,"latest":)" + c.latest_json + "}");
        // The text after the macro is evaluated only when the assertion fails, so error() is not
        // asked of a reply that was read well.
        ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error();
        EXPECT_EQ(*got, c.expected) << c.name;
    }
}

// A repeated key is refused at the top level and inside "latest", so neither the first nor the
// last value wins silently.
TEST(UpdateReply, RepeatedKeyIsBadReply) {
    EXPECT_EQ(updates::read_reply(R"({"ok":true,"ok":false,"latest":{"version":"2.3.0"}})").error(), "bad reply");
    EXPECT_EQ(updates::read_reply(R"({"ok":true,"latest":{"version":"2.3.0","version":"9.0.0"}})").error(),
              "bad reply");
}

TEST(UpdateVersions, ParseVersionTakesThreeNumbers) {
    using Triple = std::tuple<std::uint64_t, std::uint64_t, std::uint64_t>;
    struct Case {
        const char* text;
        std::optional<Triple> expected;
    };
    // Lower-case "v" may lead, even twice, and blanks around the text are dropped; capitals are
    // refused at both ends. A suffix may follow only the third number. 18446744073709551615 is the
    // largest 64-bit value and is taken; one more overflows and gives no version instead of
    // wrapping to 0.
    const Case cases[] = {
        {"2.2.4b", Triple{2, 2, 4}},
        {"2.2.4+b", Triple{2, 2, 4}},
        {"v2.2.4", Triple{2, 2, 4}},
        {"vv2.2.4", Triple{2, 2, 4}},
        {" 2.2.4-beta.3 ", Triple{2, 2, 4}},
        {"18446744073709551615.0.10", Triple{18446744073709551615u, 0, 10}},
        {"2.3", std::nullopt},
        {"2.2.4.1", std::nullopt},
        {"2..4", std::nullopt},
        {"V2.2.4", std::nullopt},
        {"2.2.4B", std::nullopt},
        {"2.2b.4", std::nullopt},
        {"18446744073709551616.0.0", std::nullopt},
        {"", std::nullopt},
        {"2.2.-4", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updates::parse_version(c.text), c.expected) << c.text;
    }
}

// Only a suffix made wholly of letters counts, with or without the plus sign. "-beta", "+rc1" and
// "+xy-z" hold other characters, so they give an empty revision, the same as no suffix.
TEST(UpdateVersions, RevisionIsTheLetterSuffix) {
    const std::pair<const char*, const char*> cases[] = {
        {"2.2.4b", "b"}, {"2.2.4+b", "b"},    {"2.2.4", ""},     {"2.2.4-beta", ""},
        {"2.2.4+rc1", ""}, {" 2.2.4ab ", "ab"}, {"2.2.4+", ""},   {"2.2.4+xy-z", ""},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(updates::revision(text), expected) << text;
    }
}

TEST(UpdateVersions, NewerComparesNumbersThenRevision) {
    struct Case {
        const char* candidate;
        const char* current;
        bool expected;
    };
    // Numbers are compared as numbers, so 2.10.0 beats 2.9.9. The revision decides only when the
    // three are equal, in the order none, "b", "ba", "c"; 2.2.5 therefore beats 2.2.4z. Text that
    // does not parse, such as "2.3", gives false on either side, so it can never announce an
    // update.
    const Case cases[] = {
        {"2.2.4c", "2.2.4b", true},  {"2.2.4b", "2.2.4+b", false}, {"2.2.4", "2.2.4b", false},
        {"2.2.4b", "2.2.4", true},   {"2.10.0", "2.9.9", true},    {"2.9.9", "2.10.0", false},
        {"2.3", "2.2.4b", false},    {"2.3.0", "2.3", false},      {"3.0.0", "2.99.99z", true},
        {"2.2.4ba", "2.2.4b", true}, {"2.2.4b", "2.2.4ba", false}, {"2.2.5", "2.2.4z", true},
        {"2.2.4b", "2.2.4b", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updates::is_newer(c.candidate, c.current), c.expected) << c.candidate << " vs " << c.current;
    }
}

TEST(UpdateTexts, HumanizeAgoSteps) {
    // The cases sit on both sides of the steps, and the parts are rounded down: 90'000 ms is 1.5
    // minutes and gives "1 min", 3'599'999 ms gives 59. Hours run on past a day up to 47; from 48
    // hours, 172'800'000 ms, days are used.
    const std::pair<std::uint64_t, const char*> cases[] = {
        {0, "just now"},
        {89'999, "just now"},
        {90'000, "1 min ago"},
        {3'599'999, "59 min ago"},
        {3'600'000, "1 h ago"},
        {172'799'999, "47 h ago"},
        {172'800'000, "2 days ago"},
    };
    for (const auto& [age_ms, expected] : cases) {
        EXPECT_EQ(updates::humanize_ago(T0_MS - age_ms, T0_MS), expected) << age_ms;
    }
    // A time 1000 s ahead of now, as after the clock was set back. Subtracting it from now in
    // unsigned arithmetic would wrap to an enormous age.
    EXPECT_EQ(updates::humanize_ago(T0_MS + 1'000'000, T0_MS), "just now");
}

TEST(UpdateTexts, SanitizeUrlAcceptsOnlyAllowedHttpsHosts) {
    // The part before the path is 26 bytes long, so 486 letters bring the address to exactly 512.
    const std::string long_path = "https://orvenmark.example/" + std::string(512 - 26, 'a');
    struct Case {
        const char* name;
        std::string text;
        std::string expected;
    };
    // A bad address gives an empty string; apart from trimming, nothing is repaired. The host is
    // compared whole and without regard to case, so "a." before an allowed host is refused, yet
    // the text returned keeps the case it was sent in. The split literals before "b" matter: b is
    // a hex digit and would otherwise join the escape.
    const Case cases[] = {
        {"plain", "https://orvenmark.example/release", "https://orvenmark.example/release"},
        {"upper-case host kept as sent", "https://DOWNLOADS.Orvenmark.EXAMPLE/x", "https://DOWNLOADS.Orvenmark.EXAMPLE/x"},
        {"trimmed", "  https://cdn.orvenmark.example?x#y\n", "https://cdn.orvenmark.example?x#y"},
        {"exactly 512 bytes", long_path, long_path},
        {"513 bytes", long_path + "a", ""},
        {"plain http", "http://orvenmark.example/", ""},
        {"upper-case scheme", "HTTPS://orvenmark.example/", ""},
        {"port", "https://orvenmark.example:443/", ""},
        {"user part", "https://me@orvenmark.example/", ""},
        {"blank inside", "https://orvenmark.example/a b", ""},
        {"no-break space inside", "https://orvenmark.example/a\xC2\xA0" "b", ""},
        {"C1 control inside", "https://orvenmark.example/a\xC2\x85" "b", ""},
        {"DEL inside", "https://orvenmark.example/a\x7F", ""},
        {"other host", "https://evil.example/", ""},
        {"subdomain of allowed host", "https://a.orvenmark.example/", ""},
        {"allowed host as prefix", "https://orvenmark.example.evil.example/", ""},
        {"empty host", "https:///path", ""},
        {"empty", "   ", ""},
        {"invalid UTF-8", "https://orvenmark.example/\xFF", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(updates::sanitize_url(c.text), c.expected) << c.name;
    }
}

// The same text that the loopback server receives in the request test, checked here without a
// network. The keys stand in alphabetical order.
TEST(UpdateRequest, BodyIsCompactWithKeysInOrder) {
    EXPECT_EQ(updates::request_body(),
              R"({"arch":"x86_64","channel":"stable","os":"linux","product":"TSL2","version":"2.2.4+b"})");
}

}  // namespace
