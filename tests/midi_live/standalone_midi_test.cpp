// The program's own "--midi-input" option, taken out of the command line.
#include "midi_live/standalone_midi.h"

#include <gtest/gtest.h>

namespace midi_live {
namespace {

using Args = std::vector<std::string>;

// Takes the program's own option out of the arguments and leaves the remaining words in their
// order for the runner. The result is either the shortened list with the chosen name or an error
// text, never a partly cleaned list.
TEST(StandaloneArgs, OwnOptionIsTakenOutOrRefused) {
    struct Case {
        const char* name;
        Args in;
        Args out;
        // No value means the option was not given. That differs from an option given without a
        // name after the equals sign, which is a choice of its own and must not be merged with
        // absence.
        std::optional<std::string> input;
        // When a text is set here the call must fail with exactly that text, and the expected list
        // and input of the case are not looked at.
        std::string error;
    };
    // The word after the option is its name unless it begins with two hyphens, so "-x" is accepted
    // while "--period-size" and "--" are refused. A second use is an error even when the first one
    // named nothing. The first free-standing "--" ends the scan and stays in the list with all
    // that follows.
    const Case cases[] = {
        {"separate name", {"prog", "--midi-input", "Keys", "--period-size", "256"}, {"prog", "--period-size", "256"},
         "Keys", ""},
        {"joined name", {"prog", "--midi-input=Keys", "--period-size", "256"}, {"prog", "--period-size", "256"}, "Keys",
         ""},
        {"empty joined name turns the input off", {"prog", "--midi-input="}, {"prog"}, "", ""},
        {"no option", {"prog", "--backend", "dummy"}, {"prog", "--backend", "dummy"}, std::nullopt, ""},
        {"a single hyphen is a name", {"prog", "--midi-input", "-"}, {"prog"}, "-", ""},
        {"an option-like short word is a name", {"prog", "--midi-input", "-x"}, {"prog"}, "-x", ""},
        {"an empty word is a name", {"prog", "--midi-input", ""}, {"prog"}, "", ""},
        {"name with spaces", {"prog", "--midi-input", "USB Keys 2"}, {"prog"}, "USB Keys 2", ""},
        {"missing name at the end", {"prog", "--midi-input"}, {}, std::nullopt, "--midi-input requires a device name"},
        {"option where the name goes", {"prog", "--midi-input", "--period-size", "256"}, {}, std::nullopt,
         "--midi-input requires a device name"},
        {"bare double hyphen where the name goes", {"prog", "--midi-input", "--"}, {}, std::nullopt,
         "--midi-input requires a device name"},
        {"twice separate", {"prog", "--midi-input", "A", "--midi-input", "B"}, {}, std::nullopt,
         "--midi-input may only be specified once"},
        {"twice joined", {"prog", "--midi-input=A", "--midi-input=B"}, {}, std::nullopt,
         "--midi-input may only be specified once"},
        {"twice mixed", {"prog", "--midi-input=", "--midi-input", "B"}, {}, std::nullopt,
         "--midi-input may only be specified once"},
        {"double hyphen ends the scan", {"prog", "--", "--midi-input", "Keys"}, {"prog", "--", "--midi-input", "Keys"},
         std::nullopt, ""},
        {"after the double hyphen a repeat is not seen", {"prog", "--midi-input=A", "--", "--midi-input=B"},
         {"prog", "--", "--midi-input=B"}, "A", ""},
        {"longer option name is not ours", {"prog", "--midi-inputs", "x"}, {"prog", "--midi-inputs", "x"},
         std::nullopt, ""},
        {"the runner's other options pass", {"prog", "--midi-output", "x"}, {"prog", "--midi-output", "x"},
         std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const auto r = sanitize_standalone_args(c.in);
        if (!c.error.empty()) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), c.error) << c.name;
            // A failed result holds no arguments, so the checks below must not read it.
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
        EXPECT_EQ(r->args, c.out) << c.name;
        EXPECT_EQ(r->input, c.input) << c.name;
    }
}

// Unlike the scan for the program's own option, this one does not stop at a double hyphen. The
// name must match in full, either as a whole word or up to an equals sign, so
// "--connect-jack-midi-inputs=x" does not count.
TEST(StandaloneArgs, JackMidiRequestIsSeenAnywhere) {
    struct Case {
        const char* name;
        Args args;
        bool requested;
    };
    const Case cases[] = {
        {"separate port", {"prog", "--connect-jack-midi-input", "a2j:Keys"}, true},
        {"joined port", {"prog", "--connect-jack-midi-input=a2j:Keys"}, true},
        {"after a double hyphen", {"prog", "--", "--connect-jack-midi-input=x"}, true},
        {"the output option is another one", {"prog", "--connect-jack-midi-output", "x"}, false},
        {"a longer option name", {"prog", "--connect-jack-midi-inputs=x"}, false},
        {"none", {"prog", "--backend", "jack"}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(requests_native_jack_midi(c.args), c.requested) << c.name;
}

}  // namespace
}  // namespace midi_live
