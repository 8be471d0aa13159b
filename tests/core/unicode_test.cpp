/*
 * Tests the UTF-8 and UTF-16 codecs: decoding valid and damaged input, round-tripping code points
 * through each encoder and decoder, converting application text in a chosen charset into a bounded
 * UTF-8 buffer, and walking wire rows by character count. Each decoder returns a CodePoint holding
 * the value and the number of units it consumed, and the tests step through input by that length.
 * Damaged input decodes to UNICODE_REPLACEMENT rather than stopping the walk, so a bad byte costs
 * one character, not the rest of the text.
 */
#include "core/unicode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Decodes a whole string one code point at a time; each step must consume between 1 and the
// remaining byte count, so the walk moves forward and stays inside the input.
std::vector<uint32_t> decode_all(const std::string& bytes) {
    std::vector<uint32_t> out;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    size_t n = bytes.size();
    while (n > 0) {
        CodePoint c = utf8_decode(p, n);
        EXPECT_GE(c.length, 1u);
        EXPECT_LE(c.length, n);
        out.push_back(c.value);
        p += c.length;
        n -= c.length;
    }
    return out;
}

// In the damaged cases each bad byte becomes its own replacement: a sequence cut in the middle
// consumes only its lead byte, so the ASCII bytes after it still decode as themselves.
TEST(Unicode, Utf8DecodesValidAndReplacesDamagedSequences) {
    struct Case {
        std::string bytes;
        std::vector<uint32_t> code_points;
    } cases[] = {
        {"A", {0x41}},
        {"\xC5\x81\xC3\xB3", {0x141, 0xF3}},                     // "Łó"
        {"\xE6\x9D\xB1", {0x6771}},                              // 東
        {"\xF0\x9F\x98\x80", {0x1F600}},                         // 😀
        {"\xC0\xAF", {0xFFFD, 0xFFFD}},                          // overlong "/"
        {"\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},              // encoded surrogate
        {"\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},  // past U+10FFFF
        {"\x80"
         "A",
         {0xFFFD, 0x41}},                // stray continuation byte
        {"\xE6\x9D", {0xFFFD, 0xFFFD}},  // cut at the end
        {"\xE6"
         "AB",
         {0xFFFD, 0x41, 0x42}},  // cut in the middle
        {"\xFF", {0xFFFD}},
    };
    for (const auto& c : cases) EXPECT_EQ(decode_all(c.bytes), c.code_points) << c.bytes;
}

TEST(Unicode, EveryCodePointRoundTripsThroughBothForms) {
    // Every code point below 0x3000 is tried, then every 97th up to UNICODE_MAX, keeping the run
    // short while still reaching each encoded length; surrogates are skipped as they have no valid
    // encoding of their own.
    for (uint32_t cp = 0; cp <= UNICODE_MAX; cp += (cp < 0x3000 ? 1 : 97)) {
        if (unicode_is_surrogate(cp)) continue;
        unsigned char bytes[4];
        size_t n = utf8_encode(cp, bytes);
        ASSERT_EQ(n, utf8_length(cp));
        CodePoint back = utf8_decode(bytes, n);
        ASSERT_EQ(back.value, cp);
        ASSERT_EQ(back.length, n);

        uint16_t units[2];
        size_t u = utf16_encode(cp, units);
        ASSERT_EQ(u, utf16_length(cp));
        CodePoint wide = utf16_decode(units, u);
        ASSERT_EQ(wide.value, cp);
        ASSERT_EQ(wide.length, u);
    }
}

TEST(Unicode, Utf16ReplacesUnpairedSurrogates) {
    const uint16_t lone_high[] = {0xD83D, 0x0041};
    // An unpaired high surrogate consumes one unit, so the following unit is decoded as an
    // ordinary character.
    EXPECT_EQ(utf16_decode(lone_high, 2).value, UNICODE_REPLACEMENT);
    EXPECT_EQ(utf16_decode(lone_high, 2).length, 1u);
    const uint16_t high_at_end[] = {0xD83D};
    EXPECT_EQ(utf16_decode(high_at_end, 1).value, UNICODE_REPLACEMENT);
    const uint16_t lone_low[] = {0xDE00, 0xD83D};
    EXPECT_EQ(utf16_decode(lone_low, 2).value, UNICODE_REPLACEMENT);
    EXPECT_EQ(utf16_decode(lone_low, 2).length, 1u);

    unsigned char bytes[4];
    // The encoder still writes three bytes for a surrogate, but the decoder turns them into the
    // replacement character.
    EXPECT_EQ(utf8_encode(0xD800, bytes), 3u);  // never an encoded surrogate on the wire
    EXPECT_EQ(utf8_decode(bytes, 3).value, UNICODE_REPLACEMENT);
}

TEST(Unicode, ApplicationTextToUtf8) {
    struct Case {
        std::string text;
        AppCharset charset;
        size_t room;
        std::string expected;  // what is written
        size_t need;           // what the whole text takes
    } cases[] = {
        {"caf\xE9", CHARSET_LATIN1, 16, "caf\xC3\xA9", 5},
        {"caf\xE9", CHARSET_LATIN1, 4, "caf", 5},                 // no half sequence at the end
        {"\xC3\xA9", CHARSET_LATIN1, 16, "\xC3\x83\xC2\xA9", 4},  // Latin-1 text that looks like UTF-8
        {"\xC5\x81\xF0\x9F\x98\x80", CHARSET_UTF8, 16, "\xC5\x81\xF0\x9F\x98\x80", 6},
        {"\xC5\x81\xF0\x9F\x98\x80", CHARSET_UTF8, 5, "\xC5\x81", 6},
        {"\xC5\x81\xF0\x9F\x98\x80", CHARSET_UTF8, 1, "", 6},
        {"plain", CHARSET_UTF8, 0, "", 5},
    };
    for (const Case& c : cases) {
        char out[20];
        std::memset(out, '#', sizeof out);
        // app_text_to_utf8 returns the size the whole text needs whatever the room; it writes only
        // complete sequences that fit and no terminator, which the '#' check on the next byte
        // confirms. With room 4 the Latin-1 text writes "caf" and stops, since the last character
        // takes two bytes, yet need is 5.
        const size_t need = app_text_to_utf8(c.text.data(), c.text.size(), c.charset, out, c.room);
        EXPECT_EQ(need, c.need) << c.text;
        EXPECT_EQ(std::string(out, c.expected.size()), c.expected) << c.text;
        EXPECT_EQ(out[c.expected.size()], '#') << c.text;
        // With a null output and zero room it only measures, returning the same need.
        EXPECT_EQ(app_text_to_utf8(c.text.data(), c.text.size(), c.charset, nullptr, 0), c.need);
    }
}

TEST(Unicode, WireLengthsWalkAnyBytesSafely) {
    const unsigned char row[] = {'a', 0xC5, 0x81, 0xF0, 0x9F, 0x98, 0x80, 0x80, 'b', 0xF4};
    // utf8_wire_skip returns the byte offset after the given number of characters, judged by lead
    // bytes: 1 after 'a', 3 after the two-byte sequence, 7 after the four-byte one.
    EXPECT_EQ(utf8_wire_skip(row, sizeof row, 1), 1u);
    EXPECT_EQ(utf8_wire_skip(row, sizeof row, 3), 7u);
    EXPECT_EQ(utf8_wire_skip(row, sizeof row, 4),
              9u);  // a stray 0x80 leads two bytes, as the reply's reader counts it
    // The final lead byte claims more bytes than remain, so the offset is clamped to the row's
    // length, 10.
    EXPECT_EQ(utf8_wire_skip(row, sizeof row, 9), sizeof row);  // a lead byte at the end stops at the end
    // The wire decoder reads this two-byte form as 0, where the strict decoder replaces overlong
    // forms, as the cases above show.
    EXPECT_EQ(utf8_decode_wire(reinterpret_cast<const unsigned char*>("\xC0\x80"), 2).value, 0u);
}

}  // namespace
