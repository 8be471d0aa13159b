/*
 * Tests SQLBindCol, SQLDescribeCol and SQLColAttribute against a statement whose result is laid
 * out with describe() and, where data flows, filled with set_row(). Binding tests call the API and
 * then read the current ARD's records through s to see how counts, types, lengths and deferred
 * data change. Description tests compare each reported type, size, digit count, nullability and
 * name with the column letters and widths given to describe(). The name tests try every buffer
 * size, including UTF-8 output that must not split a character. Diagnostics are read back with
 * first_diag(), which the tests expect to be empty when a call posted nothing.
 */
#include "core/unicode.h"
#include "fixture.h"

namespace {
class Columns : public ResultsTest {};

// Fetches record k of the current ARD with false as the last argument, where tests that need a
// record before any binding pass true; the tests call this only for records that a binding has
// already made.
DescRecord* ard(StmtHandle* s, int k) {
    return desc_record(s->current_ard, k, false);
}

// Binding column 3 of an empty ARD grows its count to 3, and the two records that fill the gap
// keep the default C type and no data pointer.
TEST_F(Columns, BindColumnThreeOfAFreshArd) {
    int32_t v;
    SQLLEN ind;
    ASSERT_EQ(SQLBindCol(hstmt, 3, SQL_C_LONG, &v, 4, &ind), SQL_SUCCESS);
    EXPECT_EQ(s->current_ard->count, 3);
    for (int k = 1; k <= 2; ++k) {
        EXPECT_EQ(ard(s, k)->concise_type, SQL_C_DEFAULT);
        EXPECT_EQ(ard(s, k)->data_ptr, nullptr);
    }
    DescRecord* r = ard(s, 3);
    EXPECT_EQ(r->data_ptr, &v);
    EXPECT_EQ(r->indicator_ptr, &ind);
    // SQLBindCol takes one length/indicator argument, so the same pointer is expected in both the
    // indicator and the octet length fields.
    EXPECT_EQ(r->octet_length_ptr, &ind);
    // For SQL_C_LONG the buffer length 4 is expected in the octet length and also in precision and
    // scale.
    EXPECT_EQ(r->octet_length, 4);
    EXPECT_EQ(r->precision, 4);
    EXPECT_EQ(r->scale, 4);
    // The unbound records are skipped by the fetch's conversion.
    describe({{'C', 1}, {'C', 1}, {'N', 3}});
    // With widths 1, 1 and 3 the row "ab 42" splits into "a", "b" and " 42", so only the numeric
    // field " 42" reaches the bound int as 42.
    set_row("ab 42");
    EXPECT_EQ(convert_bound_columns(s), SQL_SUCCESS);
    EXPECT_EQ(v, 42);
}

TEST_F(Columns, BindColTypeFields) {
    // type and concise are the record's verbose and concise types after binding, and code is the
    // datetime interval code expected afterwards.
    struct TypeCase {
        int16_t c_type;
        int16_t type, concise, code;
        uint32_t length;
        int16_t precision, scale;
    };
    // Record fields start at length 77, precision 5, scale 6, code 9 to show what stays.
    const TypeCase cases[] = {
        {SQL_C_TYPE_DATE, SQL_DATETIME, SQL_TYPE_DATE, SQL_CODE_DATE, 10, 5, 6},
        {SQL_C_TYPE_TIME, SQL_DATETIME, SQL_TYPE_TIME, SQL_CODE_TIME, 8, 0, 6},
        {SQL_C_TYPE_TIMESTAMP, SQL_DATETIME, SQL_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, 22, 2, 6},
        {SQL_C_CHAR, SQL_C_CHAR, SQL_C_CHAR, 9, 40, 5, 6},
        {SQL_C_NUMERIC, SQL_C_NUMERIC, SQL_C_NUMERIC, 9, 77, 31, 0},
        {SQL_C_DOUBLE, SQL_C_DOUBLE, SQL_C_DOUBLE, 9, 77, 40, 40},
        {SQL_C_DEFAULT, SQL_C_DEFAULT, SQL_C_DEFAULT, 9, 77, 40, 40},
        {SQL_C_UTINYINT, SQL_C_UTINYINT, SQL_C_UTINYINT, 9, 77, 40, 40},
    };
    // buf holds 40 bytes, so 40 is the buffer length that appears as the CHAR length and as the
    // precision and scale of the double, default and tiny-integer cases.
    char buf[40];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.c_type);
        // With true the record is made before any binding, so its fields can be preset; later
        // iterations get the same record back and preset it again.
        DescRecord* r = desc_record(s->current_ard, 1, true);
        r->length = 77, r->precision = 5, r->scale = 6, r->datetime_interval_code = 9;
        r->datetime_interval_precision = 3;
        ASSERT_EQ(SQLBindCol(hstmt, 1, c.c_type, buf, sizeof buf, nullptr), SQL_SUCCESS);
        EXPECT_EQ(r->type, c.type);
        EXPECT_EQ(r->concise_type, c.concise);
        EXPECT_EQ(r->datetime_interval_code, c.code);
        // Every binding in the table resets the preset interval precision of 3 to 0, whatever the
        // C type.
        EXPECT_EQ(r->datetime_interval_precision, 0);
        EXPECT_EQ(r->length, c.length);
        EXPECT_EQ(r->precision, c.precision);
        EXPECT_EQ(r->scale, c.scale);
    }
}

// Each refusal's diagnostic ends with the C type's code exactly as the caller passed it.
TEST_F(Columns, BindColRefusals) {
    char buf[4];
    SQLLEN ind;
    EXPECT_EQ(SQLBindCol(hstmt, 1, SQL_C_GUID, buf, 1, &ind), SQL_ERROR);
    EXPECT_EQ(first_diag(), "HYC00 Optional feature not implemented: unsupported C data type: -11");
    EXPECT_EQ(SQLBindCol(hstmt, 1, SQL_C_BINARY, buf, 1, &ind), SQL_ERROR);
    EXPECT_EQ(first_diag(), "HYC00 Optional feature not implemented: unsupported C data type: -2");
    // Column 0 is the bookmark column, which is refused rather than bound.
    EXPECT_EQ(SQLBindCol(hstmt, 0, SQL_C_LONG, buf, 4, &ind), SQL_ERROR);
    EXPECT_EQ(first_diag(), "HYC00 Optional feature not implemented: bookmarks not supported");
    // A count still at 0 shows that none of the three refused calls created a record.
    EXPECT_EQ(s->current_ard->count, 0) << "refusals change nothing";
    EXPECT_EQ(SQLBindCol(nullptr, 1, SQL_C_LONG, buf, 4, &ind), SQL_INVALID_HANDLE);
}

// Unbinding, done by passing a null data pointer, lowers the count to the highest column that is
// still bound.
TEST_F(Columns, UnbindingTheHighestColumnLowersTheCount) {
    int32_t a, b;
    ASSERT_EQ(SQLBindCol(hstmt, 2, SQL_C_LONG, &a, 4, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(hstmt, 5, SQL_C_LONG, &b, 4, nullptr), SQL_SUCCESS);
    EXPECT_EQ(s->current_ard->count, 5);
    EXPECT_EQ(SQLBindCol(hstmt, 5, SQL_C_LONG, nullptr, 0, nullptr), SQL_SUCCESS);
    // The count drops from 5 to 2, not to 4, because records 3 and 4 were never bound.
    EXPECT_EQ(s->current_ard->count, 2);
    // SQL_C_BINARY, which a real binding refuses, is accepted here because column 7 lies beyond
    // the count of 2 and unbinding it changes nothing.
    EXPECT_EQ(SQLBindCol(hstmt, 7, SQL_C_BINARY, nullptr, 0, nullptr), SQL_SUCCESS)
        << "beyond the count: nothing";
}

// The record is given a 16-byte deferred buffer holding 3 bytes, and a new binding must clear the
// pointer and the capacity.
TEST_F(Columns, BindingReleasesDeferredData) {
    DescRecord* r = desc_record(s->current_ard, 1, true);
    r->deferred_buffer = static_cast<char*>(heap_alloc(16, true));
    r->deferred_capacity = 16, r->deferred_length = 3;
    int32_t v;
    ASSERT_EQ(SQLBindCol(hstmt, 1, SQL_C_LONG, &v, 4, nullptr), SQL_SUCCESS);
    EXPECT_EQ(r->deferred_buffer, nullptr);
    EXPECT_EQ(r->deferred_capacity, 0);
}

// Each case sets the statement's state flags directly and checks the return code and the first
// diagnostic of a DescribeCol on a two-column result.
TEST_F(Columns, DescribeColStates) {
    SQLSMALLINT type;
    struct StateCase {
        uint32_t state;
        SQLUSMALLINT column;
        SQLRETURN rc;
        const char* diag;
    };
    // Column 3 is beyond the two described columns, so it returns SQL_NO_DATA and posts no
    // diagnostic.
    const StateCase cases[] = {
        {STMT_HAS_RESULT, 0, SQL_ERROR, "07009 Invalid descriptor index: Bookmarks are not supported"},
        {STMT_EXECUTED, 1, SQL_ERROR, "07005 Prepared statement not a query: No result set"},
        {0, 1, SQL_ERROR, "HY010 Function sequence error: Statement has not been executed or prepared"},
        {STMT_HAS_RESULT, 3, SQL_NO_DATA, ""},
    };
    describe({{'C', 5}, {'N', 4}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.diag);
        s->state = c.state;
        EXPECT_EQ(SQLDescribeCol(hstmt, c.column, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr),
                  c.rc);
        EXPECT_EQ(first_diag(), c.diag);
    }
    // A prepared statement that has no description yet is described first; that failing
    // fails the call.
    s->state = STMT_PREPARED;
    EXPECT_EQ(SQLDescribeCol(hstmt, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr), SQL_ERROR);
    // Only checks that some diagnostic was posted, not which one.
    EXPECT_GE(s->diagnostics.record_count, 1);
}

// The letters map to ODBC types: N to NUMERIC and nullable, C to CHAR and not nullable, S to
// TIMESTAMP reported with size 23, and F to DOUBLE reported at 15 digits although its field is 24
// wide.
TEST_F(Columns, DescribeColAnswers) {
    describe({{'N', 9, 2, "AMOUNT"}, {'C', 20, 0, "NAME"}, {'S', 0, 0, "WHEN"}, {'F', 24, 0, "RATIO"}});
    struct Answer {
        const char* name;
        SQLSMALLINT type;
        SQLULEN size;
        SQLSMALLINT digits, nullable;
    };
    const Answer answers[] = {
        {"AMOUNT", SQL_NUMERIC, 9, 2, SQL_NULLABLE},
        {"NAME", SQL_CHAR, 20, 0, SQL_NO_NULLS},
        {"WHEN", SQL_TYPE_TIMESTAMP, 23, 0, SQL_NULLABLE},
        {"RATIO", SQL_DOUBLE, 15, 0, SQL_NULLABLE},  // a client binding by this keeps the fraction
    };
    for (int k = 1; k <= 4; ++k) {
        const Answer& a = answers[k - 1];
        SQLCHAR name[16];
        SQLSMALLINT name_len, type, digits, nullable;
        SQLULEN size;
        ASSERT_EQ(SQLDescribeCol(hstmt, k, name, sizeof name, &name_len, &type, &size, &digits, &nullable),
                  SQL_SUCCESS);
        EXPECT_STREQ(reinterpret_cast<char*>(name), a.name);
        EXPECT_EQ(name_len, static_cast<SQLSMALLINT>(std::strlen(a.name)));
        EXPECT_EQ(type, a.type);
        EXPECT_EQ(size, a.size);
        EXPECT_EQ(digits, a.digits);
        EXPECT_EQ(nullable, a.nullable);
    }
    // With every output pointer null the call still succeeds.
    EXPECT_EQ(SQLDescribeCol(hstmt, 1, nullptr, 0, nullptr, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS)
        << "every output may be null";
}

// Each name goes into buffers of 0 to its length plus 2 through both SQLDescribeCol (api 0) and
// SQLColAttribute with SQL_DESC_NAME (api 1), and both must behave the same way.
TEST_F(Columns, NameBufferAtEverySize) {
    for (const char* n : {"", "A", "ABCD", "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"}) {
        describe({{'C', 1, 0, n}});
        const SQLSMALLINT len = static_cast<SQLSMALLINT>(std::strlen(n));
        for (SQLSMALLINT buflen = 0; buflen <= len + 2; ++buflen) {
            SCOPED_TRACE(std::string(n) + " into " + std::to_string(buflen));
            for (int api = 0; api < 2; ++api) {
                SQLCHAR area[48];
                std::memset(area, '#', sizeof area);
                // The four guard bytes in front of buf show whether anything is written before the
                // buffer.
                SQLCHAR* buf = area + 4;
                SQLSMALLINT out_len = -1;
                SQLRETURN rc =
                    api == 0
                        ? SQLDescribeCol(hstmt, 1, buf, buflen, &out_len, nullptr, nullptr, nullptr, nullptr)
                        : SQLColAttribute(hstmt, 1, SQL_DESC_NAME, buf, buflen, &out_len, nullptr);
                // The buffer must also hold the NUL, so "ABCD" fits only from buffer length 5; at
                // 4 it is cut to "ABC" with 01004.
                const bool fits = len < buflen;
                EXPECT_EQ(rc, fits ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
                EXPECT_EQ(first_diag(), fits ? "" : "01004 String data, right truncated");
                // The reported length is always the full name length, never the number of bytes
                // stored.
                EXPECT_EQ(out_len, len);
                if (buflen > 0) {
                    // At most buflen - 1 characters and a NUL are stored; a zero-length buffer
                    // gets nothing, so it is not checked here.
                    const int stored = std::min<int>(len, buflen - 1);
                    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), stored), std::string(n, stored));
                    EXPECT_EQ(buf[stored], '\0');
                }
                for (int i = 0; i < 4; ++i) EXPECT_EQ(area[i], '#');
                for (int i = 4 + buflen; i < static_cast<int>(sizeof area); ++i) EXPECT_EQ(area[i], '#') << i;
            }
        }
    }
}

// A UTF-8 application gets a cut name that ends on a whole character: "d\xe9j\xe0" (Latin-1
// in the description) is "déjà", 6 bytes, and no buffer size splits its two-byte characters.
TEST_F(Columns, NameCutOnACharacterBoundary) {
    // With a UTF-8 application charset the Latin-1 name is converted, so the reported length and
    // the cut points are counted in UTF-8 bytes.
    s->connection->app_charset = CHARSET_UTF8;
    describe({{'C', 1, 0, "d\xe9j\xe0"}});
    const std::string utf8 = "d\xc3\xa9j\xc3\xa0";
    // Bytes stored for each buffer length 0 to 7.
    const int stored_for[] = {-1, 0, 1, 1, 3, 4, 4, 6};
    for (SQLSMALLINT buflen = 0; buflen <= 7; ++buflen) {
        for (int api = 0; api < 2; ++api) {
            SCOPED_TRACE("buffer " + std::to_string(buflen) + (api ? " SQLColAttribute" : " SQLDescribeCol"));
            SQLCHAR area[16];
            std::memset(area, '#', sizeof area);
            SQLSMALLINT out_len = -1;
            const SQLRETURN rc =
                api == 0
                    ? SQLDescribeCol(hstmt, 1, area, buflen, &out_len, nullptr, nullptr, nullptr, nullptr)
                    : SQLColAttribute(hstmt, 1, SQL_DESC_NAME, area, buflen, &out_len, nullptr);
            // The reported length is 6, the UTF-8 length, and not 4, the length of the Latin-1
            // text in the description.
            EXPECT_EQ(out_len, 6) << "the full length in bytes";
            EXPECT_EQ(rc, buflen > 6 ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(first_diag(), buflen > 6 ? "" : "01004 String data, right truncated");
            const int stored = stored_for[buflen];
            if (stored >= 0) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(area), stored), utf8.substr(0, stored));
                EXPECT_EQ(area[stored], '\0');
            }
            // No byte from buflen onwards may change, so the cut never writes past the buffer.
            for (int i = std::max<int>(buflen, 0); i < static_cast<int>(sizeof area); ++i)
                EXPECT_EQ(area[i], '#') << i;
        }
    }
}

// The IRD records are patched after describe() so that the table, base column and updatable fields
// have values to report.
TEST_F(Columns, ColAttributeAnswers) {
    describe({{'N', 9, 2, "AMOUNT"}, {'C', 20, 0, "NAME"}, {'S', 0, 0, "WHEN"}, {'F', 24, 0, "RATIO"}});
    std::strcpy(ird(2)->table_name, "ORDERS");
    std::strcpy(ird(2)->base_column_name, "NAME");
    // Column 1's updatable field is set here and read back through SQL_DESC_UPDATABLE below.
    ird(1)->updatable = SQL_ATTR_READONLY;
    struct NumberCase {
        int column;
        SQLUSMALLINT field;
        SQLLEN value;
    };
    // Column 0 is accepted for SQL_DESC_COUNT, unlike other fields (see the refusals test). Column
    // 7 lies beyond the four columns and reads 0 with success.
    const NumberCase numbers[] = {
        {1, SQL_DESC_COUNT, 4},
        {0, SQL_DESC_COUNT, 4},
        {1, SQL_DESC_CONCISE_TYPE, SQL_NUMERIC},
        {1, SQL_COLUMN_LENGTH, 11},
        {2, SQL_COLUMN_LENGTH, 20},
        {3, SQL_COLUMN_LENGTH, 16},
        {4, SQL_COLUMN_LENGTH, 8},  // a double's bytes
        {4, SQL_COLUMN_PRECISION, 15},
        {4, SQL_COLUMN_SCALE, 0},
        {1, SQL_COLUMN_PRECISION, 9},
        {2, SQL_COLUMN_PRECISION, 20},
        {1, SQL_COLUMN_SCALE, 2},
        {3, SQL_COLUMN_SCALE, 3},
        {1, SQL_DESC_DISPLAY_SIZE, 10},
        {1, SQL_DESC_UNSIGNED, SQL_FALSE},
        {2, SQL_DESC_UNSIGNED, SQL_TRUE},
        {1, SQL_DESC_FIXED_PREC_SCALE, SQL_TRUE},
        {1, SQL_DESC_UPDATABLE, 0},
        {2, SQL_DESC_CASE_SENSITIVE, SQL_TRUE},
        {2, SQL_DESC_SEARCHABLE, SQL_PRED_SEARCHABLE},
        {1, SQL_DESC_NUM_PREC_RADIX, 10},
        {3, SQL_DESC_TYPE, SQL_DATETIME},
        {3, SQL_DESC_LENGTH, 23},
        {1, SQL_DESC_PRECISION, 9},
        {1, SQL_DESC_SCALE, 2},
        {2, SQL_DESC_NULLABLE, SQL_NO_NULLS},
        {2, SQL_DESC_UNNAMED, SQL_NAMED},
        {3, SQL_DESC_OCTET_LENGTH, 16},
        {1, SQL_DESC_AUTO_UNIQUE_VALUE, 0},
        {7, SQL_DESC_LENGTH, 0},
        {7, SQL_DESC_CONCISE_TYPE, 0},
    };
    for (const auto& c : numbers) {
        SCOPED_TRACE("column " + std::to_string(c.column) + " field " + std::to_string(c.field));
        // The sentinels -99, "keep" and -5 show which outputs a call writes: a numeric field must
        // write only v.
        SQLLEN v = -99;
        char text[8] = "keep";
        SQLSMALLINT text_len = -5;
        EXPECT_EQ(SQLColAttribute(hstmt, c.column, c.field, text, sizeof text, &text_len, &v), SQL_SUCCESS);
        EXPECT_EQ(v, c.value);
        EXPECT_STREQ(text, "keep") << "a number leaves the text outputs alone";
        EXPECT_EQ(text_len, -5);
    }
    struct TextCase {
        int column;
        SQLUSMALLINT field;
        const char* value;
    };
    // Column 9 lies beyond the result and reads as an empty string with success.
    const TextCase texts[] = {
        {1, SQL_DESC_TYPE_NAME, "NUMERIC"},
        {3, SQL_DESC_LOCAL_TYPE_NAME, "TIMESTAMP"},
        {2, SQL_DESC_TABLE_NAME, "ORDERS"},
        {2, SQL_DESC_SCHEMA_NAME, ""},
        {2, SQL_DESC_CATALOG_NAME, ""},
        {2, SQL_DESC_LABEL, "NAME"},
        {2, SQL_DESC_BASE_COLUMN_NAME, "NAME"},
        {1, SQL_DESC_BASE_TABLE_NAME, ""},
        {2, SQL_DESC_LITERAL_PREFIX, "'"},
        {1, SQL_DESC_LITERAL_SUFFIX, ""},
        {3, SQL_DESC_NAME, "WHEN"},
        {9, SQL_DESC_NAME, ""},
        {9, SQL_DESC_TYPE_NAME, ""},
    };
    // Here the sentinel -99 must survive, since a text field writes only the character buffer and
    // its length.
    for (const auto& c : texts) {
        SCOPED_TRACE("column " + std::to_string(c.column) + " field " + std::to_string(c.field));
        SQLLEN v = -99;
        char text[16];
        SQLSMALLINT text_len = -5;
        EXPECT_EQ(SQLColAttribute(hstmt, c.column, c.field, text, sizeof text, &text_len, &v), SQL_SUCCESS);
        EXPECT_STREQ(text, c.value);
        EXPECT_EQ(text_len, static_cast<SQLSMALLINT>(std::strlen(c.value)));
        EXPECT_EQ(v, -99) << "a text leaves the number alone";
    }
}

// The ODBC 2 identifiers SQL_COLUMN_NAME and SQL_COLUMN_NULLABLE are refused, although
// SQL_COLUMN_LENGTH, PRECISION and SCALE are answered in the test above.
TEST_F(Columns, ColAttributeRefusals) {
    describe({{'C', 3}});
    SQLLEN v = 0;
    for (SQLUSMALLINT field :
         {SQL_COLUMN_NAME, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_DESC_DATETIME_INTERVAL_PRECISION,
          SQL_DESC_MAXIMUM_SCALE, SQL_DESC_MINIMUM_SCALE, SQL_DESC_ROWVER, SQL_DESC_DATA_PTR,
          SQL_COLUMN_NULLABLE}) {
        SCOPED_TRACE(field);
        EXPECT_EQ(SQLColAttribute(hstmt, 1, field, nullptr, 0, nullptr, &v), SQL_ERROR);
        EXPECT_EQ(first_diag(), "HY091 Invalid descriptor field identifier");
    }
    // Column 0 with any field other than the count gives the bookmark error.
    EXPECT_EQ(SQLColAttribute(hstmt, 0, SQL_DESC_TYPE, nullptr, 0, nullptr, &v), SQL_ERROR);
    EXPECT_EQ(first_diag(), "07009 Invalid descriptor index: Bookmarks are not supported");
}
}  // namespace
