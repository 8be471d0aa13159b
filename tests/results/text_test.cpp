// Character data beyond ASCII: fields found by their width in characters, SQL_C_WCHAR,
// the Charset of SQL_C_CHAR text and TrimTrailingBlanks.
#include <cstring>
#include <string>
#include <vector>

#include "core/unicode.h"
#include "fixture.h"

namespace {
// Fixture for character data. set_text_row stores a row the way the fetch does. wide turns a
// driver's UTF-16 output into a std::u16string that can be compared with a literal.
class Text : public ResultsTest {
  protected:
    // The tests set app_charset and trim_trailing_blanks through this connection, and conversions
    // made after that use the new settings.
    ConnHandle* conn() { return s->connection; }

    // Stores a row of UTF-8 as the fetch does: fields located by characters when the row
    // is not plain ASCII.
    void set_text_row(const std::string& row) {
        // The row is stored first. Its fields are then located by characters only when a byte
        // beyond ASCII is present.
        set_row(row);
        // The flag is cleared first, so an all-ASCII row stored after a multibyte one is not left
        // marked multibyte.
        s->row_multibyte = false;
        if (ascii_prefix_length(row.data(), row.size()) != row.size()) locate_multibyte_fields(s);
    }

    // This assumes SQLWCHAR is 16 bits wide. units counts UTF-16 code units, not bytes or
    // characters.
    std::u16string wide(SQLWCHAR* w, size_t units) {
        return std::u16string(reinterpret_cast<char16_t*>(w), units);
    }
};

// "a", "Ł" (two bytes), "😀" (four bytes, a surrogate pair in UTF-16), "b".
const std::string FOUR =
    "a\xC5\x81\xF0\x9F\x98\x80"
    "b";
// Five UTF-16 units: a, the Ł, the two halves of the surrogate pair, and b. That makes 10 bytes,
// the length every wide conversion of FOUR reports.
const std::u16string FOUR_WIDE = u"a\u0141\U0001F600b";

TEST_F(Text, WideAtEveryBufferSize) {
    describe({{'C', 4}});
    set_text_row(FOUR);
    for (SQLLEN buflen = 0; buflen <= 14; ++buflen) {
        SCOPED_TRACE("buffer " + std::to_string(buflen));
        diag_clear(&s->diagnostics);
        // A 40-byte area filled with '#' is used, and the buffer starts 8 bytes in. Any write
        // before the buffer, or past what the driver may fill, changes a guard byte.
        unsigned char area[40];
        std::memset(area, '#', sizeof area);
        SQLWCHAR* buf = reinterpret_cast<SQLWCHAR*>(area + 8);
        // The sentinel -7 shows whether the length was written at all.
        SQLLEN len = -7;
        const ColumnBinding to{SQL_C_WCHAR, 0, 0, buf, buflen, &len, &len, 0};
        // convert_field is called directly, so each buffer size converts the field from its start
        // instead of continuing an earlier piece.
        const SQLRETURN rc = convert_field(s, ird(1), row_field(s, ird(1)), to);
        // Whole characters that leave room for the terminator: the pair goes in whole or not at all.
        const SQLLEN room = buflen >= 2 ? buflen / 2 - 1 : -1;
        // room counts the code units before the terminator. Room 0 stores nothing, and room 1
        // stores "a". Room 2 or 3 stores "a" and Ł, because the pair needs two units and room 3
        // has only one left. Room 4 stores the pair and room 5 stores everything. Example: buflen
        // 8 gives room 3, so 2 units are stored.
        const size_t stored = room < 0 ? 0 : room < 1 ? 0 : room < 2 ? 1 : room < 4 ? 2 : room < 5 ? 4 : 5;
        // The reported length is always the whole value in bytes (5 units × 2), whatever the
        // buffer holds.
        EXPECT_EQ(len, 10) << "the whole value in bytes";
        // Success needs all five units plus the terminator, which is 12 bytes. Every smaller
        // buffer truncates.
        EXPECT_EQ(rc, stored == 5 && buflen >= 2 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(first_diag(), stored == 5 && buflen >= 2 ? "" : "01004 String data, right truncated");
        size_t written = 0;
        // A buffer under 2 bytes has no room even for the terminator, so nothing at all may be
        // written. buflen 3 writes only the terminator and leaves its odd byte untouched.
        if (buflen >= 2) {
            EXPECT_EQ(wide(buf, stored), FOUR_WIDE.substr(0, stored));
            EXPECT_EQ(buf[stored], 0);
            written = (stored + 1) * 2;
        }
        for (int i = 0; i < 8; ++i) EXPECT_EQ(area[i], '#');
        for (size_t i = 8 + written; i < sizeof area; ++i) EXPECT_EQ(area[i], '#') << "byte " << i - 8;
    }
}

TEST_F(Text, WidePiecesNeverSplitAPair) {
    describe({{'C', 4}});
    set_text_row(FOUR);
    // The buffer holds 6 bytes, which is two units plus a terminator per call. The first piece is
    // "aŁ", the second is the whole pair (never one half), and the third is "b".
    SQLWCHAR buf[3];
    SQLLEN len;
    struct Piece {
        SQLRETURN rc;
        std::u16string text;
        SQLLEN length;  // bytes left before the piece
    } pieces[] = {
        {SQL_SUCCESS_WITH_INFO, u"a\u0141", 10},
        {SQL_SUCCESS_WITH_INFO, u"\U0001F600", 6},
        {SQL_SUCCESS, u"b", 2},
    };
    // Each SQLGetData call continues where the previous piece ended, so the reported length
    // shrinks by the bytes already returned.
    for (const Piece& p : pieces) {
        ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_WCHAR, buf, sizeof buf, &len), p.rc);
        EXPECT_EQ(len, p.length);
        EXPECT_EQ(wide(buf, p.text.size()), p.text);
        EXPECT_EQ(buf[p.text.size()], 0);
    }
    // Once the last piece has been returned, the column has no data left.
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_WCHAR, buf, sizeof buf, &len), SQL_NO_DATA);
}

TEST_F(Text, NumbersAndDatesReadAsWideText) {
    describe({{'N', 8, 2}, {'D'}});
    set_text_row(
        "   -12.50"
        "2021-11-17");
    SQLWCHAR buf[16];
    SQLLEN len;
    // The numeric field's leading blanks are dropped: "-12.50" is 6 characters, 12 bytes in
    // UTF-16.
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_WCHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(wide(buf, 6), u"-12.50");
    EXPECT_EQ(buf[6], 0);
    EXPECT_EQ(len, 12);
    ASSERT_EQ(SQLGetData(hstmt, 2, SQL_C_WCHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(wide(buf, 10), u"2021-11-17");
    EXPECT_EQ(len, 20);
}

TEST_F(Text, FieldsOfMultibyteRowsAreFoundByCharacters) {
    // C3 "Łód", C2 "ź ", N4 "  12", C1 "東": the numbers of bytes and characters differ in each
    // text field, and the fields after them must still be found.
    describe({{'C', 3}, {'C', 2}, {'N', 4}, {'C', 1}});
    // The row is 15 bytes but 10 characters: "Łód" is 5 bytes, "ź " is 3, "  12" is 4 and "東" is
    // 3. A field located by bytes would shift every field after the first.
    set_text_row(
        "\xC5\x81\xC3\xB3"
        "d"
        "\xC5\xBA "
        "  12"
        "\xE6\x9D\xB1");
    // The charset is set after the row is stored, so it affects only conversion. UTF-8 text
    // reaches the application as the same bytes, and len counts those bytes.
    conn()->app_charset = CHARSET_UTF8;
    struct Case {
        int column;
        std::string text;
    } cases[] = {{1,
                  "\xC5\x81\xC3\xB3"
                  "d"},
                 {2, "\xC5\xBA "},
                 {3, "12"},
                 {4, "\xE6\x9D\xB1"}};
    for (const Case& c : cases) {
        char buf[16];
        SQLLEN len;
        ASSERT_EQ(SQLGetData(hstmt, c.column, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS) << c.column;
        EXPECT_EQ(std::string(buf), c.text) << c.column;
        EXPECT_EQ(len, static_cast<SQLLEN>(c.text.size())) << c.column;
    }
    SQLINTEGER n = 0;
    // The same numeric field is read as an integer, with no buffer length and no indicator.
    ASSERT_EQ(SQLGetData(hstmt, 3, SQL_C_LONG, &n, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(n, 12);

    // A row cut short (or a hostile lead byte claiming more than is there) leaves the later
    // fields empty, never read beyond the row.
    set_text_row("\xC5\x81\xF0");
    // The row has 3 bytes: Ł, then a lead byte that claims three more bytes that are not there.
    // The last field's offset must stay within those 3 bytes.
    const DescRecord* last = ird(4);
    EXPECT_LE(last->row_byte_offset, 3);
    EXPECT_EQ(row_field(s, ird(2)).size() + row_field(s, ird(3)).size() + row_field(s, last).size(), 0u);
}

TEST_F(Text, Latin1ApplicationsGetAQuestionMarkForWhatLatin1Lacks) {
    // "Łódź": Ł and ź are not Latin-1, ó is. Once they came out as "Aódz" (their low 8 bits).
    describe({{'C', 4}});
    set_text_row(
        "\xC5\x81\xC3\xB3"
        "d"
        "\xC5\xBA");
    char buf[8];
    SQLLEN len;
    // The charset is left as the fixture sets it, which this test takes to be Latin-1. Ł and ź
    // become '?' and ó becomes one byte. Nothing is cut, yet the call returns with info and 01S07.
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(buf),
              "?\xF3"
              "d?");
    EXPECT_EQ(len, 4);
    EXPECT_EQ(first_diag(), "01S07 Fractional truncation");

    // Latin-1 characters alone: no diagnostic; a cut counts characters, not bytes.
    set_text_row("\xC3\xA9t\xC3\xA9 ");
    char small[3];
    // Cleared so the 01S07 from the previous read is not the first diagnostic found.
    diag_clear(&s->diagnostics);
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, small, sizeof small, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(std::string(small), "\xE9t");
    EXPECT_EQ(len, 4);
    EXPECT_EQ(first_diag(), "01004 String data, right truncated");
    // The second piece holds the remaining "é " with len 2, the bytes left, and so succeeds.
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, small, sizeof small, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(small), "\xE9 ");
    EXPECT_EQ(len, 2);
}

TEST_F(Text, Utf8ApplicationsAreNeverCutInsideASequence) {
    // "a", "é" (2 bytes), "😀" (4 bytes): 7 bytes.
    describe({{'C', 3}});
    set_text_row("a\xC3\xA9\xF0\x9F\x98\x80");
    conn()->app_charset = CHARSET_UTF8;
    const std::string value = "a\xC3\xA9\xF0\x9F\x98\x80";
    // Indexed by buffer length, index 0 unused. Each buffer stores the longest whole-character
    // prefix that leaves a byte for the terminator. Example: buffer 7 stores "aé" (3 bytes),
    // because the 4-byte character needs 8.
    const size_t stored_for[] = {0, 0, 1, 1, 3, 3, 3, 3, 7, 7};  // by buffer length
    for (SQLLEN buflen = 1; buflen <= 9; ++buflen) {
        SCOPED_TRACE("buffer " + std::to_string(buflen));
        diag_clear(&s->diagnostics);
        char area[24];
        std::memset(area, '#', sizeof area);
        SQLLEN len;
        const ColumnBinding to{SQL_C_CHAR, 0, 0, area + 4, buflen, &len, &len, 0};
        const SQLRETURN rc = convert_field(s, ird(1), row_field(s, ird(1)), to);
        const size_t stored = stored_for[buflen];
        // Only buffers of 8 or 9 bytes hold all 7 bytes plus the terminator.
        EXPECT_EQ(rc, stored == 7 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(len, 7);
        EXPECT_EQ(std::string(area + 4, stored), value.substr(0, stored));
        EXPECT_EQ(area[4 + stored], '\0');
        // Past the terminator every byte stays '#'.
        for (size_t i = 4 + stored + 1; i < sizeof area; ++i) EXPECT_EQ(area[i], '#');
    }
}

TEST_F(Text, TrimTrailingBlanksOnlyWhenAskedAndOnlyForCharacterColumns) {
    describe({{'C', 6}, {'N', 4}});
    set_text_row(
        "ab    "
        "  12");
    char buf[8];
    SQLLEN len;
    // Without the setting, the trailing blanks of the character column are kept.
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(buf), "ab    ");
    EXPECT_EQ(len, 6);

    conn()->trim_trailing_blanks = true;
    // The row is stored again so column 1 can be read from its start, now with trimming on.
    set_text_row(
        "ab    "
        "  12");
    ASSERT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(buf), "ab");
    EXPECT_EQ(len, 2);
    // The trimmed blanks do not come back as a further piece.
    EXPECT_EQ(SQLGetData(hstmt, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_NO_DATA)
        << "nothing is left after the value";
    // The numeric field "  12" reads as "12".
    ASSERT_EQ(SQLGetData(hstmt, 2, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(buf), "12");

    // The bound columns' plan trims too, and a blank value reads as empty, not null.
    SQLWCHAR wbuf[8];
    SQLLEN wlen = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_WCHAR, wbuf, sizeof wbuf, &wlen), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_CHAR, buf, sizeof buf, &len), SQL_SUCCESS);
    set_text_row(
        "      "
        "   7");
    // Both bound columns are converted in one pass. The all-blank character field becomes an empty
    // string with length 0 rather than a null indicator.
    ASSERT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    EXPECT_EQ(wlen, 0);
    EXPECT_EQ(wbuf[0], 0);
    EXPECT_EQ(std::string(buf), "7");
}

TEST_F(Text, BoundColumnsOfAMultibyteRow) {
    describe({{'C', 2}, {'N', 20}, {'N', 1}, {'C', 2}});
    SQLWCHAR name[4];
    SQLBIGINT big = 0;
    SQLUBIGINT ubig = 0;
    // Set to 9 so a value of 1 can only come from the conversion.
    unsigned char bit = 9;
    char tail[4];
    SQLLEN name_len = 0, big_len = 0, bit_len = 0, tail_len = 0;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_WCHAR, name, sizeof name, &name_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_SBIGINT, &big, 0, &big_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 3, SQL_C_BIT, &bit, 0, &bit_len), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 4, SQL_C_CHAR, tail, sizeof tail, &tail_len), SQL_SUCCESS);
    // "東京" is 6 bytes but 2 characters. The numeric and bit fields after it are found only if
    // fields are counted by characters.
    set_text_row(
        "\xE6\x9D\xB1\xE4\xBA\xAC"
        "-9223372036854775807"
        "1"
        "ok");
    ASSERT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    // Two UTF-16 units plus a terminator fill the 8-byte buffer exactly, and the length reports
    // their 4 bytes.
    EXPECT_EQ(wide(name, 2), u"\u6771\u4EAC");
    EXPECT_EQ(name_len, 4);
    EXPECT_EQ(big, INT64_C(-9223372036854775807));
    // A fixed-size target reports its own size, 8 bytes, as its length.
    EXPECT_EQ(big_len, 8);
    EXPECT_EQ(bit, 1);
    EXPECT_EQ(std::string(tail), "ok");

    // Column 2 is rebound to the unsigned type and big_len is reused for it. The next row is plain
    // ASCII, so it goes through byte positions after a multibyte row.
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_UBIGINT, &ubig, 0, &big_len), SQL_SUCCESS);
    set_text_row(
        "ab"
        "18446744073709551615"
        "0"
        "ok");
    ASSERT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    // The largest unsigned 64-bit value, 20 digits, fills the 20-character field.
    EXPECT_EQ(ubig, UINT64_C(18446744073709551615));
    EXPECT_EQ(bit, 0);
}
}  // namespace

namespace {
TEST_F(Text, OctetLengthsFollowTheCharset) {
    describe({{'C', 10}, {'N', 6, 2}});
    for (AppCharset charset : {CHARSET_LATIN1, CHARSET_UTF8}) {
        conn()->app_charset = charset;
        // A character column of 10 reports 40 octets under UTF-8, four per character, and 10
        // octets under Latin-1.
        const SQLLEN bytes = charset == CHARSET_UTF8 ? 40 : 10;
        struct Case {
            SQLUSMALLINT column, field;
            SQLLEN expected;
        } cases[] = {
            {1, SQL_DESC_OCTET_LENGTH, bytes}, {1, SQL_COLUMN_LENGTH, bytes}, {1, SQL_DESC_DISPLAY_SIZE, 10},
            {1, SQL_DESC_LENGTH, 10},          {2, SQL_COLUMN_LENGTH, 8},
        };
        for (const Case& c : cases) {
            SQLLEN n = -1;
            ASSERT_EQ(SQLColAttribute(hstmt, c.column, c.field, nullptr, 0, nullptr, &n), SQL_SUCCESS);
            EXPECT_EQ(n, c.expected) << "charset " << int(charset) << " column " << c.column << " field "
                                     << c.field;
        }
        SQLULEN size = 0;
        ASSERT_EQ(SQLDescribeCol(hstmt, 1, nullptr, 0, nullptr, nullptr, &size, nullptr, nullptr),
                  SQL_SUCCESS);
        EXPECT_EQ(size, 10u) << "column size counts characters";
    }
}
}  // namespace

namespace {
TEST_F(Text, ColumnNamesReachAUtf8ApplicationInUtf8) {
    // The column name holds two bytes beyond ASCII, stored one byte per character.
    describe({{'C', 4, 0,
               "Gr\xF6\xDF"
               "e"}});
    char name[16];
    SQLSMALLINT length = 0;
    ASSERT_EQ(SQLDescribeCol(hstmt, 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length, nullptr,
                             nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    // A Latin-1 application gets the name's bytes unchanged.
    EXPECT_EQ(std::string(name),
              "Gr\xF6\xDF"
              "e");
    conn()->app_charset = CHARSET_UTF8;
    ASSERT_EQ(SQLDescribeCol(hstmt, 1, reinterpret_cast<SQLCHAR*>(name), sizeof name, &length, nullptr,
                             nullptr, nullptr, nullptr),
              SQL_SUCCESS);
    // Under UTF-8 each of those two bytes becomes two bytes, so 5 bytes grow to 7.
    EXPECT_EQ(std::string(name),
              "Gr\xC3\xB6\xC3\x9F"
              "e");
    EXPECT_EQ(length, 7);
    // A 4-byte buffer truncates the label, so the call returns with info. The length still reports
    // all 7 bytes.
    ASSERT_EQ(SQLColAttribute(hstmt, 1, SQL_DESC_LABEL, name, 4, &length, nullptr), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(length, 7);
}
}  // namespace
