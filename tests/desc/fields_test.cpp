// SQLGetDescField and SQLSetDescField, desc_set_type and consistency_check.
#include <cstring>
#include <vector>

#include "fixture.h"

namespace {
// Fill byte for output buffers; trailing bytes that still hold it are taken as not written by the
// driver.
constexpr unsigned char GUARD = 0xAB;

// Reads a numeric or pointer field into a guarded buffer; checks the width written.
struct Read {
    SQLRETURN rc;
    // What the driver reported through StringLength; read_number starts it at -99, which stays if
    // nothing is reported.
    SQLINTEGER length;
    int64_t value;
    // Counts bytes up to the last one that no longer holds GUARD.
    int bytes_written;
};

Read read_number(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT id) {
    unsigned char buf[16];
    std::memset(buf, GUARD, sizeof buf);
    SQLINTEGER length = -99;
    // BufferLength says 1 on purpose: numbers go out at their width regardless.
    SQLRETURN rc = SQLGetDescField(h, rec, id, buf, 1, &length);
    // Scans back from the end of the buffer to the last changed byte, so a value written at 8
    // bytes gives 8 and one at 2 bytes gives 2.
    int written = sizeof buf;
    while (written > 0 && buf[written - 1] == GUARD) --written;
    int64_t value = 0;
    // The value is decoded at the width the driver reported; any other width leaves it 0.
    switch (length) {
        case 2:
            value = *reinterpret_cast<int16_t*>(buf);
            break;
        case 4:
            value = *reinterpret_cast<int32_t*>(buf);
            break;
        case 8:
            std::memcpy(&value, buf, 8);
            break;
        default:
            break;
    }
    return {rc, length, value, written};
}

// Sets a field of record 1 and makes the record readable again: on an application
// descriptor, describing a record unbinds it and the count falls to the highest bound one.
SQLRETURN set1(SQLHDESC h, SQLSMALLINT id, intptr_t value) {
    SQLRETURN rc = SQLSetDescField(h, 1, id, reinterpret_cast<SQLPOINTER>(value), 0);
    // The count is set after the field because on an application descriptor the field write
    // unbinds record 1 and lowers the count; reading a record beyond the count returns
    // SQL_NO_DATA.
    EXPECT_EQ(SQLSetDescField(h, 0, SQL_DESC_COUNT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    return rc;
}

std::string read_text(SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT id, SQLRETURN* rc = nullptr) {
    char buf[64];
    SQLINTEGER length = -1;
    // Uses a 64-byte buffer, enough for every name these tests read, then checks that the reported
    // length matches the terminated text.
    SQLRETURN r = SQLGetDescField(h, rec, id, buf, sizeof buf, &length);
    if (rc) *rc = r;
    EXPECT_EQ(length, SQLINTEGER(std::strlen(buf)));
    return buf;
}

struct RoundTrip {
    const char* what;
    int32_t kind;  // DESC_APP runs on the ARD, DESC_IPD on the IPD
    SQLSMALLINT id;
    intptr_t value;
    // 2 for SQLSMALLINT fields, 4 for SQLINTEGER and 8 for SQLLEN and pointer fields.
    int width;
    // 0 for fields the kind does not keep: the set still succeeds, but nothing is stored.
    int64_t expected;  // what reads back
};

// The octet length of 5000000000 only survives in 8 bytes, and the interval precision of 70000
// only in 4, so these entries catch a field stored narrower than its width.
const std::vector<RoundTrip> round_trips = {
    {"app concise type", DESC_APP, SQL_DESC_CONCISE_TYPE, SQL_C_SLONG, 2, SQL_C_SLONG},
    {"app length", DESC_APP, SQL_DESC_LENGTH, 300, 8, 300},
    {"app octet length", DESC_APP, SQL_DESC_OCTET_LENGTH, 64, 8, 64},
    {"app octet length past 32 bits", DESC_APP, SQL_DESC_OCTET_LENGTH, 5000000000LL, 8, 5000000000LL},
    {"app precision", DESC_APP, SQL_DESC_PRECISION, 12, 2, 12},
    {"app scale", DESC_APP, SQL_DESC_SCALE, 4, 2, 4},
    {"app interval code", DESC_APP, SQL_DESC_DATETIME_INTERVAL_CODE, 2, 2, 2},
    {"app interval precision", DESC_APP, SQL_DESC_DATETIME_INTERVAL_PRECISION, 70000, 4, 70000},
    {"app radix 2", DESC_APP, SQL_DESC_NUM_PREC_RADIX, 2, 4, 2},
    {"app radix 10", DESC_APP, SQL_DESC_NUM_PREC_RADIX, 10, 4, 10},
    {"app radix 0", DESC_APP, SQL_DESC_NUM_PREC_RADIX, 0, 4, 0},
    {"app indicator ptr", DESC_APP, SQL_DESC_INDICATOR_PTR, 0x1234560, 8, 0x1234560},
    {"app octet length ptr", DESC_APP, SQL_DESC_OCTET_LENGTH_PTR, 0x7654320, 8, 0x7654320},
    {"app ignores nullable", DESC_APP, SQL_DESC_NULLABLE, 1, 2, 0},
    {"app ignores parameter type", DESC_APP, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT, 2, 0},
    {"app ignores unnamed", DESC_APP, SQL_DESC_UNNAMED, SQL_UNNAMED, 2, 0},
    {"ipd concise type", DESC_IPD, SQL_DESC_CONCISE_TYPE, SQL_NUMERIC, 2, SQL_NUMERIC},
    {"ipd type", DESC_IPD, SQL_DESC_TYPE, SQL_CHAR, 2, SQL_CHAR},
    {"ipd length", DESC_IPD, SQL_DESC_LENGTH, 40, 8, 40},
    {"ipd octet length", DESC_IPD, SQL_DESC_OCTET_LENGTH, 41, 8, 41},
    {"ipd precision", DESC_IPD, SQL_DESC_PRECISION, 15, 2, 15},
    {"ipd scale", DESC_IPD, SQL_DESC_SCALE, 5, 2, 5},
    {"ipd interval precision", DESC_IPD, SQL_DESC_DATETIME_INTERVAL_PRECISION, 3, 4, 3},
    {"ipd radix", DESC_IPD, SQL_DESC_NUM_PREC_RADIX, 10, 4, 10},
    {"ipd parameter type", DESC_IPD, SQL_DESC_PARAMETER_TYPE, SQL_PARAM_OUTPUT, 2, SQL_PARAM_OUTPUT},
    {"ipd unnamed", DESC_IPD, SQL_DESC_UNNAMED, SQL_UNNAMED, 2, SQL_UNNAMED},
    {"ipd ignores data ptr", DESC_IPD, SQL_DESC_DATA_PTR, 0x1000, 8, 0},
    {"ipd ignores indicator ptr", DESC_IPD, SQL_DESC_INDICATOR_PTR, 0x1000, 8, 0},
    {"ipd ignores nullable", DESC_IPD, SQL_DESC_NULLABLE, 1, 2, 0},
};

TEST_F(DescTest, FieldsRoundTripAtTheirWidthPerKind) {
    for (const RoundTrip& c : round_trips) {
        SCOPED_TRACE(c.what);
        DescHandle* d = c.kind == DESC_APP ? ard : ipd;
        EXPECT_EQ(set1(d, c.id, c.value), SQL_SUCCESS) << first_diag(d).message;
        // read_number passes BufferLength 1, so a length that matches the width shows numbers are
        // written at full width regardless of the buffer length given.
        Read r = read_number(d, 1, c.id);
        EXPECT_EQ(r.rc, SQL_SUCCESS);
        EXPECT_EQ(r.length, c.width);
        // No byte is written past the field's width even though the buffer is larger.
        EXPECT_LE(r.bytes_written, c.width);
        EXPECT_EQ(r.value, c.expected);
    }
}

TEST_F(DescTest, FieldsAKindDoesNotKeepReadAsZeroOrEmpty) {
    // Written straight into the record, bypassing SQLSetDescField, so only the read path's kind
    // check can hide it.
    desc_record(ard, 1, true)->display_size = 5;  // stale value in the shared layout
    ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
    Read r = read_number(ard, 1, SQL_DESC_DISPLAY_SIZE);
    EXPECT_EQ(r.rc, SQL_SUCCESS);
    EXPECT_EQ(r.length, 8);
    // The zero is written at the full 8 bytes, not left as untouched guard bytes.
    EXPECT_EQ(r.bytes_written, 8);
    EXPECT_EQ(r.value, 0);
    EXPECT_EQ(read_text(ard, 1, SQL_DESC_TYPE_NAME), "");
    EXPECT_EQ(read_text(ard, 1, SQL_DESC_NAME), "");

    // describe_column fills IRD record 1; the data pointer set on it directly still reads as 0
    // because the IRD does not keep that field.
    describe_column(1, "ID", SQL_CHAR, 4, SQL_NO_NULLS)->data_ptr = iv(0x4000);
    EXPECT_EQ(read_number(ird, 1, SQL_DESC_DATA_PTR).value, 0);
    EXPECT_EQ(read_number(ird, 1, SQL_DESC_PARAMETER_TYPE).value, 0);
}

TEST_F(DescTest, EveryIrdFieldReadsItsOwnValue) {
    // The fourth argument, 21, is what SQL_DESC_OCTET_LENGTH reads back below, and the type sets
    // both SQL_DESC_TYPE and SQL_DESC_CONCISE_TYPE to SQL_NUMERIC.
    DescRecord* r = describe_column(1, "AMOUNT", SQL_NUMERIC, 21, SQL_NULLABLE);
    // Each field gets a distinct value from 11 to 24, so a read that returned a neighbouring field
    // would fail its check.
    r->auto_unique_value = 11;
    std::strcpy(r->base_column_name, "BASECOL");
    std::strcpy(r->base_table_name, "BASETAB");
    r->case_sensitive = 12;
    r->datetime_interval_code = 13;
    r->datetime_interval_precision = 14;
    r->display_size = 15;
    r->fixed_prec_scale = 16;
    std::strcpy(r->label, "LABEL");
    r->length = 17;
    std::strcpy(r->literal_prefix, "'");
    std::strcpy(r->literal_suffix, "\"");
    r->local_type_name = "LOCALNAME";
    r->num_prec_radix = 10;
    r->precision = 18;
    r->rowver = 19;
    r->scale = 20;
    r->searchable = 22;
    std::strcpy(r->table_name, "TAB");
    r->type_name = "NUMERIC";
    r->unnamed = 1;
    r->unsigned_ = 23;
    r->updatable = 24;

    struct Expect {
        SQLSMALLINT id;
        int width;
        int64_t value;
    };
    const Expect numbers[] = {
        {SQL_DESC_AUTO_UNIQUE_VALUE, 4, 11},
        {SQL_DESC_CASE_SENSITIVE, 4, 12},
        {SQL_DESC_CONCISE_TYPE, 2, SQL_NUMERIC},
        {SQL_DESC_DATETIME_INTERVAL_CODE, 2, 13},
        {SQL_DESC_DATETIME_INTERVAL_PRECISION, 4, 14},
        {SQL_DESC_DISPLAY_SIZE, 8, 15},
        {SQL_DESC_FIXED_PREC_SCALE, 2, 16},
        {SQL_DESC_LENGTH, 8, 17},
        {SQL_DESC_NULLABLE, 2, SQL_NULLABLE},
        {SQL_DESC_NUM_PREC_RADIX, 4, 10},
        {SQL_DESC_OCTET_LENGTH, 8, 21},
        {SQL_DESC_PRECISION, 2, 18},
        {SQL_DESC_ROWVER, 2, 19},
        {SQL_DESC_SCALE, 2, 20},
        {SQL_DESC_SEARCHABLE, 2, 22},
        {SQL_DESC_TYPE, 2, SQL_NUMERIC},
        {SQL_DESC_UNNAMED, 2, 1},
        {SQL_DESC_UNSIGNED, 2, 23},
        {SQL_DESC_UPDATABLE, 2, 24},
    };
    for (const Expect& e : numbers) {
        SCOPED_TRACE(e.id);
        Read got = read_number(ird, 1, e.id);
        EXPECT_EQ(got.rc, SQL_SUCCESS);
        EXPECT_EQ(got.length, e.width);
        EXPECT_EQ(got.value, e.value);
    }
    // The catalog and schema names are never set here, so they read back empty.
    const std::pair<SQLSMALLINT, const char*> texts[] = {
        {SQL_DESC_BASE_COLUMN_NAME, "BASECOL"},
        {SQL_DESC_BASE_TABLE_NAME, "BASETAB"},
        {SQL_DESC_CATALOG_NAME, ""},
        {SQL_DESC_LABEL, "LABEL"},
        {SQL_DESC_LITERAL_PREFIX, "'"},
        {SQL_DESC_LITERAL_SUFFIX, "\""},
        {SQL_DESC_LOCAL_TYPE_NAME, "LOCALNAME"},
        {SQL_DESC_NAME, "AMOUNT"},
        {SQL_DESC_SCHEMA_NAME, ""},
        {SQL_DESC_TABLE_NAME, "TAB"},
        {SQL_DESC_TYPE_NAME, "NUMERIC"},
    };
    for (const auto& [id, value] : texts) {
        SCOPED_TRACE(id);
        EXPECT_EQ(read_text(ird, 1, id), value);
    }
}

TEST_F(DescTest, HeaderFields) {
    // Answered for any record number, with the bookmark record number included.
    Read count = read_number(ard, 0, SQL_DESC_COUNT);
    EXPECT_EQ(count.rc, SQL_SUCCESS);
    EXPECT_EQ(count.length, 2);
    EXPECT_EQ(count.value, 0);

    Read size = read_number(ard, 0, SQL_DESC_ARRAY_SIZE);
    EXPECT_EQ(size.length, 8);
    EXPECT_EQ(size.bytes_written, 8);
    EXPECT_EQ(size.value, 1);
    EXPECT_EQ(read_number(xd, 0, SQL_DESC_ALLOC_TYPE).value, SQL_DESC_ALLOC_USER);
    EXPECT_EQ(read_number(ird, 0, SQL_DESC_ALLOC_TYPE).value, SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(read_number(ipd, 0, SQL_DESC_ARRAY_SIZE).value, 0);

    // Arrays up to the driver's largest; a larger one is lowered to it, none at all refused.
    EXPECT_EQ(SQLSetDescField(ard, 1, SQL_DESC_ARRAY_SIZE, iv(5), 0), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 0, SQL_DESC_ARRAY_SIZE).value, 5);
    // 1 << 20, that is 1048576, exceeds the largest array the driver takes, so it is lowered to
    // 65536 with SQLSTATE 01S02.
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, iv(1 << 20), 0), SQL_SUCCESS_WITH_INFO);
    Diag d = first_diag(ard);
    EXPECT_EQ(d.state, "01S02");
    EXPECT_EQ(d.message, tagged("Attribute value changed by driver(client)"));
    EXPECT_EQ(read_number(ard, 0, SQL_DESC_ARRAY_SIZE).value, 65536);
    // A size of 0 is refused with HY024 and the stored 65536 stays.
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, iv(0), 0), SQL_ERROR);
    EXPECT_EQ(first_diag(ard).state, "HY024");
    EXPECT_EQ(read_number(ard, 0, SQL_DESC_ARRAY_SIZE).value, 65536);
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, iv(1), 0), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 0, SQL_DESC_ARRAY_SIZE).value, 1);
    // The IPD accepts an array size and returns SQL_SUCCESS, but keeps reporting 0.
    EXPECT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_ARRAY_SIZE, iv(5), 0), SQL_SUCCESS);
    EXPECT_EQ(read_number(ipd, 0, SQL_DESC_ARRAY_SIZE).value, 0);
    // Parameters come in sets: the APD and an explicit descriptor keep the size too, and
    // none of them takes 0.
    for (DescHandle* d : {apd, xd}) {
        EXPECT_EQ(SQLSetDescField(d, 0, SQL_DESC_ARRAY_SIZE, iv(5), 0), SQL_SUCCESS);
        EXPECT_EQ(read_number(d, 0, SQL_DESC_ARRAY_SIZE).value, 5);
        EXPECT_EQ(SQLSetDescField(d, 0, SQL_DESC_ARRAY_SIZE, iv(0), 0), SQL_ERROR);
        EXPECT_EQ(first_diag(d).state, "HY024");
        EXPECT_EQ(read_number(d, 0, SQL_DESC_ARRAY_SIZE).value, 5);
    }

    // The kinds that keep each pointer store it; the others take it and drop it.
    SQLULEN processed = 0;
    SQLUSMALLINT status[1];
    SQLLEN offset = 0;
    // The IRD keeps the rows-processed and status pointers; the ARD keeps the offset pointer and
    // bind type but drops rows-processed; the IPD drops both bind fields.
    EXPECT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ird, 0, SQL_DESC_ARRAY_STATUS_PTR, status, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_ROWS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ard, 0, SQL_DESC_BIND_TYPE, iv(24), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_BIND_TYPE, iv(24), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
    EXPECT_EQ(read_number(ird, 0, SQL_DESC_ROWS_PROCESSED_PTR).value, reinterpret_cast<intptr_t>(&processed));
    EXPECT_EQ(read_number(ird, 0, SQL_DESC_ARRAY_STATUS_PTR).value, reinterpret_cast<intptr_t>(status));
    EXPECT_EQ(read_number(ard, 0, SQL_DESC_ROWS_PROCESSED_PTR).value, 0);
    EXPECT_EQ(read_number(ard, 0, SQL_DESC_BIND_OFFSET_PTR).value, reinterpret_cast<intptr_t>(&offset));
    Read bind_type = read_number(ard, 0, SQL_DESC_BIND_TYPE);
    // The bind type is a 4-byte field, unlike the 8-byte pointers beside it.
    EXPECT_EQ(bind_type.length, 4);
    EXPECT_EQ(bind_type.value, 24);
    EXPECT_EQ(read_number(ipd, 0, SQL_DESC_BIND_TYPE).value, 0);
    EXPECT_EQ(read_number(ipd, 0, SQL_DESC_BIND_OFFSET_PTR).value, 0);
}

TEST_F(DescTest, CountRaisesWithNewRecordsAndLowersKeepingThem) {
    ASSERT_EQ(SQLSetDescField(apd, 1, SQL_DESC_CONCISE_TYPE, iv(SQL_C_DOUBLE), 0), SQL_SUCCESS);
    // A field write creates record 1 if needed but leaves the count at 0.
    EXPECT_EQ(apd->count, 0) << "setting a field does not raise the count";
    // Raising the count to 3 keeps record 1 as it was and creates records 2 and 3 with default
    // values.
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_COUNT, iv(3), 0), SQL_SUCCESS);
    EXPECT_EQ(apd->count, 3);
    EXPECT_EQ(read_number(apd, 1, SQL_DESC_CONCISE_TYPE).value, SQL_C_DOUBLE)
        << "in-use record kept its value";
    EXPECT_EQ(read_number(apd, 3, SQL_DESC_CONCISE_TYPE).value, SQL_C_DEFAULT)
        << "new record has the defaults";
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
    // After lowering the count to 1, record 2 is beyond the count and reads as SQL_NO_DATA.
    EXPECT_EQ(read_number(apd, 2, SQL_DESC_TYPE).rc, SQL_NO_DATA);
    // The record list still holds three nodes, which the next raise of the count reuses.
    ASSERT_NE(apd->first_record->next->next, nullptr) << "records beyond the count stay for reuse";

    // A negative count is refused with 07009 and the count stays 1.
    EXPECT_EQ(SQLSetDescField(apd, 0, SQL_DESC_COUNT, iv(-1), 0), SQL_ERROR);
    EXPECT_EQ(first_diag(apd).state, "07009");
    EXPECT_EQ(apd->count, 1);
    // A new IPD has count 0, so record 1 gives SQL_NO_DATA until the count is raised; the record
    // then reads SQL_PARAM_INPUT by default.
    EXPECT_EQ(read_number(ipd, 1, SQL_DESC_PARAMETER_TYPE).rc, SQL_NO_DATA);
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
    EXPECT_EQ(read_number(ipd, 1, SQL_DESC_PARAMETER_TYPE).value, SQL_PARAM_INPUT);
}

// A record set field by field takes every type that SQLBindParameter takes (SQL types on the
// IPD, C types on the APD).
TEST_F(DescTest, TypesAgreeWithTheBindingCalls) {
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
    for (SQLSMALLINT t :
         {SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_DECIMAL, SQL_BIT,
          SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER, SQL_BIGINT, SQL_REAL, SQL_FLOAT, SQL_DOUBLE}) {
        for (SQLSMALLINT field : {SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE}) {
            // None of these types is a date/time type, so whichever field is set, both
            // SQL_DESC_TYPE and SQL_DESC_CONCISE_TYPE read back the same code.
            ASSERT_EQ(SQLSetDescField(ipd, 1, field, iv(t), 0), SQL_SUCCESS) << t << " in field " << field;
            EXPECT_EQ(read_number(ipd, 1, SQL_DESC_TYPE).value, t);
            EXPECT_EQ(read_number(ipd, 1, SQL_DESC_CONCISE_TYPE).value, t);
        }
    }
    for (SQLSMALLINT t : {SQL_C_WCHAR, SQL_C_SBIGINT, SQL_C_UBIGINT, SQL_C_BIT}) {
        ASSERT_EQ(SQLSetDescField(apd, 1, SQL_DESC_CONCISE_TYPE, iv(t), 0), SQL_SUCCESS) << t;
        // Setting the concise type unbinds the APD record and drops the count to 0, so the count
        // is raised again before each read.
        ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);  // unbound: not counted
        EXPECT_EQ(read_number(apd, 1, SQL_DESC_TYPE).value, t);
    }
}

struct Refusal {
    const char* what;
    // Index into ARD, IPD and IRD, in that order, as chosen in the test loop.
    int which;  // 0 ARD, 1 IPD, 2 IRD
    bool set;
    SQLSMALLINT rec;
    SQLSMALLINT id;
    intptr_t value;
    SQLRETURN rc;
    // Empty state and message where no diagnostic is expected, as for SQL_NO_DATA.
    const char* state;
    const char* message;
};

const std::vector<Refusal> refusals = {
    {"get beyond the count", 0, false, 3, SQL_DESC_TYPE, 0, SQL_NO_DATA, "", ""},
    {"get bookmark record", 0, false, 0, SQL_DESC_TYPE, 0, SQL_ERROR, "HY000",
     "Record number is zero; Driver does not support bookmark records"},
    {"get negative record", 0, false, -1, SQL_DESC_TYPE, 0, SQL_ERROR, "07009", "Invalid descriptor index"},
    {"get unknown field", 0, false, 1, 9999, 0, SQL_ERROR, "HY091", "Invalid descriptor field identifier"},
    {"set bookmark record", 0, true, 0, SQL_DESC_PRECISION, 1, SQL_ERROR, "HY000",
     "Record number is zero; Driver does not support bookmark records"},
    {"set negative record", 1, true, -2, SQL_DESC_PRECISION, 1, SQL_ERROR, "07009",
     "Invalid descriptor index"},
    {"set on the IRD", 2, true, 1, SQL_DESC_NAME, 0, SQL_ERROR, "HY016",
     "Cannot modify an implementation row descriptor"},
    {"set the IRD's count", 2, true, 0, SQL_DESC_COUNT, 0, SQL_ERROR, "HY016",
     "Cannot modify an implementation row descriptor"},
    {"binary concise C type", 0, true, 1, SQL_DESC_CONCISE_TYPE, SQL_C_BINARY, SQL_ERROR, "HYC00",
     "Optional feature not implemented: unsupported C data type: -2"},
    {"datetime is no concise C type", 0, true, 1, SQL_DESC_CONCISE_TYPE, SQL_DATETIME, SQL_ERROR, "HYC00",
     "Optional feature not implemented: unsupported C data type: 9"},
    {"binary concise SQL type", 1, true, 1, SQL_DESC_CONCISE_TYPE, SQL_BINARY, SQL_ERROR, "HYC00",
     "Optional feature not implemented: unsupported SQL data type: -2"},
    {"binary verbose C type", 0, true, 1, SQL_DESC_TYPE, SQL_C_BINARY, SQL_ERROR, "HY021",
     "Inconsistent descriptor information: unsupported C data type: -2"},
    {"timestamp is no verbose C type", 0, true, 1, SQL_DESC_TYPE, SQL_C_TYPE_TIMESTAMP, SQL_ERROR, "HY021",
     "Inconsistent descriptor information: unsupported C data type: 93"},
    {"binary verbose SQL type", 1, true, 1, SQL_DESC_TYPE, SQL_LONGVARBINARY, SQL_ERROR, "HY021",
     "Inconsistent descriptor information: unsupported SQL data type: -4"},
    {"radix 8", 0, true, 1, SQL_DESC_NUM_PREC_RADIX, 8, SQL_ERROR, "HY021",
     "Inconsistent descriptor information: SQL_DESC_NUM_PREC_RADIX must be 0, 2, 10"},
    {"ipd radix 16", 1, true, 1, SQL_DESC_NUM_PREC_RADIX, 16, SQL_ERROR, "HY021",
     "Inconsistent descriptor information: SQL_DESC_NUM_PREC_RADIX must be 0, 2, 10"},
    {"naming through UNNAMED", 1, true, 1, SQL_DESC_UNNAMED, SQL_NAMED, SQL_ERROR, "HY091",
     "Invalid descriptor field identifier"},
};

TEST_F(DescTest, RefusalsCarryTheirStateAndDetail) {
    for (const Refusal& c : refusals) {
        SCOPED_TRACE(c.what);
        DescHandle* d = c.which == 0 ? ard : c.which == 1 ? ipd : ird;
        // Both counts are reset to 2 before each case so that record 3 lies beyond the count and
        // record 1 exists to compare.
        ASSERT_EQ(SQLSetDescField(ard, 0, SQL_DESC_COUNT, iv(2), 0), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, iv(2), 0), SQL_SUCCESS);
        // The type of record 1 is saved so the check at the end can show that a refused set leaves
        // it unchanged.
        SQLSMALLINT before_type = desc_record(d, 1, false)->type;
        char out[16];
        SQLRETURN rc = c.set ? SQLSetDescField(d, c.rec, c.id, iv(c.value), 0)
                             : SQLGetDescField(d, c.rec, c.id, out, sizeof out, nullptr);
        EXPECT_EQ(rc, c.rc);
        Diag diag = first_diag(d);
        EXPECT_EQ(diag.state, c.state);
        // tagged() adds the driver's message prefix; an empty expected message means no record
        // should exist.
        EXPECT_EQ(diag.message, *c.message ? tagged(c.message) : "");
        // A refusal posts exactly one record, while SQL_NO_DATA posts none.
        EXPECT_EQ(diag.count, *c.state ? 1 : 0);
        EXPECT_EQ(desc_record(d, 1, false)->type, before_type) << "a refused type leaves the record";
    }
}

TEST_F(DescTest, ConciseTypeAndTypeMoveTogether) {
    // A date/time concise type sets SQL_DESC_TYPE to SQL_DATETIME and the interval code to the
    // matching subcode.
    ASSERT_EQ(set1(ard, SQL_DESC_CONCISE_TYPE, SQL_C_TYPE_TIMESTAMP), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_TYPE).value, SQL_DATETIME);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE).value, SQL_CODE_TIMESTAMP);
    // A plain C type makes SQL_DESC_TYPE equal the concise type and clears the interval code to 0.
    ASSERT_EQ(set1(ard, SQL_DESC_CONCISE_TYPE, SQL_C_SHORT), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_TYPE).value, SQL_C_SHORT);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_DATETIME_INTERVAL_CODE).value, 0);

    // The verbose type derives the concise one from the interval code when it names a date/time.
    ASSERT_EQ(set1(ard, SQL_DESC_DATETIME_INTERVAL_CODE, SQL_CODE_TIME), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_CONCISE_TYPE).value, SQL_C_SHORT)
        << "the code alone couples nothing";
    // Setting SQL_DESC_TYPE to SQL_DATETIME derives the concise type from the interval code set
    // before, SQL_CODE_TIME, giving SQL_C_TYPE_TIME.
    ASSERT_EQ(set1(ard, SQL_DESC_TYPE, SQL_DATETIME), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_CONCISE_TYPE).value, SQL_C_TYPE_TIME);

    // The same coupling holds for SQL types on the IPD.
    ASSERT_EQ(set1(ipd, SQL_DESC_CONCISE_TYPE, SQL_TYPE_DATE), SQL_SUCCESS);
    EXPECT_EQ(read_number(ipd, 1, SQL_DESC_TYPE).value, SQL_DATETIME);
    EXPECT_EQ(read_number(ipd, 1, SQL_DESC_DATETIME_INTERVAL_CODE).value, SQL_CODE_DATE);
}

struct Consistency {
    int32_t kind;
    int16_t type, concise, code;
    // Text after the driver prefix in the diagnostic consistency_check posts.
    const char* message;  // null when consistent
};

TEST_F(DescTest, ConsistencyCheck) {
    const Consistency cases[] = {
        {DESC_APP, SQL_C_CHAR, SQL_C_CHAR, 0, nullptr},
        {DESC_APP, SQL_C_DEFAULT, SQL_C_DEFAULT, 0, nullptr},
        {DESC_APP, SQL_C_UTINYINT, SQL_C_UTINYINT, 0, nullptr},
        {DESC_APP, SQL_DATETIME, SQL_C_TYPE_DATE, SQL_CODE_DATE, nullptr},
        {DESC_APP, SQL_DATETIME, SQL_C_TYPE_TIMESTAMP, SQL_CODE_TIMESTAMP, nullptr},
        {DESC_APP, SQL_C_BINARY, SQL_C_BINARY, 0,
         "Inconsistent descriptor information: SQL_DESC_TYPE invalid [-2]"},
        {DESC_APP, SQL_DATETIME, SQL_C_DEFAULT, 0,
         "Inconsistent descriptor information: SQL_DESC_CONCISE_TYPE invalid [99]"},
        {DESC_APP, SQL_DATETIME, SQL_C_TYPE_TIME, SQL_CODE_DATE,
         "Inconsistent descriptor information: SQL_DESC_DATETIME_INTERVAL_CODE invalid [1]"},
        {DESC_APP, SQL_C_LONG, SQL_C_SHORT, 0, "Inconsistent descriptor information"},
        {DESC_APP, SQL_C_LONG, SQL_C_LONG, 2, "Inconsistent descriptor information"},
        {DESC_IPD, SQL_VARCHAR, SQL_VARCHAR, 0, nullptr},
        {DESC_IPD, SQL_DECIMAL, SQL_DECIMAL, 0, nullptr},
        {DESC_IPD, SQL_DATETIME, SQL_TYPE_TIME, SQL_CODE_TIME, nullptr},
        {DESC_IPD, SQL_INTEGER, SQL_INTEGER, 0, nullptr},
        {DESC_IPD, SQL_BINARY, SQL_BINARY, 0,
         "Inconsistent descriptor information: SQL_DESC_TYPE invalid [-2]"},
        {DESC_IRD, SQL_CHAR, SQL_CHAR, 0, "General error: consistency_check, unknown desc type [3]"},
    };
    // A zeroed record on the stack; only the three type fields change between cases, so
    // consistency_check looks at nothing else.
    DescRecord rec{};
    for (const Consistency& c : cases) {
        SCOPED_TRACE(testing::Message() << c.kind << " " << c.type << " " << c.concise << " " << c.code);
        DescHandle* d = c.kind == DESC_APP ? ard : c.kind == DESC_IPD ? ipd : ird;
        // Diagnostics are cleared each case so first_diag shows only what this check posted.
        diag_clear(&d->diagnostics);
        rec.type = c.type;
        rec.concise_type = c.concise;
        rec.datetime_interval_code = c.code;
        // consistency_check returns 1 for a consistent record and 0 otherwise, posting its message
        // on the descriptor.
        EXPECT_EQ(consistency_check(d, &rec), c.message ? 0 : 1);
        EXPECT_EQ(first_diag(d).message, c.message ? tagged(c.message) : "");
    }
}

TEST_F(DescTest, DataPtrBindsRaisesTheCountAndUnbindingLowersIt) {
    char b1[8], b3[8];
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, b1, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 3, SQL_DESC_DATA_PTR, b3, 0), SQL_SUCCESS);
    // The count is the highest bound record: binding record 3 raises it to 3 although record 2 is
    // unbound.
    EXPECT_EQ(ard->count, 3);
    // Describing the bound record anew drops its binding, and the count follows.
    ASSERT_EQ(SQLSetDescField(ard, 3, SQL_DESC_PRECISION, iv(5), 0), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 1);
    EXPECT_EQ(desc_record(ard, 3, false)->data_ptr, nullptr);
    EXPECT_EQ(desc_record(ard, 3, false)->precision, 5);
    // The deferred pointers rebind in place.
    SQLLEN ind;
    // Setting the indicator pointer leaves record 1 bound, so its data pointer still reads b1.
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_INDICATOR_PTR, &ind, 0), SQL_SUCCESS);
    EXPECT_EQ(read_number(ard, 1, SQL_DESC_DATA_PTR).value, reinterpret_cast<intptr_t>(b1));
    // Clearing the data pointer unbinds record 1; no bound record remains and the count falls to
    // 0.
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 0);

    // An inconsistent record keeps the pointer but does not count as bound.
    ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_TYPE, iv(SQL_DATETIME), 0), SQL_SUCCESS);
    // SQL_DATETIME with the default concise type fails the consistency check run when the data
    // pointer is set; the pointer is stored anyway, but the record does not count as bound.
    EXPECT_EQ(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, b1, 0), SQL_ERROR);
    EXPECT_EQ(first_diag(ard).message,
              tagged("Inconsistent descriptor information: SQL_DESC_CONCISE_TYPE invalid [99]"));
    EXPECT_EQ(ard->count, 0);
    EXPECT_EQ(desc_record(ard, 2, false)->data_ptr, b1);
}

TEST_F(DescTest, DescribingAParameterKeepsTheIpdCount) {
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, iv(2), 0), SQL_SUCCESS);
    // On the IPD, describing a record neither unbinds it nor lowers the count, which stays 2.
    ASSERT_EQ(SQLSetDescField(ipd, 2, SQL_DESC_CONCISE_TYPE, iv(SQL_NUMERIC), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ipd, 2, SQL_DESC_PRECISION, iv(12), 0), SQL_SUCCESS);
    EXPECT_EQ(ipd->count, 2);
    EXPECT_EQ(read_number(ipd, 2, SQL_DESC_PRECISION).value, 12);
}

TEST_F(DescTest, IpdNames) {
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
    const std::string forty(40, 'n');
    // SQL_NTS measures the 40 characters, which are cut to 32 with 22001; giving a name also sets
    // SQL_DESC_UNNAMED to SQL_NAMED.
    EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_NAME, const_cast<char*>(forty.c_str()), SQL_NTS),
              SQL_SUCCESS_WITH_INFO);
    Diag d = first_diag(ipd);
    EXPECT_EQ(d.state, "22001");
    EXPECT_EQ(d.message, tagged("String data, right truncated"));
    EXPECT_EQ(read_text(ipd, 1, SQL_DESC_NAME), forty.substr(0, 32));
    EXPECT_EQ(read_number(ipd, 1, SQL_DESC_UNNAMED).value, SQL_NAMED);

    char name[] = "PRICE_AND_MORE";
    // An explicit length of 5 takes only the first five characters, with no terminator needed in
    // the source.
    EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_NAME, name, 5), SQL_SUCCESS);
    EXPECT_EQ(read_text(ipd, 1, SQL_DESC_NAME), "PRICE");
    // Exactly 32 characters fit, so nothing is cut and no warning is posted.
    EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_NAME, const_cast<char*>(forty.c_str()), 32), SQL_SUCCESS);

    // A negative length other than SQL_NTS is refused with HY090.
    EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_NAME, name, -7), SQL_ERROR);
    EXPECT_EQ(first_diag(ipd).state, "HY090");

    // A null name clears the stored name and marks the record SQL_UNNAMED again.
    EXPECT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_NAME, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(read_text(ipd, 1, SQL_DESC_NAME), "");
    EXPECT_EQ(read_number(ipd, 1, SQL_DESC_UNNAMED).value, SQL_UNNAMED);
}

TEST_F(DescTest, TextFieldsFollowTheBufferRule) {
    const char* full = "CUSTOMER_NAME";
    const SQLINTEGER n = SQLINTEGER(std::strlen(full));
    describe_column(1, full, SQL_CHAR, 40, SQL_NULLABLE);
    for (SQLINTEGER buflen = 0; buflen <= n + 2; ++buflen) {
        SCOPED_TRACE(buflen);
        unsigned char raw[64];
        std::memset(raw, GUARD, sizeof raw);
        // The buffer starts 8 bytes into the guarded area so a write before its start would also
        // be caught.
        unsigned char* buf = raw + 8;
        SQLINTEGER length = -1;
        diag_clear(&ird->diagnostics);
        SQLRETURN rc = SQLGetDescField(ird, 1, SQL_DESC_NAME, buf, buflen, &length);
        // The full length, 13, is reported whatever the buffer size.
        EXPECT_EQ(length, n);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(raw[i], GUARD);
        for (size_t i = 8 + size_t(buflen); i < sizeof raw; ++i)
            EXPECT_EQ(raw[i], GUARD) << "past the buffer at " << i;
        // A buffer larger than 13 holds the name and its terminator; with buflen 13 only 12
        // characters and the terminator fit, so the call gives SQL_SUCCESS_WITH_INFO with 01004.
        if (buflen > n) {
            EXPECT_EQ(rc, SQL_SUCCESS);
            EXPECT_STREQ(reinterpret_cast<char*>(buf), full);
        } else {
            EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
            EXPECT_EQ(first_diag(ird).state, "01004");
            if (buflen > 0) {
                EXPECT_EQ(std::string(reinterpret_cast<char*>(buf)), std::string(full, buflen - 1));
            }
        }
    }
    // No buffer: the length alone, and nothing to cut.
    SQLINTEGER length = -1;
    // With no buffer, the call only reports the length and returns SQL_SUCCESS without 01004.
    EXPECT_EQ(SQLGetDescField(ird, 1, SQL_DESC_NAME, nullptr, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(length, n);
}
}  // namespace
