// The shared UTF-8 rules: which byte sequences are well-formed, how bad ones
// are repaired, code point reading and writing, and Unicode white space at
// the ends of a text, also next to bytes that are not UTF-8.
#include "record/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace record {
namespace {

// Runs the UTF-8 functions over tables of raw byte strings, so the expected results do not come
// from the encoder under test. One table of sequences feeds decoding, checking and repair
// together, which ties the three to the same idea of well-formed; another test decodes what the
// encoder appended. The white space tests go from single code points to trimming and to the length
// found at a byte position, and the last test turns a number of characters into a number of bytes.
constexpr std::string_view FFFD = "\xEF\xBF\xBD";

struct SequenceCase {
    const char* name;
    // A std::string, not a literal pointer, because the NUL row needs a one-byte string: the
    // literal with a zero byte would convert to an empty one.
    std::string bytes;
    char32_t value;      // the first code point when well-formed
    std::size_t length;  // 0: not well-formed at the start
    std::string lossy;
};

// Rows sit on both sides of the limits, such as U+07FF in two bytes and U+0800 in three. The lossy
// column gives one U+FFFD to a start that could still have become a character and one per byte
// otherwise: E2 82 is a valid beginning and yields one, while in E0 9F BF the 9F cannot follow E0,
// so the three bytes yield three.
const SequenceCase SEQUENCE_CASES[] = {
    {"ASCII", "A", U'A', 1, "A"},
    {"NUL", std::string(1, '\0'), 0, 1, std::string(1, '\0')},
    {"lowest two-byte", "\xC2\x80", 0x80, 2, "\xC2\x80"},
    {"highest two-byte", "\xDF\xBF", 0x7FF, 2, "\xDF\xBF"},
    {"lowest three-byte", "\xE0\xA0\x80", 0x800, 3, "\xE0\xA0\x80"},
    {"last before surrogates", "\xED\x9F\xBF", 0xD7FF, 3, "\xED\x9F\xBF"},
    {"first after surrogates", "\xEE\x80\x80", 0xE000, 3, "\xEE\x80\x80"},
    {"highest three-byte", "\xEF\xBF\xBF", 0xFFFF, 3, "\xEF\xBF\xBF"},
    {"lowest four-byte", "\xF0\x90\x80\x80", 0x10000, 4, "\xF0\x90\x80\x80"},
    {"highest code point", "\xF4\x8F\xBF\xBF", 0x10FFFF, 4, "\xF4\x8F\xBF\xBF"},
    {"stray continuation byte", "\x80", 0, 0, std::string(FFFD)},
    {"overlong NUL", "\xC0\x80", 0, 0, std::string(FFFD) + std::string(FFFD)},
    {"overlong two-byte", "\xC1\xBF", 0, 0, std::string(FFFD) + std::string(FFFD)},
    {"overlong three-byte", "\xE0\x9F\xBF", 0, 0, std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
    {"surrogate", "\xED\xA0\x80", 0, 0, std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
    {"overlong four-byte", "\xF0\x8F\xBF\xBF", 0, 0,
     std::string(FFFD) + std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
    {"above U+10FFFF", "\xF4\x90\x80\x80", 0, 0,
     std::string(FFFD) + std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
    {"lead byte F5", "\xF5\x80\x80\x80", 0, 0,
     std::string(FFFD) + std::string(FFFD) + std::string(FFFD) + std::string(FFFD)},
    {"byte FF", "\xFF", 0, 0, std::string(FFFD)},
    {"cut short: one U+FFFD for the started sequence", "\xE2\x82", 0, 0, std::string(FFFD)},
    {"cut short before ASCII", "\xC3" "A", 0, 0, std::string(FFFD) + "A"},
    {"four-byte cut short before ASCII", "\xF0\x9F\x98" "x", 0, 0, std::string(FFFD) + "x"},
};

TEST(Utf8Sequences, DecodeCheckAndRepairAgreeOnEachSequence) {
    for (const SequenceCase& c : SEQUENCE_CASES) {
        const CodePoint cp = decode_utf8(c.bytes, 0);
        EXPECT_EQ(cp.length, c.length) << c.name;
        if (c.length != 0) {
            EXPECT_EQ(cp.value, c.value) << c.name;
        }
        // Decoding looks at the start, checking at the whole text. A well-formed row holds a
        // single character, so the two lengths match; a malformed row has length 0 against at
        // least one byte, so the check must say no.
        EXPECT_EQ(is_valid_utf8(c.bytes), c.length == c.bytes.size()) << c.name;
        EXPECT_EQ(to_utf8_lossy(c.bytes), c.lossy) << c.name;
        EXPECT_TRUE(is_valid_utf8(to_utf8_lossy(c.bytes))) << c.name;
    }
}

TEST(Utf8Sequences, DecodeReadsAtAnOffsetAndNothingPastTheEnd) {
    const std::string text = "a\xC3\xA9\xE2\x82\xAC";  // a é €
    EXPECT_EQ(decode_utf8(text, 1).value, U'\u00E9');
    EXPECT_EQ(decode_utf8(text, 1).length, 2u);
    EXPECT_EQ(decode_utf8(text, 2).length, 0u) << "a continuation byte does not start a character";
    EXPECT_EQ(decode_utf8(text, 3).value, U'\u20AC');
    EXPECT_EQ(decode_utf8(text, text.size()).length, 0u);
    // A sequence that runs past the view is cut short, even when the bytes follow in memory.
    EXPECT_EQ(decode_utf8(std::string_view(text).substr(0, 5), 3).length, 0u);
}

TEST(Utf8Sequences, AppendWritesWhatDecodeReadsBack) {
    for (const char32_t c : {U'\0', U'\x7F', U'\x80', U'\u07FF', U'\u0800', U'\uD7FF', U'\uE000', U'\uFFFF',
                             U'\U00010000', U'\U0010FFFF'}) {
        // The text starts with one byte already in it, so decoding at 1 also shows that appending
        // keeps what was there. For U+0800 the text grows to 4 bytes and the decoded length must
        // be 3.
        std::string out = "x";
        append_utf8(out, c);
        const CodePoint cp = decode_utf8(out, 1);
        EXPECT_EQ(cp.value, c) << static_cast<unsigned>(c);
        EXPECT_EQ(cp.length, out.size() - 1) << static_cast<unsigned>(c);
    }
}

TEST(Utf8WhiteSpace, IsExactlyUnicodeWhiteSpace) {
    const char32_t white[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20,   0x85,   0xA0,   0x1680, 0x2000, 0x2005,
                              0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    const char32_t not_white[] = {0x00,   0x08,   0x0E,   0x1F,   0x21,   0x84,   0x86,   0x9F,
                                  0xA1,   0x180E, 0x1FFF, 0x200B, 0x2027, 0x202A, 0x205E, 0x2060,
                                  0x3001, 0xFEFF, 0xFFFD, 0x10000};
    for (const char32_t c : white) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
    for (const char32_t c : not_white) EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
}

TEST(Utf8WhiteSpace, TrimRemovesItFromBothEndsOnly) {
    struct Case {
        const char* name;
        std::string text;
        std::string trimmed;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"nothing to trim", "a b", "a b"},
        {"blanks", "  a b  ", "a b"},
        {"ASCII controls that are white space", "\t\n\v\f\r a \r\n", "a"},
        {"only white space", " \t\xC2\xA0\xE3\x80\x80 ", ""},
        {"no-break and ideographic space", "\xC2\xA0x\xE3\x80\x80", "x"},
        {"next line and hair space", "\xC2\x85x\xE2\x80\x8A", "x"},
        {"zero-width space is text", "\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"byte-order mark is text", "\xEF\xBB\xBF x", "\xEF\xBB\xBF x"},
        {"overlong blank is not white space", "\xC0\xA0x\xC0\xA0", "\xC0\xA0x\xC0\xA0"},
        {"bad byte stops the trim", " \xFF a \xFF ", "\xFF a \xFF"},
        {"white space after a stray continuation byte", "a\x80\xC2\xA0", "a\x80"},
        {"white space after a sequence cut short", "\xE2\x80 ", "\xE2\x80"},
        {"three-byte white space at the very end", "x\xE2\x80\x80", "x"},
        {"lone continuation bytes before a blank", "\x80\x80\x80\x80 ", "\x80\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        // The far end is the harder one, since a character there has to be recognised from its
        // last byte. In a 80 C2 A0 the last two bytes form a no-break space and go, while the
        // stray 80 stays.
        EXPECT_EQ(trim(c.text), c.trimmed) << c.name;
    }
}

TEST(Utf8WhiteSpace, WhiteSpaceAtGivesTheCharacterLength) {
    const std::string text = "a \xC2\xA0\xE2\x80\x83\xC0\xA0";
    // One entry for each byte offset plus one for the end, 10 for these 9 bytes; a longer text
    // needs more entries here. Offset 3 is the A0 inside C2 A0 and gives 0, as does the A0 after
    // the invalid C0.
    const std::size_t expected[] = {0, 1, 2, 0, 3, 0, 0, 0, 0, 0};
    for (std::size_t pos = 0; pos <= text.size(); ++pos) {
        EXPECT_EQ(white_space_at(text, pos), expected[pos]) << pos;
    }
}

TEST(Utf8Prefix, CountsCharactersNotBytes) {
    struct Case {
        const char* name;
        std::string text;
        std::size_t count;
        std::size_t bytes;
    };
    const Case cases[] = {
        {"none asked", "abc", 0, 0},
        {"ASCII", "abcdef", 3, 3},
        {"fewer than asked", "abc", 10, 3},
        {"empty", "", 5, 0},
        {"two-byte characters", "\xC3\xA9\xC3\xA9\xC3\xA9", 2, 4},
        {"four-byte character", "\xF0\x9F\x98\x80x", 1, 4},
        {"bad bytes count one each", "\xFF\xFE" "ab", 3, 3},
        {"cut sequence counts its lead only", "\xE2\x82" "a", 2, 2},
    };
    for (const Case& c : cases) {
        // Damaged bytes count one by one, unlike in the repair: E2 82 a with 2 asked takes E2 and
        // 82, so 2 bytes, although the repair writes a single U+FFFD for that pair.
        EXPECT_EQ(prefix_bytes(c.text, c.count), c.bytes) << c.name;
    }
}

}  // namespace
}  // namespace record
