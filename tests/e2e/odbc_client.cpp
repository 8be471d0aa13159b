// The end-to-end C client: talks to qdserver through the unixODBC driver manager and the driver,
// for what isql and pyodbc do not reach (scrolling, piecewise reads, every parameter C type,
// positioned statements, data at execution, the catalog calls).
//
//   odbc_client COMMAND     with ODBCSYSINI/ODBCINI and QD_DSN set by with_server.sh
//
// Exit status: 0 passed, 1 failed.
#include "odbc_client.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Only a variable that is set and non-empty wins, so an exported but empty QD_DSN or QD_PORT still
// falls back to the default.
std::string env_or(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return v && *v ? v : fallback;
}

// Strips trailing blanks only, so CHAR padding such as "n1      " becomes "n1", while tabs,
// newlines and leading blanks are kept. A value that really ends in blanks loses them too.
std::string rtrim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Owns one environment and one connection handle for a test. Either handle may stay null when
// allocation stops early, and the destructor copes with that.
struct Connection {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;

    // Connects to the test's data source.
    SQLRETURN open() {
        OK_ENV(nullptr, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env));
        OK_ENV(env, SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
        OK_ENV(env, SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc));
        // with_server.sh supplies QD_DSN; "qde2e" is used only when it is absent or empty.
        std::string dsn = env_or("QD_DSN", "qde2e");
        return SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, nullptr, 0, nullptr, 0);
    }
    void connect() { OK_DBC(dbc, open()); }
    // Disconnects before freeing, and frees the connection before its environment. The results of
    // these calls are not checked.
    ~Connection() {
        if (dbc) {
            SQLDisconnect(dbc);
            SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        }
        if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
};

// A scoped statement handle. Copying is deleted so each handle is freed once, and the conversion
// operator lets a Stmt be passed straight to any ODBC call that takes an SQLHSTMT.
struct Stmt {
    SQLHSTMT h = SQL_NULL_HSTMT;
    explicit Stmt(Connection& c) { OK_DBC(c.dbc, SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &h)); }
    ~Stmt() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    Stmt(const Stmt&) = delete;
    Stmt& operator=(const Stmt&) = delete;
    operator SQLHSTMT() const { return h; }
};

// Runs a statement that yields no result set to read. The handle is freed when the function
// returns.
void exec(Connection& c, const std::string& sql) {
    Stmt s(c);
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS));
}

// The first SQLSTATE recorded on a statement (empty when none).
std::string first_state(SQLHSTMT s) {
    // The diagnostic records come from e2e::diagnostics, and only the state of the first record is
    // kept.
    auto d = e2e::diagnostics(SQL_HANDLE_STMT, s);
    return d.empty() ? "" : d[0].state;
}

// One column of the current row as text (blanks at the end removed), "NULL" for a null value.
std::string column_text(SQLHSTMT s, SQLUSMALLINT col) {
    // Values longer than 4095 bytes are cut. The indicator reports the full length, so it is
    // clamped to leave room for the NUL terminator; an indicator of 5000 yields 4095 characters.
    char buf[4096];
    SQLLEN ind = 0;
    OK_STMT(s, SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind));
    // SQL_NULL_DATA is negative, so this test has to come before the indicator is used as a
    // length.
    if (ind == SQL_NULL_DATA) return "NULL";
    return rtrim(std::string(buf, std::min<size_t>(ind, sizeof buf - 1)));
}

using Rows = std::vector<std::vector<std::string>>;

// All rows of the current result as text; the statement is closed afterwards.
Rows fetch_all(SQLHSTMT s) {
    SQLSMALLINT cols = 0;
    // Read once; every fetched row is then read as text for columns 1 to cols.
    OK_STMT(s, SQLNumResultCols(s, &cols));
    Rows rows;
    // Only SQL_NO_DATA ends the loop. Any other result, including one with info, passes through
    // OK_STMT.
    for (SQLRETURN rc; (rc = SQLFetch(s)) != SQL_NO_DATA;) {
        OK_STMT(s, rc);
        std::vector<std::string> row;
        for (SQLUSMALLINT i = 1; i <= cols; ++i) row.push_back(column_text(s, i));
        rows.push_back(row);
    }
    // Closing the cursor lets the same handle be executed again, as the prepared SELECT in hostile
    // is once per value.
    OK_STMT(s, SQLCloseCursor(s));
    return rows;
}

// The rows are copied into strings by fetch_all before the statement goes out of scope and is
// freed.
Rows query(Connection& c, const std::string& sql) {
    Stmt s(c);
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS));
    return fetch_all(s);
}

// Joins columns with '|' and ends each row with a newline. {{"1","a"},{"2","b"}} gives
// "1|a\n2|b\n", and no rows gives "".
std::string dump(const Rows& rows) {
    std::string out;
    for (auto& r : rows) {
        for (size_t i = 0; i < r.size(); ++i) out += (i ? "|" : "") + r[i];
        out += "\n";
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// scroll: every orientation of SQLFetchScroll over the 10,000-row series table (more than the
// server reads ahead, so the row count is unknown at first), checked against the row's values
// and SQL_ATTR_ROW_NUMBER; then piecewise SQLGetData.
int scroll() {
    Connection c;
    c.connect();
    Stmt s(c);
    // A static cursor is requested before execution, because the orientations other than NEXT
    // below need a scrollable cursor.
    OK_STMT(s, SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0));
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT n, label, half FROM series ORDER BY n", SQL_NTS));
    // These bound buffers are filled by every successful SQLFetchScroll. A label such as "row
    // 10000" easily fits in 32 bytes.
    SQLINTEGER n = 0;
    char label[32];
    double half = 0;
    SQLLEN n_ind = 0, label_ind = 0, half_ind = 0;
    OK_STMT(s, SQLBindCol(s, 1, SQL_C_LONG, &n, 0, &n_ind));
    OK_STMT(s, SQLBindCol(s, 2, SQL_C_CHAR, label, sizeof label, &label_ind));
    OK_STMT(s, SQLBindCol(s, 3, SQL_C_DOUBLE, &half, 0, &half_ind));

    struct Step {
        SQLSMALLINT orientation;
        SQLLEN offset;
        int expect;  // row expected, 0 for SQL_NO_DATA
        const char* name;
    };
    // Each expected row follows from the one before it. RELATIVE -1234 from 5000 gives 3766,
    // RELATIVE 3 then gives 3769, and PRIOR gives 3768. PRIOR from after the end lands on the last
    // row, and NEXT from before the start lands on the first. RELATIVE 0 refetches row 3.
    const Step steps[] = {
        {SQL_FETCH_NEXT, 0, 1, "NEXT from the start"},
        {SQL_FETCH_NEXT, 0, 2, "NEXT"},
        {SQL_FETCH_ABSOLUTE, 5000, 5000, "ABSOLUTE 5000"},
        {SQL_FETCH_RELATIVE, -1234, 3766, "RELATIVE -1234"},
        {SQL_FETCH_RELATIVE, 3, 3769, "RELATIVE 3"},
        {SQL_FETCH_PRIOR, 0, 3768, "PRIOR"},
        {SQL_FETCH_LAST, 0, 10000, "LAST"},
        {SQL_FETCH_PRIOR, 0, 9999, "PRIOR from the last row"},
        {SQL_FETCH_NEXT, 0, 10000, "NEXT to the last row"},
        {SQL_FETCH_NEXT, 0, 0, "NEXT past the end"},
        {SQL_FETCH_PRIOR, 0, 10000, "PRIOR from after the end"},
        {SQL_FETCH_FIRST, 0, 1, "FIRST"},
        {SQL_FETCH_PRIOR, 0, 0, "PRIOR before the start"},
        {SQL_FETCH_NEXT, 0, 1, "NEXT from before the start"},
        {SQL_FETCH_ABSOLUTE, 10001, 0, "ABSOLUTE beyond the end"},
        {SQL_FETCH_ABSOLUTE, 9000, 9000, "ABSOLUTE back into the window"},
        {SQL_FETCH_ABSOLUTE, 3, 3, "ABSOLUTE far back"},
        {SQL_FETCH_RELATIVE, 0, 3, "RELATIVE 0"},
    };
    for (const Step& st : steps) {
        // Reset before each fetch, so a fetch that fails to write the bound buffer cannot pass on
        // the previous step's value.
        n = -1;
        SQLRETURN rc = SQLFetchScroll(s, st.orientation, st.offset);
        // Steps that expect SQL_NO_DATA check only the return code; the bound buffers are not
        // inspected.
        if (st.expect == 0) {
            if (rc != SQL_NO_DATA) e2e::print_diags(SQL_HANDLE_STMT, s);
            EXPECT_EQ_INT(rc, SQL_NO_DATA, st.name);
            continue;
        }
        OK_STMT(s, rc);
        EXPECT_EQ_INT(n, st.expect, st.name);
        // label_ind gives the length of the label without its NUL, so the string ends exactly at
        // the label's last character.
        EXPECT_EQ_STR(rtrim(std::string(label, label_ind)), "row " + std::to_string(st.expect), st.name);
        // An exact comparison holds because every half of an integer is a representable double;
        // 3769 / 2.0 is 1884.5.
        EXPECT(half == st.expect / 2.0, std::string(st.name) + ": half is " + std::to_string(half));
        SQLULEN row_number = 0;
        // SQL_ATTR_ROW_NUMBER is the 1-based position in the whole result, so it must equal the
        // row's n value.
        OK_STMT(s, SQLGetStmtAttr(s, SQL_ATTR_ROW_NUMBER, &row_number, 0, nullptr));
        EXPECT_EQ_INT(row_number, st.expect, std::string(st.name) + ": SQL_ATTR_ROW_NUMBER");
    }
    OK_STMT(s, SQLCloseCursor(s));
    // Unbinding matters because the bindings would otherwise remain on the handle. The next
    // result's fetches would then write into n, label and half, which were bound for a different
    // SELECT.
    OK_STMT(s, SQLFreeStmt(s, SQL_UNBIND));

    // Piecewise SQLGetData of a VARCHAR(40) value: 4 characters and a NUL per call, the length
    // left reported each time, SQL_NO_DATA once the field is consumed.
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, name, balance FROM customers WHERE id = 1", SQL_NTS));
    OK_STMT(s, SQLFetch(s));
    std::string whole;
    // The expected text shows the value padded to all 40 characters. Each call takes 4 characters
    // plus a NUL and reports the length still left before the call: 40, 36, ... 4. That makes ten
    // pieces.
    SQLLEN expect_left = 40;
    for (int piece = 0;; ++piece) {
        char buf[5];
        SQLLEN ind = 0;
        SQLRETURN rc = SQLGetData(s, 2, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (rc == SQL_NO_DATA) break;
        // A guard against an endless loop; ten pieces are expected, so twenty is never reached by
        // a correct driver.
        EXPECT(piece < 20, "SQLGetData never ended");
        OK_STMT(s, rc);
        EXPECT_EQ_INT(ind, expect_left, "length left at piece " + std::to_string(piece));
        // While more than 4 characters remain, the piece is truncated and must return
        // SQL_SUCCESS_WITH_INFO; the last piece, at exactly 4, returns SQL_SUCCESS.
        EXPECT_EQ_INT(rc, expect_left > 4 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS, "piece result");
        if (rc == SQL_SUCCESS_WITH_INFO) EXPECT_EQ_STR(first_state(s), "01004", "truncation state");
        // Appending buf depends on the NUL that SQLGetData writes after each piece.
        whole += buf;
        expect_left -= 4;
    }
    EXPECT_EQ_STR(whole, "Alice Martin" + std::string(28, ' '), "value read in pieces");
    // A fixed-size value is delivered whole: a second SQLGetData of that column has nothing left.
    SQLINTEGER whole_part = 0;
    // For a fixed-size C type the buffer length is ignored and a null indicator is allowed because
    // the value is not null. 1250.50 arrives as 1250, its fraction dropped.
    OK_STMT(s, SQLGetData(s, 3, SQL_C_LONG, &whole_part, 0, nullptr));
    EXPECT_EQ_INT(whole_part, 1250, "NUMERIC(10,2) as SQL_C_LONG");
    EXPECT_EQ_INT(SQLGetData(s, 3, SQL_C_LONG, &whole_part, 0, nullptr), SQL_NO_DATA,
                  "second read of a number");
    // Fetching the row again starts its columns afresh.
    OK_STMT(s, SQLFetchScroll(s, SQL_FETCH_FIRST, 0));
    EXPECT_EQ_STR(column_text(s, 3), "1250.50", "NUMERIC(10,2) as text");
    OK_STMT(s, SQLFetchScroll(s, SQL_FETCH_FIRST, 0));
    SQL_NUMERIC_STRUCT num;
    SQLLEN num_len = 0;
    // With SQL_ARD_TYPE, SQLGetData takes the type, precision and scale from column 3's record in
    // the row descriptor. SQLBindCol creates that record, and the two SQLSetDescField calls set
    // its precision and scale.
    SQLHDESC ard = nullptr;
    OK_STMT(s, SQLGetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr));
    OK_STMT(s, SQLBindCol(s, 3, SQL_C_NUMERIC, &num, sizeof num, &num_len));
    OK_STMT(s, SQLSetDescField(ard, 3, SQL_DESC_PRECISION, (SQLPOINTER)10, 0));
    OK_STMT(s, SQLSetDescField(ard, 3, SQL_DESC_SCALE, (SQLPOINTER)2, 0));
    // Setting precision and scale unbinds the descriptor record, so the data pointer is set again
    // last to make the record consistent and bound.
    OK_STMT(s, SQLSetDescField(ard, 3, SQL_DESC_DATA_PTR, &num, 0));
    // Cleared so the checks below prove that SQLGetData wrote the struct.
    std::memset(&num, 0, sizeof num);
    OK_STMT(s, SQLGetData(s, 3, SQL_ARD_TYPE, &num, sizeof num, &num_len));
    EXPECT_EQ_INT(num.scale, 2, "SQL_NUMERIC_STRUCT scale");
    EXPECT_EQ_INT(num.sign, 1, "SQL_NUMERIC_STRUCT sign");
    // val holds the magnitude little-endian. 1250.50 at scale 2 is 125050, which fits in the first
    // three bytes (below 2^24); sign 1 means positive.
    EXPECT_EQ_INT(num.val[0] | num.val[1] << 8 | num.val[2] << 16, 125050, "SQL_NUMERIC_STRUCT magnitude");
    // The bound column is filled by the fetch itself.
    std::memset(&num, 0, sizeof num);
    OK_STMT(s, SQLFetchScroll(s, SQL_FETCH_FIRST, 0));
    EXPECT_EQ_INT(num.val[0] | num.val[1] << 8 | num.val[2] << 16, 125050,
                  "bound SQL_NUMERIC_STRUCT magnitude");
    OK_STMT(s, SQLCloseCursor(s));
    // std::size(steps) counts the 18 entries of the table above.
    std::printf("scroll: %zu scroll steps and piecewise reads passed\n", std::size(steps));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// params: every accepted C type bound as a parameter, stored, and read back as text and as the
// same C type.
struct ParamCase {
    // Describes one INSERT of one value into one column of table p, and the text and values that
    // must come back from it. A case's position in the array, counted from 1, becomes its row id.
    const char* name;
    const char* column;
    SQLSMALLINT c_type;
    SQLSMALLINT sql_type;
    SQLULEN size;
    SQLSMALLINT digits;
    // Writes the raw bytes that are bound as the parameter buffer; its size becomes the buffer
    // length.
    std::function<void(std::vector<unsigned char>&)> fill;  // the value's bytes
    SQLLEN ind;                     // SQL_NTS, a length, SQL_NULL_DATA or 0 (fixed size)
    const char* text;               // read back as SQL_C_CHAR ("NULL" for null)
    SQLSMALLINT numeric_scale = 0;  // APD scale for SQL_C_NUMERIC
};

// Captures a copy of the value and copies its object bytes into the buffer. It serves scalars and
// the ODBC structs alike.
template <class T>
std::function<void(std::vector<unsigned char>&)> bytes_of(T value) {
    return [value](std::vector<unsigned char>& b) {
        b.resize(sizeof value);
        std::memcpy(b.data(), &value, sizeof value);
    };
}

std::function<void(std::vector<unsigned char>&)> text_of(const char* t) {
    std::string s = t;
    // Includes the terminating NUL, so SQL_NTS finds the end; the buffer length passed is then the
    // string length plus one.
    return [s](std::vector<unsigned char>& b) { b.assign(s.begin(), s.end() + 1); };
}

// Builds the struct with the magnitude in val, least significant byte first. The struct's own
// scale is left 0, because the test supplies the scale through the APD. sign is 1 for positive and
// 0 for negative.
SQL_NUMERIC_STRUCT numeric(unsigned long long magnitude, int sign) {
    SQL_NUMERIC_STRUCT n;
    std::memset(&n, 0, sizeof n);
    n.precision = 15;
    n.sign = (SQLCHAR)sign;
    // Only the low 8 bytes of val are used, which is enough for a 64-bit magnitude; the rest stay
    // zeroed by the memset.
    for (int i = 0; i < 8; ++i) n.val[i] = (SQLCHAR)(magnitude >> (8 * i));
    return n;
}

// Reads column 1 of "SELECT col FROM p WHERE id = k" as c_type into out; false for a null value.
bool read_back(Connection& c, const char* column, int id, SQLSMALLINT c_type, void* out, SQLLEN size) {
    Stmt s(c);
    std::string sql = std::string("SELECT ") + column + " FROM p WHERE id = " + std::to_string(id);
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS));
    OK_STMT(s, SQLFetch(s));
    SQLLEN ind = 0;
    // The caller's size is passed as the buffer length, and only the indicator is used to tell
    // null from non-null.
    OK_STMT(s, SQLGetData(s, 1, c_type, out, size, &ind));
    return ind != SQL_NULL_DATA;
}

int params() {
    Connection c;
    c.connect();
    exec(c,
         "CREATE TABLE p (id INTEGER PRIMARY KEY, c VARCHAR(40), n NUMERIC(12,3), i INT, bi BIGINT, sm "
         "SMALLINT, "
         "dbl DOUBLE, d DATE, t TIME, ts TIMESTAMP)");
    // The fraction is in nanoseconds. The expected texts and the read-back below show that only
    // milliseconds are kept, so 123456789 becomes .123.
    TIMESTAMP_STRUCT ts{2021, 11, 17, 8, 5, 3, 123456789};
    DATE_STRUCT d{2024, 2, 29};
    TIME_STRUCT t{23, 59, 58};
    // The read-back checks after the loop name cases by id: 8 is SQL_C_LONG, 10 SQL_C_ULONG, 12
    // SQL_C_SHORT, 15 SQL_C_TINYINT, 18 the null long, 20 the rounded double, 22 SQL_C_FLOAT, 24
    // the negative numeric, 26 SQL_C_TYPE_DATE, 28 SQL_C_TYPE_TIME and 29 SQL_C_TYPE_TIMESTAMP.
    // Reordering the array breaks those ids.
    const ParamCase cases[] = {
        {"SQL_C_CHAR to VARCHAR", "c", SQL_C_CHAR, SQL_VARCHAR, 40, 0, text_of("hello, world"), SQL_NTS,
         "hello, world"},
        {"SQL_C_CHAR Latin-1 text", "c", SQL_C_CHAR, SQL_VARCHAR, 40, 0, text_of("Chlo\xe9 Gro\xdf"), SQL_NTS,
         "Chlo\xe9 Gro\xdf"},
        {"SQL_C_CHAR with a length", "c", SQL_C_CHAR, SQL_CHAR, 40, 0, text_of("abcdef"), 3, "abc"},
        // A null character value is sent as an empty string.
        {"SQL_C_CHAR null", "c", SQL_C_CHAR, SQL_VARCHAR, 40, 0, text_of("ignored"), SQL_NULL_DATA, ""},
        {"SQL_C_CHAR to NUMERIC", "n", SQL_C_CHAR, SQL_NUMERIC, 12, 3, text_of(" -12.5 "), SQL_NTS,
         "-12.500"},
        {"SQL_C_CHAR null to NUMERIC", "n", SQL_C_CHAR, SQL_NUMERIC, 12, 3, text_of("1"), SQL_NULL_DATA,
         "NULL"},
        {"SQL_C_CHAR date escape", "d", SQL_C_CHAR, SQL_TYPE_DATE, 10, 0, text_of("{d '2021-11-17'}"),
         SQL_NTS, "2021-11-17"},
        {"SQL_C_LONG", "i", SQL_C_LONG, SQL_NUMERIC, 10, 0, bytes_of<SQLINTEGER>(-2147483647 - 1), 0,
         "-2147483648"},
        {"SQL_C_SLONG", "i", SQL_C_SLONG, SQL_DECIMAL, 10, 0, bytes_of<SQLINTEGER>(2147483647), 0,
         "2147483647"},
        {"SQL_C_ULONG", "bi", SQL_C_ULONG, SQL_NUMERIC, 10, 0, bytes_of<SQLUINTEGER>(4000000000u), 0,
         "4000000000"},
        {"SQL_C_LONG to VARCHAR", "c", SQL_C_LONG, SQL_VARCHAR, 20, 0, bytes_of<SQLINTEGER>(-42), 0, "-42"},
        {"SQL_C_SHORT", "sm", SQL_C_SHORT, SQL_NUMERIC, 5, 0, bytes_of<SQLSMALLINT>(-32768), 0, "-32768"},
        {"SQL_C_SSHORT", "sm", SQL_C_SSHORT, SQL_NUMERIC, 5, 0, bytes_of<SQLSMALLINT>(32767), 0, "32767"},
        {"SQL_C_USHORT", "i", SQL_C_USHORT, SQL_NUMERIC, 5, 0, bytes_of<SQLUSMALLINT>(65535), 0, "65535"},
        {"SQL_C_TINYINT", "sm", SQL_C_TINYINT, SQL_NUMERIC, 3, 0, bytes_of<SQLSCHAR>(-128), 0, "-128"},
        {"SQL_C_STINYINT", "sm", SQL_C_STINYINT, SQL_NUMERIC, 3, 0, bytes_of<SQLSCHAR>(127), 0, "127"},
        {"SQL_C_UTINYINT", "sm", SQL_C_UTINYINT, SQL_NUMERIC, 3, 0, bytes_of<SQLCHAR>(255), 0, "255"},
        {"SQL_C_LONG null", "i", SQL_C_LONG, SQL_NUMERIC, 10, 0, bytes_of<SQLINTEGER>(5), SQL_NULL_DATA,
         "NULL"},
        {"SQL_C_DOUBLE with 2 decimals", "n", SQL_C_DOUBLE, SQL_NUMERIC, 12, 2, bytes_of<double>(2.5), 0,
         "2.500"},
        {"SQL_C_DOUBLE rounded to 3 decimals", "n", SQL_C_DOUBLE, SQL_DECIMAL, 12, 3,
         bytes_of<double>(-1234.56789), 0, "-1234.568"},
        {"SQL_C_DOUBLE to VARCHAR", "c", SQL_C_DOUBLE, SQL_VARCHAR, 20, 0, bytes_of<double>(7.0), 0, "7"},
        {"SQL_C_FLOAT", "dbl", SQL_C_FLOAT, SQL_NUMERIC, 15, 4, bytes_of<float>(0.25f), 0, "0.25"},
        {"SQL_C_NUMERIC scale 2", "n", SQL_C_NUMERIC, SQL_NUMERIC, 12, 3, bytes_of(numeric(12345, 1)), 0,
         "123.450", 2},
        {"SQL_C_NUMERIC negative", "n", SQL_C_NUMERIC, SQL_NUMERIC, 12, 3, bytes_of(numeric(98765432, 0)), 0,
         "-98765.432", 3},
        {"SQL_C_NUMERIC zero", "n", SQL_C_NUMERIC, SQL_DECIMAL, 12, 0, bytes_of(numeric(0, 0)), 0, "0.000"},
        {"SQL_C_TYPE_DATE", "d", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, bytes_of(d), 0, "2024-02-29"},
        {"SQL_C_TYPE_DATE null", "d", SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, bytes_of(d), SQL_NULL_DATA,
         "NULL"},
        {"SQL_C_TYPE_TIME", "t", SQL_C_TYPE_TIME, SQL_TYPE_TIME, 8, 0, bytes_of(t), 0, "23:59:58.000"},
        {"SQL_C_TYPE_TIMESTAMP", "ts", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIMESTAMP, 23, 3, bytes_of(ts), 0,
         "2021-11-17 08:05:03.123"},
        {"SQL_C_TYPE_TIMESTAMP to DATE", "d", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_DATE, 10, 0, bytes_of(ts), 0,
         "2021-11-17"},
        {"SQL_C_TYPE_TIMESTAMP to TIME", "t", SQL_C_TYPE_TIMESTAMP, SQL_TYPE_TIME, 12, 3, bytes_of(ts), 0,
         "08:05:03.123"},
        {"SQL_C_TYPE_DATE to TIMESTAMP", "ts", SQL_C_TYPE_DATE, SQL_TYPE_TIMESTAMP, 23, 0, bytes_of(d), 0,
         "2024-02-29 00:00:00.000"},
        {"SQL_C_DEFAULT to DATE", "d", SQL_C_DEFAULT, SQL_TYPE_DATE, 10, 0, bytes_of(d), 0, "2024-02-29"},
    };

    // Incremented before use, so ids run from 1 and match each case's 1-based position in cases.
    int id = 0;
    for (const ParamCase& pc : cases) {
        ++id;
        // A statement of its own: an IPD record keeps fields that a later binding does not set.
        Stmt ins(c);
        std::string sql = std::string("INSERT INTO p (id, ") + pc.column + ") VALUES (?, ?)";
        OK_STMT(ins, SQLPrepare(ins, (SQLCHAR*)sql.c_str(), SQL_NTS));
        // key and value are bound by address, so both must stay alive until SQLExecute below; they
        // live for the whole iteration.
        SQLINTEGER key = id;
        OK_STMT(ins,
                SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, &key, 0, nullptr));
        std::vector<unsigned char> value;
        pc.fill(value);
        // A writable copy of the indicator. For a fixed-size type the case gives 0 and no
        // indicator is passed, which tells the driver the value is non-null and of its type's
        // size.
        SQLLEN ind = pc.ind;
        OK_STMT(ins, SQLBindParameter(ins, 2, SQL_PARAM_INPUT, pc.c_type, pc.sql_type, pc.size, pc.digits,
                                      value.data(), (SQLLEN)value.size(), pc.ind == 0 ? nullptr : &ind));
        // SQLBindParameter does not supply the scale of an SQL_C_NUMERIC value, so it is set on
        // the APD. Setting it unbinds the record, so the data pointer is set again. Case 23's
        // magnitude 12345 at scale 2 is sent as 123.45 and stored as 123.450.
        if (pc.c_type == SQL_C_NUMERIC) {
            SQLHDESC apd = nullptr;
            OK_STMT(ins, SQLGetStmtAttr(ins, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr));
            OK_STMT(ins, SQLSetDescField(apd, 2, SQL_DESC_SCALE, (SQLPOINTER)(SQLLEN)pc.numeric_scale, 0));
            OK_STMT(ins, SQLSetDescField(apd, 2, SQL_DESC_DATA_PTR, value.data(), 0));
        }
        SQLRETURN rc = SQLExecute(ins);
        // The failure is reported with the case name and the driver's diagnostics, and the command
        // returns 1.
        if (!SQL_SUCCEEDED(rc)) {
            std::fprintf(stderr, "case \"%s\": SQLExecute returned %d\n", pc.name, rc);
            e2e::print_diags(SQL_HANDLE_STMT, ins);
            return 1;
        }
        SQLLEN count = 0;
        OK_STMT(ins, SQLRowCount(ins, &count));
        EXPECT_EQ_INT(count, 1, std::string(pc.name) + ": row count");

        std::string sel = std::string("SELECT ") + pc.column + " FROM p WHERE id = " + std::to_string(id);
        // The value is read back as SQL_C_CHAR on a separate statement and compared with the
        // case's text.
        Rows rows = query(c, sel);
        EXPECT_EQ_INT(rows.size(), 1, pc.name);
        EXPECT_EQ_STR(rows[0][0], pc.text, pc.name);
    }

    // Values read back as the C type they were sent as.
    DATE_STRUCT d2{};
    EXPECT(read_back(c, "d", 26, SQL_C_TYPE_DATE, &d2, sizeof d2), "date back");
    EXPECT(d2.year == 2024 && d2.month == 2 && d2.day == 29, "SQL_C_TYPE_DATE read back");
    TIME_STRUCT t2{};
    EXPECT(read_back(c, "t", 28, SQL_C_TYPE_TIME, &t2, sizeof t2), "time back");
    EXPECT(t2.hour == 23 && t2.minute == 59 && t2.second == 58, "SQL_C_TYPE_TIME read back");
    TIMESTAMP_STRUCT ts2{};
    EXPECT(read_back(c, "ts", 29, SQL_C_TYPE_TIMESTAMP, &ts2, sizeof ts2), "timestamp back");
    EXPECT(ts2.year == 2021 && ts2.month == 11 && ts2.day == 17 && ts2.hour == 8 && ts2.minute == 5 &&
               ts2.second == 3,
           "SQL_C_TYPE_TIMESTAMP read back");
    // 123456789 ns was sent, but only 123 ms was stored, so the fraction comes back as 123000000.
    EXPECT_EQ_INT(ts2.fraction, 123000000, "timestamp fraction (milliseconds)");
    SQLINTEGER i2 = 0;
    EXPECT(read_back(c, "i", 8, SQL_C_LONG, &i2, sizeof i2), "long back");
    EXPECT_EQ_INT(i2, -2147483647 - 1, "SQL_C_LONG read back");
    SQLBIGINT b2 = 0;
    // Case 10 sent 4000000000 as SQL_C_ULONG into a BIGINT column; it must come back unchanged as
    // a signed 64-bit value.
    EXPECT(read_back(c, "bi", 10, SQL_C_SBIGINT, &b2, sizeof b2), "bigint back");
    EXPECT_EQ_INT(b2, 4000000000LL, "SQL_C_SBIGINT read back");
    SQLSMALLINT s2 = 0;
    EXPECT(read_back(c, "sm", 12, SQL_C_SHORT, &s2, sizeof s2), "short back");
    EXPECT_EQ_INT(s2, -32768, "SQL_C_SHORT read back");
    SQLSCHAR ti2 = 0;
    EXPECT(read_back(c, "sm", 15, SQL_C_TINYINT, &ti2, sizeof ti2), "tinyint back");
    EXPECT_EQ_INT(ti2, -128, "SQL_C_TINYINT read back");
    double dbl2 = 0;
    EXPECT(read_back(c, "n", 20, SQL_C_DOUBLE, &dbl2, sizeof dbl2), "double back");
    // The column holds -1234.568 exactly, so its conversion yields the same double as the literal
    // and an exact comparison holds.
    EXPECT(dbl2 == -1234.568, "SQL_C_DOUBLE read back");
    float f2 = 0;
    EXPECT(read_back(c, "dbl", 22, SQL_C_FLOAT, &f2, sizeof f2), "float back");
    EXPECT(f2 == 0.25f, "SQL_C_FLOAT read back");
    SQL_NUMERIC_STRUCT n2;
    EXPECT(read_back(c, "n", 24, SQL_C_NUMERIC, &n2, sizeof n2), "numeric back");
    // Case 24 stored -98765.432. The expected magnitude of 98765 shows the fraction is dropped in
    // this read, and sign 0 marks the value negative.
    EXPECT(n2.sign == 0 && (n2.val[0] | n2.val[1] << 8 | n2.val[2] << 16) == 98765,
           "SQL_C_NUMERIC read back");
    SQLINTEGER ignored = 0;
    // Case 18 stored a null, so read_back must return false.
    EXPECT(!read_back(c, "i", 18, SQL_C_LONG, &ignored, sizeof ignored), "null read back as null");

    // Refusals that the driver makes before anything is sent.
    Stmt ins(c);
    OK_STMT(ins, SQLPrepare(ins, (SQLCHAR*)"INSERT INTO p (id, n) VALUES (1000, ?)", SQL_NTS));
    // A DATE C value bound to a NUMERIC SQL type must fail at SQLExecute with HYC00, and no row
    // with id 1000 may be written.
    OK_STMT(ins,
            SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_NUMERIC, 10, 0, &d, 0, nullptr));
    EXPECT_EQ_INT(SQLExecute(ins), SQL_ERROR, "DATE bound to NUMERIC");
    EXPECT_EQ_STR(first_state(ins), "HYC00", "DATE bound to NUMERIC");
    // Two markers are prepared, but after SQL_RESET_PARAMS only the first is bound again, so
    // execution must fail with 07002 and insert nothing.
    OK_STMT(ins, SQLPrepare(ins, (SQLCHAR*)"INSERT INTO p (id, n, i) VALUES (1001, ?, ?)", SQL_NTS));
    OK_STMT(ins,
            SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, nullptr));
    OK_STMT(ins, SQLFreeStmt(ins, SQL_RESET_PARAMS));
    OK_STMT(ins,
            SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, &d, 0, nullptr));
    EXPECT_EQ_INT(SQLExecute(ins), SQL_ERROR, "two markers, one parameter");
    EXPECT_EQ_STR(first_state(ins), "07002", "two markers, one parameter");
    EXPECT_EQ_STR(query(c, "SELECT COUNT(*) FROM p WHERE id >= 1000")[0][0], "0",
                  "refused rows were not inserted");
    // One row per case, including the ones that stored nulls or empty text; the refused inserts
    // add none.
    EXPECT_EQ_STR(query(c, "SELECT COUNT(*) FROM p")[0][0], std::to_string(std::size(cases)), "rows in p");
    std::printf("params: %zu parameter cases passed\n", std::size(cases));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// hostile: parameter values that would break a naively built statement arrive unchanged, find
// exactly their own row, and touch nothing else.
int hostile() {
    Connection c;
    c.connect();
    // canary is never named by the test's own statements. Its single row of 42 can change only if
    // a value's text ran as SQL.
    exec(c, "CREATE TABLE h (id INTEGER PRIMARY KEY, s VARCHAR(200), n INT)");
    exec(c, "CREATE TABLE canary (k INT)");
    exec(c, "INSERT INTO canary VALUES (42)");
    // Value i is stored with id i + 1 and n = i * 10. The checks below rely on both.
    const char* values[] = {
        "O'Brien",
        "back\\slash",
        "'; DROP TABLE h; --",
        "'); DELETE FROM canary; --",
        "\\'",
        "\\",
        "a\\",
        "''",
        "'",
        "x' OR '1'='1",
        "1 OR 1=1",
        "? and ?",
        "{fn UCASE('x')}",
        "{d '2021-01-01'}",
        "/* not a comment */",
        "-- not a comment",
        "\\'; DROP TABLE canary; --",
        "%_[]",
        "tab\tnew\nline",
        "\xe9\xdf\xff",
    };
    Stmt ins(c);
    // Prepared once and executed per value. The parameters are bound by address, so each
    // SQLExecute sends whatever id, text and n hold at that moment.
    OK_STMT(ins, SQLPrepare(ins, (SQLCHAR*)"INSERT INTO h (id, s, n) VALUES (?, ?, ?)", SQL_NTS));
    SQLINTEGER id = 0, n = 0;
    char text[256];
    // SQL_NTS makes the driver take the text's length from its NUL terminator on every execution.
    SQLLEN text_ind = SQL_NTS;
    OK_STMT(ins, SQLBindParameter(ins, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, &id, 0, nullptr));
    OK_STMT(ins, SQLBindParameter(ins, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, text, sizeof text,
                                  &text_ind));
    OK_STMT(ins, SQLBindParameter(ins, 3, SQL_PARAM_INPUT, SQL_C_LONG, SQL_NUMERIC, 10, 0, &n, 0, nullptr));
    for (size_t i = 0; i < std::size(values); ++i) {
        id = (SQLINTEGER)i + 1;
        n = (SQLINTEGER)i * 10;
        // The "%s" format copies the value as-is, so the '%' in "%_[]" is not read as a
        // conversion. Every value is far shorter than 256 bytes.
        std::snprintf(text, sizeof text, "%s", values[i]);
        OK_STMT(ins, SQLExecute(ins));
    }

    // Each value comes back byte for byte, and as a parameter of a WHERE finds its own row only.
    Stmt sel(c);
    OK_STMT(sel, SQLPrepare(sel, (SQLCHAR*)"SELECT id, s FROM h WHERE s = ?", SQL_NTS));
    // Bound to the same text buffer and indicator as the INSERT, so refilling text before each
    // execution selects by the current value.
    OK_STMT(sel, SQLBindParameter(sel, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, text, sizeof text,
                                  &text_ind));
    for (size_t i = 0; i < std::size(values); ++i) {
        std::snprintf(text, sizeof text, "%s", values[i]);
        OK_STMT(sel, SQLExecute(sel));
        // fetch_all closes the cursor, which lets sel be executed again on the next value.
        Rows rows = fetch_all(sel);
        EXPECT_EQ_INT(rows.size(), 1, std::string("rows matching ") + values[i]);
        EXPECT_EQ_STR(rows[0][0], std::to_string(i + 1), std::string("row found for ") + values[i]);
        EXPECT_EQ_STR(rows[0][1], values[i], "value read back");
    }

    // A numeric parameter must be a number: 1 OR 1=1 is refused before anything is sent.
    Stmt upd(c);
    OK_STMT(upd, SQLPrepare(upd, (SQLCHAR*)"UPDATE h SET s = 'changed' WHERE id = ?", SQL_NTS));
    const char* not_numbers[] = {"1 OR 1=1", "1; DELETE FROM h", "0x10", "1e3", "'1'", "- 1", ""};
    char num_text[64];
    // With no indicator, a character parameter is read as NUL-terminated text.
    OK_STMT(upd, SQLBindParameter(upd, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_NUMERIC, 10, 0, num_text,
                                  sizeof num_text, nullptr));
    for (const char* v : not_numbers) {
        if (!*v) continue;  // an empty text is a null value, not a refusal
        std::snprintf(num_text, sizeof num_text, "%s", v);
        SQLRETURN rc = SQLExecute(upd);
        EXPECT_EQ_INT(rc, SQL_ERROR, std::string("numeric parameter ") + v);
        EXPECT_EQ_STR(first_state(upd), "22018", std::string("numeric parameter ") + v);
    }
    // A valid numeric text with blanks around it is accepted and changes exactly one row.
    std::snprintf(num_text, sizeof num_text, " 3 ");
    OK_STMT(upd, SQLExecute(upd));
    SQLLEN count = 0;
    OK_STMT(upd, SQLRowCount(upd, &count));
    EXPECT_EQ_INT(count, 1, "rows changed by id = 3");

    // Every row must keep its original text (except row 3) and its n of i * 10, proving that no
    // refused value touched the table.
    Rows all = query(c, "SELECT id, s, n FROM h ORDER BY id");
    EXPECT_EQ_INT(all.size(), std::size(values), "rows in h");
    for (size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ_STR(all[i][1], i == 2 ? "changed" : values[i],
                      "stored value of row " + std::to_string(i + 1));
        EXPECT_EQ_STR(all[i][2], std::to_string(i * 10), "n of row " + std::to_string(i + 1));
    }
    EXPECT_EQ_STR(dump(query(c, "SELECT k FROM canary")), "42\n", "canary table untouched");
    std::printf("hostile: %zu values round-tripped, numeric injections refused\n", std::size(values));
    return 0;
}

// ---------------------------------------------------------------------------------------------
// positioned: UPDATE and DELETE ... WHERE CURRENT OF change exactly the cursor's current row.
int positioned() {
    Connection c;
    c.connect();
    // A snapshot of the five sample rows; the expected final table is derived from it.
    Rows before = query(c, "SELECT id, name, city, balance FROM customers ORDER BY id");
    EXPECT_EQ_INT(before.size(), 5, "sample customers");

    Stmt cur(c);
    // The name is set before execution so that the positioned statements below can refer to this
    // cursor.
    OK_STMT(cur, SQLSetCursorName(cur, (SQLCHAR*)"cust_cur", SQL_NTS));
    OK_STMT(cur, SQLExecDirect(cur, (SQLCHAR*)"SELECT id, city FROM customers ORDER BY id", SQL_NTS));
    char name[32];
    SQLSMALLINT name_len = 0;
    OK_STMT(cur, SQLGetCursorName(cur, (SQLCHAR*)name, sizeof name, &name_len));
    EXPECT_EQ_STR(name, "cust_cur", "cursor name");

    // Two fetches leave the cursor on the second row, id 2, the target of the UPDATE.
    OK_STMT(cur, SQLFetch(cur));
    OK_STMT(cur, SQLFetch(cur));
    EXPECT_EQ_STR(column_text(cur, 1), "2", "cursor on the second row");

    Stmt pos(c);
    // Bound with a null indicator, so the quotes in the city travel as NUL-terminated parameter
    // text, not as SQL.
    char city[] = "Cork 'West'";
    OK_STMT(pos, SQLBindParameter(pos, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, city, 0, nullptr));
    // The cursor is named in upper case here and in lower case above; the UPDATE must still find
    // it.
    OK_STMT(pos,
            SQLExecDirect(pos, (SQLCHAR*)"UPDATE customers SET city = ? WHERE CURRENT OF CUST_CUR", SQL_NTS));
    SQLLEN count = 0;
    OK_STMT(pos, SQLRowCount(pos, &count));
    EXPECT_EQ_INT(count, 1, "rows changed by the positioned UPDATE");
    // The DELETE that follows on pos has no marker, so the UPDATE's binding is dropped first.
    OK_STMT(pos, SQLFreeStmt(pos, SQL_RESET_PARAMS));

    // The cursor moves to id 4, which the positioned DELETE then removes.
    OK_STMT(cur, SQLFetchScroll(cur, SQL_FETCH_ABSOLUTE, 4));
    EXPECT_EQ_STR(column_text(cur, 1), "4", "cursor on the fourth row");
    OK_STMT(pos, SQLExecDirect(pos, (SQLCHAR*)"DELETE FROM customers WHERE CURRENT OF cust_cur", SQL_NTS));
    OK_STMT(pos, SQLRowCount(pos, &count));
    EXPECT_EQ_INT(count, 1, "rows deleted by the positioned DELETE");
    // After closing, the name no longer refers to an open cursor; the final DELETE depends on
    // that.
    OK_STMT(cur, SQLCloseCursor(cur));

    // Index 1 is id 2, whose city (column 2) was updated, and index 3 is id 4, which was deleted.
    // The edit happens before the erase, so the indices still match.
    Rows expect = before;
    expect[1][2] = "Cork 'West'";
    expect.erase(expect.begin() + 3);
    EXPECT_EQ_STR(dump(query(c, "SELECT id, name, city, balance FROM customers ORDER BY id")), dump(expect),
                  "customers after the positioned statements");

    // With no open cursor of that name the positioned statement is refused and changes nothing.
    SQLRETURN rc = SQLExecDirect(pos, (SQLCHAR*)"DELETE FROM customers WHERE CURRENT OF cust_cur", SQL_NTS);
    EXPECT_EQ_INT(rc, SQL_ERROR, "positioned DELETE without an open cursor");
    EXPECT_EQ_STR(dump(query(c, "SELECT id, name, city, balance FROM customers ORDER BY id")), dump(expect),
                  "customers after the refused DELETE");
    std::printf("positioned: UPDATE and DELETE changed exactly the current rows\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// rowset: rowsets of four through the driver manager, column-wise; SQLSetPos moves the current
// row for SQLGetData and a positioned UPDATE; SQLExtendedFetch takes SQL_ROWSET_SIZE.
int rowset() {
    Connection c;
    c.connect();
    // Ten rows, id 1 to 10, each named 'n' followed by its id and padded to 8 characters by
    // CHAR(8).
    exec(c, "CREATE TABLE r (id INT, name CHAR(8))");
    for (int i = 1; i <= 10; ++i)
        exec(c, "INSERT INTO r VALUES (" + std::to_string(i) + ", 'n" + std::to_string(i) + "')");

    Stmt s(c);
    // Four entries each, matching SQL_ATTR_ROW_ARRAY_SIZE; each name holds 8 characters plus a
    // NUL.
    SQLINTEGER id[4];
    char name[4][9];
    SQLLEN name_len[4];
    SQLUSMALLINT status[4];
    SQLULEN fetched = 0;
    // The rowset size, status array and fetched-count pointer are set before execution so that
    // each fetch fills them.
    OK_STMT(s, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)4, 0));
    OK_STMT(s, SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0));
    OK_STMT(s, SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0));
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, name FROM r ORDER BY id", SQL_NTS));
    OK_STMT(s, SQLBindCol(s, 1, SQL_C_SLONG, id, 0, nullptr));
    // Column-wise binding: row k of the rowset goes to id[k] and name[k], with 9 bytes between
    // names.
    OK_STMT(s, SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name[0], name_len));
    // Renders only the rows that were fetched as "id:name ", marking any row whose status is not
    // SQL_ROW_SUCCESS with '!'.
    auto rowset_text = [&]() {
        std::string out;
        for (SQLULEN i = 0; i < fetched; ++i)
            out += std::to_string(id[i]) + ":" + rtrim(name[i]) + (status[i] == SQL_ROW_SUCCESS ? " " : "! ");
        return out;
    };
    OK_STMT(s, SQLFetch(s));
    EXPECT_EQ_STR(rowset_text(), "1:n1 2:n2 3:n3 4:n4 ", "first rowset");
    // The second fetch returns rows 5 to 8 and the third returns rows 9 and 10, so fetched drops
    // to 2.
    OK_STMT(s, SQLFetch(s));
    OK_STMT(s, SQLFetch(s));
    EXPECT_EQ_STR(rowset_text(), "9:n9 10:n10 ", "partial last rowset");
    EXPECT_EQ_INT(status[2], SQL_ROW_NOROW, "status after the last row");
    EXPECT_EQ_INT(SQLFetch(s), SQL_NO_DATA, "after the last rowset");
    // PRIOR from after the end gives the last full rowset: rows 10 - 4 + 1 = 7 to 10.
    OK_STMT(s, SQLFetchScroll(s, SQL_FETCH_PRIOR, 0));
    EXPECT_EQ_STR(rowset_text(), "7:n7 8:n8 9:n9 10:n10 ", "prior from after the end");
    OK_STMT(s, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2));
    EXPECT_EQ_STR(rowset_text(), "2:n2 3:n3 4:n4 5:n5 ", "absolute 2");

    // Before SQLSetPos, the current row is the first of the rowset, here id 2.
    EXPECT_EQ_STR(column_text(s, 2), "n2", "SQLGetData before SQLSetPos reads the first row");
    // Row 3 of the rowset fetched at absolute 2 is id 4.
    OK_STMT(s, SQLSetPos(s, 3, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ_STR(column_text(s, 2), "n4", "SQLGetData on the positioned row");
    char cursor[32];
    SQLSMALLINT cursor_len = 0;
    // No name was set on s, so the name read here is one the driver generated; the UPDATE below
    // uses it.
    OK_STMT(s, SQLGetCursorName(s, (SQLCHAR*)cursor, sizeof cursor, &cursor_len));
    {
        // The scope frees pos as soon as the positioned UPDATE has run, which changes only the row
        // chosen by SQLSetPos.
        Stmt pos(c);
        const std::string sql = std::string("UPDATE r SET name = 'moved' WHERE CURRENT OF ") + cursor;
        OK_STMT(pos, SQLExecDirect(pos, (SQLCHAR*)sql.c_str(), SQL_NTS));
    }
    // Updating through SQLSetPos itself is not supported and must fail with HYC00.
    EXPECT_EQ_INT(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR, "SQLSetPos(SQL_UPDATE)");
    EXPECT_EQ_STR(first_state(s), "HYC00", "SQLSetPos(SQL_UPDATE)");
    OK_STMT(s, SQLCloseCursor(s));
    EXPECT_EQ_STR(dump(query(c, "SELECT id FROM r WHERE name = 'moved'")), "4\n",
                  "the positioned row was updated");

    // ODBC 2's block fetch: its own size, count and statuses.
    OK_STMT(s, SQLSetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0));
    OK_STMT(s, SQLSetStmtAttr(s, SQL_ROWSET_SIZE, (SQLPOINTER)3, 0));
    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, name FROM r ORDER BY id", SQL_NTS));
    SQLULEN extended_count = 0;
    // The status array needs one entry per row of the rowset size, which is 3.
    SQLUSMALLINT extended_status[3];
    OK_STMT(s, SQLExtendedFetch(s, SQL_FETCH_NEXT, 0, &extended_count, extended_status));
    EXPECT_EQ_INT(extended_count, 3, "SQLExtendedFetch rows");
    EXPECT_EQ_INT(id[2], 3, "SQLExtendedFetch third row");
    OK_STMT(s, SQLCloseCursor(s));
    std::printf("rowset: rowsets, SQLSetPos and SQLExtendedFetch as expected\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// putdata: a 40,000-byte text sent with SQLPutData in many uneven pieces arrives whole.
int putdata() {
    Connection c;
    c.connect();
    exec(c, "CREATE TABLE docs (id INT, body TEXT)");
    std::string body;
    // Each line holds a quote, a backslash and a semicolon. The resize cuts the text to exactly
    // 40,000 bytes, possibly in mid-line.
    for (int i = 0; body.size() < 40000; ++i) body += "line " + std::to_string(i) + " it's a \\ test; ";
    body.resize(40000);

    Stmt s(c);
    OK_STMT(s, SQLPrepare(s, (SQLCHAR*)"INSERT INTO docs (id, body) VALUES (7, ?)", SQL_NTS));
    // SQL_LEN_DATA_AT_EXEC announces the total length; the value itself is supplied later through
    // SQLPutData.
    SQLLEN ind = SQL_LEN_DATA_AT_EXEC((SQLLEN)body.size());
    OK_STMT(s, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, body.size(), 0,
                                (SQLPOINTER)1, 0, &ind));
    EXPECT_EQ_INT(SQLExecute(s), SQL_NEED_DATA, "SQLExecute with data at execution");
    SQLPOINTER token = nullptr;
    EXPECT_EQ_INT(SQLParamData(s, &token), SQL_NEED_DATA, "SQLParamData asks for the value");
    EXPECT(token == (SQLPOINTER)1, "SQLParamData returns the parameter's token");
    size_t pieces = 0;
    // The step sizes run 1, 8, 57, 400, 775, ... and always stay between 1 and 1013. The last step
    // is clipped to what remains, so the pieces cover the text exactly once.
    for (size_t at = 0, step = 1; at < body.size(); at += step, step = step * 7 % 1013 + 1) {
        step = std::min(step, body.size() - at);
        OK_STMT(s, SQLPutData(s, (SQLPOINTER)(body.data() + at), (SQLLEN)step));
        ++pieces;
    }
    // The final SQLParamData, with no data still owed, completes the INSERT.
    OK_STMT(s, SQLParamData(s, &token));
    SQLLEN count = 0;
    OK_STMT(s, SQLRowCount(s, &count));
    EXPECT_EQ_INT(count, 1, "rows inserted");
    // A parameter still bound at execution would be asked for again by the next statement.
    OK_STMT(s, SQLFreeStmt(s, SQL_RESET_PARAMS));

    OK_STMT(s, SQLExecDirect(s, (SQLCHAR*)"SELECT length(body), body FROM docs WHERE id = 7", SQL_NTS));
    OK_STMT(s, SQLFetch(s));
    // length(body) is computed by the server, so this shows all 40,000 bytes were stored.
    EXPECT_EQ_STR(column_text(s, 1), "40000", "length stored by the server");
    std::string back;
    // Each call returns at most 4095 bytes plus a NUL, so 40,000 bytes take ten calls. Appending
    // buf depends on the text containing no NUL bytes of its own.
    for (;;) {
        char buf[4096];
        SQLLEN len = 0;
        SQLRETURN rc = SQLGetData(s, 2, SQL_C_CHAR, buf, sizeof buf, &len);
        if (rc == SQL_NO_DATA) break;
        OK_STMT(s, rc);
        back += buf;
    }
    EXPECT_EQ_INT(back.size(), body.size(), "length read back");
    EXPECT(back == body, "text read back differs from the text sent");
    std::printf("putdata: %zu bytes in %zu pieces arrived whole\n", body.size(), pieces);
    return 0;
}

// ---------------------------------------------------------------------------------------------
// catalog: the catalog calls on the sample database.
bool has_function(Connection& c, SQLUSMALLINT fn) {
    SQLUSMALLINT supported = SQL_FALSE;
    // Asked with a single function id, SQLGetFunctions writes SQL_TRUE or SQL_FALSE into
    // supported.
    OK_DBC(c.dbc, SQLGetFunctions(c.dbc, fn, &supported));
    return supported == SQL_TRUE;
}

// Selected columns (1-based) of every row of a catalog result.
Rows catalog_rows(SQLHSTMT s, std::initializer_list<SQLUSMALLINT> cols) {
    Rows rows;
    for (SQLRETURN rc; (rc = SQLFetch(s)) != SQL_NO_DATA;) {
        OK_STMT(s, rc);
        std::vector<std::string> row;
        for (SQLUSMALLINT i : cols) row.push_back(column_text(s, i));
        rows.push_back(row);
    }
    OK_STMT(s, SQLCloseCursor(s));
    return rows;
}

int catalog() {
    Connection c;
    c.connect();
    // The driver manager answers SQLGetFunctions from what the driver exports.
    for (SQLUSMALLINT fn : {SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS, SQL_API_SQLPRIMARYKEYS,
                            SQL_API_SQLSTATISTICS, SQL_API_SQLSPECIALCOLUMNS, SQL_API_SQLGETTYPEINFO})
        EXPECT(has_function(c, fn), "SQLGetFunctions does not report catalog function " + std::to_string(fn));
    Stmt s(c);
    // Columns 3 and 4 are TABLE_NAME and TABLE_TYPE. The pattern "%" must return exactly the four
    // sample tables in name order.
    OK_STMT(s, SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"%", SQL_NTS, nullptr, 0));
    EXPECT_EQ_STR(dump(catalog_rows(s, {3, 4})),
                  "all_types|TABLE\ncustomers|TABLE\norders|TABLE\nseries|TABLE\n", "SQLTables");
    OK_STMT(s, SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"c%", SQL_NTS, nullptr, 0));
    EXPECT_EQ_STR(dump(catalog_rows(s, {3})), "customers\n", "SQLTables with a pattern");

    // COLUMN_NAME, DATA_TYPE, COLUMN_SIZE, DECIMAL_DIGITS, NULLABLE, ORDINAL_POSITION. Numeric sizes are
    // precisions (an integer has 19 digits, a double 15); character columns are never nullable.
    OK_STMT(s, SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"customers", SQL_NTS, nullptr, 0));
    // DATA_TYPE 2 is SQL_NUMERIC, 1 SQL_CHAR, 8 SQL_DOUBLE and 91 SQL_TYPE_DATE. NULLABLE 1 is
    // SQL_NULLABLE and 0 is SQL_NO_NULLS.
    EXPECT_EQ_STR(dump(catalog_rows(s, {4, 5, 7, 9, 11, 17})),
                  "id|2|19|0|1|1\n"
                  "name|1|40|NULL|0|2\n"
                  "city|1|20|NULL|0|3\n"
                  "balance|2|10|2|1|4\n"
                  "rating|8|15|NULL|1|5\n"
                  "since|91|10|NULL|1|6\n",
                  "SQLColumns(customers)");

    // TABLE_NAME, COLUMN_NAME, KEY_SEQ
    OK_STMT(s, SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"orders", SQL_NTS));
    // Columns 3, 4 and 5 are TABLE_NAME, COLUMN_NAME and KEY_SEQ. orders has a single-column key,
    // order_id.
    EXPECT_EQ_STR(dump(catalog_rows(s, {3, 4, 5})), "orders|order_id|1\n", "SQLPrimaryKeys(orders)");

    // NON_UNIQUE, INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC
    OK_STMT(s, SQLStatistics(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"customers", SQL_NTS, SQL_INDEX_ALL,
                             SQL_QUICK));
    // TYPE 0 is SQL_TABLE_STAT and 3 is SQL_INDEX_OTHER. The statistics row must come first, and
    // the index rows follow it.
    Rows stats = catalog_rows(s, {4, 6, 7, 8, 9, 10});
    EXPECT(!stats.empty(), "SQLStatistics returned no rows");
    EXPECT_EQ_STR(stats[0][2], "0", "SQLStatistics: table statistics row first");
    std::string idx = dump(Rows(stats.begin() + 1, stats.end()));
    // The unique two-column index lists name ascending and city descending, in key order.
    EXPECT(
        idx.find("0|customers_name_city|3|1|name|A\n0|customers_name_city|3|2|city|D\n") != std::string::npos,
        "SQLStatistics: unique index customers_name_city missing in\n" + idx);
    EXPECT(idx.find("1|customers_name|3|1|name|A\n") != std::string::npos,
           "SQLStatistics: index customers_name missing in\n" + idx);
    // "1|customers_name|" is searched with its leading flag so it cannot match inside
    // customers_name_city.
    EXPECT(idx.find("customers_name_city") < idx.find("1|customers_name|"),
           "unique indexes come first:\n" + idx);
    OK_STMT(s, SQLStatistics(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"customers", SQL_NTS, SQL_INDEX_UNIQUE,
                             SQL_QUICK));
    Rows unique = catalog_rows(s, {4, 6});
    // Row 0 is skipped because it is the statistics row, whose NON_UNIQUE is null; every index row
    // returned for SQL_INDEX_UNIQUE must be unique.
    for (size_t i = 1; i < unique.size(); ++i)
        EXPECT_EQ_STR(unique[i][0], "0", "SQL_INDEX_UNIQUE row non-unique");

    // COLUMN_NAME, DATA_TYPE, COLUMN_SIZE
    OK_STMT(s, SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"orders", SQL_NTS,
                                 SQL_SCOPE_SESSION, SQL_NULLABLE));
    // Columns 2 and 3 are COLUMN_NAME and DATA_TYPE. The best row identifier for orders is its key
    // column alone.
    Rows special = catalog_rows(s, {2, 3});
    EXPECT_EQ_INT(special.size(), 1, "SQLSpecialColumns(orders) rows");
    EXPECT_EQ_STR(special[0][0], "order_id", "SQLSpecialColumns(orders)");

    // The type catalogue: every row names a type, and the date types are there.
    OK_STMT(s, SQLGetTypeInfo(s, SQL_ALL_TYPES));
    Rows types = catalog_rows(s, {1, 2});
    std::map<std::string, std::string> by_type;
    // Keyed by DATA_TYPE; when several type names share a code, the last one is kept. Only the
    // presence of each code is checked.
    for (auto& r : types) by_type[r[1]] = r[0];
    // 1, 2, 91, 92 and 93 are SQL_CHAR, SQL_NUMERIC, SQL_TYPE_DATE, SQL_TYPE_TIME and
    // SQL_TYPE_TIMESTAMP.
    for (const char* t : {"1", "2", "91", "92", "93"})
        EXPECT(by_type.count(t), std::string("SQLGetTypeInfo lacks SQL type ") + t);
    // A type-specific request must return only rows whose DATA_TYPE is 91.
    OK_STMT(s, SQLGetTypeInfo(s, SQL_TYPE_DATE));
    Rows dates = catalog_rows(s, {2});
    EXPECT(!dates.empty(), "SQLGetTypeInfo(SQL_TYPE_DATE) is empty");
    for (auto& r : dates) EXPECT_EQ_STR(r[0], "91", "SQLGetTypeInfo(SQL_TYPE_DATE) row");
    std::printf("catalog: tables, columns, keys, statistics, special columns and types as expected\n");
    return 0;
}

// ---------------------------------------------------------------------------------------------
// connstr: SQLDriverConnect with a connection string naming the driver, server and port (no
// data source), and the output connection string.
int connstr() {
    // open() is not used here, because this command connects through a connection string rather
    // than a data source; the destructor still frees both handles.
    Connection c;
    OK_ENV(nullptr, SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &c.env));
    OK_ENV(c.env, SQLSetEnvAttr(c.env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0));
    OK_ENV(c.env, SQLAllocHandle(SQL_HANDLE_DBC, c.env, &c.dbc));
    // The driver name and port come from QD_DRIVER and QD_PORT when set; no DSN is named, so the
    // driver must work from these keywords alone.
    std::string in = "DRIVER={" + env_or("QD_DRIVER", "QD6 ODBC Driver") +
                     "};SERVER=127.0.0.1;SERVERPORT=" + env_or("QD_PORT", "0") +
                     ";DATABASE=sample;UID=defaultuser";
    char out[1024];
    SQLSMALLINT out_len = 0;
    // No window handle is passed and SQL_DRIVER_NOPROMPT is set, so the driver has to connect from
    // the string alone. out receives the completed connection string.
    SQLRETURN rc = SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, (SQLCHAR*)out, sizeof out,
                                    &out_len, SQL_DRIVER_NOPROMPT);
    OK_DBC(c.dbc, rc);
    std::string o(out);
    // The output string must carry the port taken from the input string.
    EXPECT(o.find("SERVERPORT=" + env_or("QD_PORT", "0")) != std::string::npos,
           "output connection string: " + o);
    EXPECT_EQ_STR(dump(query(c, "SELECT name FROM customers WHERE id = 2")), "Bob O'Brien\n", "query");
    // The handle is disconnected so that the same handle can be used for the second log-in
    // attempt.
    OK_DBC(c.dbc, SQLDisconnect(c.dbc));
    // A wrong password is refused by the server.
    std::string bad = in + ";PWD=wrong";
    rc = SQLDriverConnect(c.dbc, nullptr, (SQLCHAR*)bad.c_str(), SQL_NTS, nullptr, 0, nullptr,
                          SQL_DRIVER_NOPROMPT);
    EXPECT_EQ_INT(rc, SQL_ERROR, "log-in with a wrong password");
    // The failed log-in's diagnostics are read from the connection handle, since no statement
    // exists.
    auto diags = e2e::diagnostics(SQL_HANDLE_DBC, c.dbc);
    EXPECT(!diags.empty() && diags[0].state == "28000", "wrong password gives 28000");
    // out still holds the connection string from the first, successful connect.
    std::printf("connstr: %s\n", out);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Maps each command name to its test; each test's return value becomes the exit status.
    const std::map<std::string, int (*)()> commands = {
        {"scroll", scroll},         {"params", params},   {"hostile", hostile}, {"putdata", putdata},
        {"positioned", positioned}, {"catalog", catalog}, {"connstr", connstr}, {"rowset", rowset},
    };
    // Exactly one argument is accepted; any other count, or an unknown name, falls through to the
    // usage message.
    auto it = argc == 2 ? commands.find(argv[1]) : commands.end();
    if (it == commands.end()) {
        std::fprintf(
            stderr,
            "usage: odbc_client COMMAND (scroll params hostile putdata positioned catalog connstr rowset)\n");
        // Exit status 2 keeps a usage error apart from 0 (passed) and 1 (failed).
        return 2;
    }
    return it->second();
}
