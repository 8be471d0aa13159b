// SQLGetDescRec, SQLSetDescRec, SQLCopyDesc, and the collection buffers across type changes.
#include <cstring>

#include "fixture.h"

namespace {
// Holds every output of one SQLGetDescRec call. Each numeric output starts at -1, so a test can
// tell a field the driver left unwritten, such as nullable on an application record, from a
// written zero.
struct RecOut {
    SQLRETURN rc;
    std::string name;
    SQLSMALLINT name_length = -1, type = -1, subtype = -1, precision = -1, scale = -1, nullable = -1;
    SQLLEN length = -1;
};

// Fills the name buffer with 'x' bytes before the call, so leftover bytes are easy to spot. The
// name is read as a string only on success with a positive buflen, since otherwise no terminator
// is promised. The default 64 matches the local array, so larger buflen values are not safe.
RecOut get_rec(SQLHDESC h, SQLSMALLINT n, SQLSMALLINT buflen = 64) {
    RecOut o;
    char name[64];
    std::memset(name, 'x', sizeof name);
    o.rc = SQLGetDescRec(h, n, reinterpret_cast<SQLCHAR*>(name), buflen, &o.name_length, &o.type, &o.subtype,
                         &o.length, &o.precision, &o.scale, &o.nullable);
    if (buflen > 0 && (o.rc == SQL_SUCCESS || o.rc == SQL_SUCCESS_WITH_INFO)) o.name = name;
    return o;
}

TEST_F(DescTest, GetDescRecReadsTheMainFields) {
    char buf[8];
    // Binds an application record with no name. The name comes back empty with length 0, while
    // type and length echo the call.
    ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_C_LONG, 0, 4, 0, 0, buf, nullptr, nullptr), SQL_SUCCESS);
    RecOut app = get_rec(ard, 1);
    EXPECT_EQ(app.rc, SQL_SUCCESS);
    EXPECT_EQ(app.name, "");
    EXPECT_EQ(app.name_length, 0);
    EXPECT_EQ(app.type, SQL_C_LONG);
    EXPECT_EQ(app.length, 4);
    EXPECT_EQ(app.nullable, -1) << "an application record has no nullability to report";

    // describe_column does not set precision, so it is written straight onto the returned IRD
    // record. describe_column also raises the IRD count to 1.
    describe_column(1, "PRICE", SQL_NUMERIC, 17, SQL_NULLABLE)->precision = 15;
    RecOut col = get_rec(ird, 1);
    EXPECT_EQ(col.rc, SQL_SUCCESS);
    EXPECT_EQ(col.name, "PRICE");
    EXPECT_EQ(col.name_length, 5);
    EXPECT_EQ(col.type, SQL_NUMERIC);
    EXPECT_EQ(col.length, 17);
    EXPECT_EQ(col.precision, 15);
    EXPECT_EQ(col.nullable, SQL_NULLABLE);

    // The name follows the buffer rule, a cut name is a warning.
    RecOut cut = get_rec(ird, 1, 5);
    // A buflen of 5 leaves room for four characters plus the terminator. "PRICE" comes back as
    // "PRIC", name_length still reports the full 5, and the warning posts state 01004.
    EXPECT_EQ(cut.rc, SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(cut.name, "PRIC");
    EXPECT_EQ(cut.name_length, 5);
    EXPECT_EQ(first_diag(ird).state, "01004");

    // Record 2 is past the IRD count of 1, which gives SQL_NO_DATA with no diagnostic record.
    // Record 0, the bookmark, and negative records are errors, each with its own message.
    EXPECT_EQ(get_rec(ird, 2).rc, SQL_NO_DATA);
    EXPECT_EQ(first_diag(ird).count, 0);
    EXPECT_EQ(get_rec(ird, 0).rc, SQL_ERROR);
    EXPECT_EQ(first_diag(ird).message, tagged("Invalid descriptor index: Bookmarks are not supported"));
    EXPECT_EQ(get_rec(ird, -1).rc, SQL_ERROR);
    EXPECT_EQ(first_diag(ird).message, tagged("Invalid descriptor index"));
}

TEST_F(DescTest, SetDescRecBindsAndDescribes) {
    char date[6];
    SQLLEN len = 0, ind = 0;
    // SQL_DATETIME with subcode SQL_CODE_DATE on an application descriptor becomes concise type
    // SQL_C_TYPE_DATE. The verbose type stays SQL_DATETIME, and all three pointers are stored as
    // given.
    ASSERT_EQ(SQLSetDescRec(ard, 1, SQL_DATETIME, SQL_CODE_DATE, 6, 0, 0, date, &len, &ind), SQL_SUCCESS);
    DescRecord* r = desc_record(ard, 1, false);
    EXPECT_EQ(r->concise_type, SQL_C_TYPE_DATE);
    EXPECT_EQ(r->type, SQL_DATETIME);
    EXPECT_EQ(r->data_ptr, date);
    EXPECT_EQ(r->octet_length_ptr, &len);
    EXPECT_EQ(r->indicator_ptr, &ind);
    EXPECT_EQ(ard->count, 1);

    char other[8];
    // Binding record 3 lifts the count to 3 even though record 2 was never bound.
    ASSERT_EQ(SQLSetDescRec(ard, 3, SQL_C_CHAR, 0, 8, 0, 0, other, nullptr, nullptr), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 3);
    // Unbinding the highest bound record falls back to the next bound one.
    ASSERT_EQ(SQLSetDescRec(ard, 3, SQL_C_CHAR, 0, 8, 0, 0, nullptr, nullptr, nullptr), SQL_SUCCESS);
    // The count drops to 1, not 2, because record 2 has no data pointer either.
    EXPECT_EQ(ard->count, 1);

    // The IPD takes the type, length, precision and scale and keeps no pointers.
    ASSERT_EQ(SQLSetDescRec(ipd, 2, SQL_NUMERIC, 0, 12, 10, 2, date, &len, &ind), SQL_SUCCESS);
    // The IPD count grows to the record number set, here 2.
    EXPECT_EQ(ipd->count, 2);
    RecOut p = get_rec(ipd, 2);
    EXPECT_EQ(p.type, SQL_NUMERIC);
    EXPECT_EQ(p.length, 12);
    EXPECT_EQ(p.precision, 10);
    EXPECT_EQ(p.scale, 2);
    // The IPD drops the data pointer it was given, although the type fields were kept.
    EXPECT_EQ(desc_record(ipd, 2, false)->data_ptr, nullptr);
}

// Each refused call must return SQL_ERROR and leave exactly one diagnostic record on the
// descriptor it targeted.
TEST_F(DescTest, SetDescRecRefusals) {
    char buf[4];
    struct Case {
        const char* what;
        DescHandle* d;
        SQLSMALLINT rec, type, subtype;
        const char* state;
        const char* message;
    };
    const Case cases[] = {
        {"binary C type", ard, 1, SQL_C_BINARY, 0, "HY021",
         "Inconsistent descriptor information: unsupported C data type: -2"},
        {"binary on the IPD", ipd, 1, SQL_BINARY, 0, "HY021",
         "Inconsistent descriptor information: unsupported SQL data type: -2"},
        {"bookmark record", ard, 0, SQL_C_CHAR, 0, "07009",
         "Invalid descriptor index: Bookmarks not supported"},
        {"negative record", ard, -1, SQL_C_CHAR, 0, "07009", "Invalid descriptor index"},
        {"the IRD", ird, 1, SQL_C_CHAR, 0, "HY016", "Cannot modify an implementation row descriptor"},
        {"date/time type with an interval code", ard, 1, SQL_DATETIME, 7, "HY021",
         "Inconsistent descriptor information: SQL_DESC_CONCISE_TYPE invalid [99]"},
    };
    // SCOPED_TRACE tags any failing expectation with the case's label, so a failure in the loop
    // names its row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SQLSetDescRec(c.d, c.rec, c.type, c.subtype, 4, 0, 0, buf, nullptr, nullptr), SQL_ERROR);
        Diag d = first_diag(c.d);
        EXPECT_EQ(d.state, c.state);
        EXPECT_EQ(d.message, tagged(c.message));
        EXPECT_EQ(d.count, 1);
    }
    // The refused call on the IRD leaves its count at 0.
    EXPECT_EQ(ird->count, 0);
}

// The copy tests describe two result columns and bind three application columns.
class CopyTest : public DescTest {
  protected:
    // Buffers, lengths and indicators are members, so their addresses stay valid for the whole
    // test and can be compared after copies.
    char b1[8], b2[8], b3[8];
    SQLLEN l1, l2, l3, i1, i2, i3;

    // Binds records 1 to 3 as CHAR(8), SLONG(4) and a 16-byte timestamp, each with its own length
    // and indicator pointer, so the count becomes 3.
    void bind_three(DescHandle* d) {
        ASSERT_EQ(SQLSetDescRec(d, 1, SQL_C_CHAR, 0, 8, 0, 0, b1, &l1, &i1), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescRec(d, 2, SQL_C_SLONG, 0, 4, 0, 0, b2, &l2, &i2), SQL_SUCCESS);
        ASSERT_EQ(SQLSetDescRec(d, 3, SQL_DATETIME, SQL_CODE_TIMESTAMP, 16, 0, 0, b3, &l3, &i3), SQL_SUCCESS);
    }
};

TEST_F(CopyTest, IrdOntoIpdDescribesTheParameters) {
    // Column 1 gets the attribute fields a full copy has to carry: precision, scale, sign, fixed
    // scale and type names.
    DescRecord* c1 = describe_column(1, "ORDER_ID", SQL_NUMERIC, 12, SQL_NO_NULLS);
    c1->precision = 10;
    c1->scale = 0;
    c1->case_sensitive = SQL_FALSE;
    c1->unsigned_ = SQL_TRUE;
    c1->fixed_prec_scale = SQL_TRUE;
    c1->type_name = c1->local_type_name = "NUMERIC";
    describe_column(2, "NOTE", SQL_CHAR, 30, SQL_NULLABLE)->length = 30;
    // Before the copy, the IPD has one record marked SQL_PARAM_OUTPUT. This shows which fields the
    // copy leaves alone on an existing record.
    ASSERT_EQ(SQLSetDescField(ipd, 0, SQL_DESC_COUNT, iv(1), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ipd, 1, SQL_DESC_PARAMETER_TYPE, iv(SQL_PARAM_OUTPUT), 0), SQL_SUCCESS);

    // The copy grows the IPD to the IRD's count of 2. Record 2 is created fresh, so its parameter
    // type is the default.
    ASSERT_EQ(SQLCopyDesc(ird, ipd), SQL_SUCCESS);
    EXPECT_EQ(ipd->count, 2);
    RecOut p1 = get_rec(ipd, 1);
    EXPECT_EQ(p1.name, "ORDER_ID");
    EXPECT_EQ(p1.type, SQL_NUMERIC);
    EXPECT_EQ(p1.length, 12);
    EXPECT_EQ(p1.precision, 10);
    EXPECT_EQ(p1.nullable, SQL_NO_NULLS);
    DescRecord* r1 = desc_record(ipd, 1, false);
    EXPECT_EQ(r1->unsigned_, SQL_TRUE);
    EXPECT_EQ(r1->fixed_prec_scale, SQL_TRUE);
    EXPECT_STREQ(r1->type_name, "NUMERIC");
    EXPECT_EQ(r1->parameter_type, SQL_PARAM_OUTPUT) << "not copied";
    RecOut p2 = get_rec(ipd, 2);
    EXPECT_EQ(p2.name, "NOTE");
    EXPECT_EQ(p2.nullable, SQL_NULLABLE);
    EXPECT_EQ(desc_record(ipd, 2, false)->length, 30u);
    EXPECT_EQ(desc_record(ipd, 2, false)->parameter_type, SQL_PARAM_INPUT)
        << "a new record starts from defaults";

    // The IRD cannot be a copy target. The error is posted on the IRD itself, and its column name
    // stays intact.
    EXPECT_EQ(SQLCopyDesc(ipd, ird), SQL_ERROR);
    EXPECT_EQ(first_diag(ird).message, tagged("Cannot modify an implementation row descriptor"));
    EXPECT_STREQ(desc_record(ird, 1, false)->name, "ORDER_ID");
}

TEST_F(CopyTest, BindingsTravelBetweenImplicitAndExplicitDescriptors) {
    bind_three(ard);
    // The copy carries every binding pointer and type field. Header alloc_type is not taken from
    // the source.
    ASSERT_EQ(SQLCopyDesc(ard, xd), SQL_SUCCESS);
    EXPECT_EQ(xd->count, 3);
    EXPECT_EQ(xd->alloc_type, SQL_DESC_ALLOC_USER) << "the target keeps its allocation type";
    const void* data[] = {b1, b2, b3};
    const SQLLEN* lengths[] = {&l1, &l2, &l3};
    const SQLLEN* indicators[] = {&i1, &i2, &i3};
    for (int i = 1; i <= 3; ++i) {
        DescRecord* from = desc_record(ard, i, false);
        DescRecord* to = desc_record(xd, i, false);
        EXPECT_EQ(to->data_ptr, data[i - 1]);
        EXPECT_EQ(to->octet_length_ptr, lengths[i - 1]);
        EXPECT_EQ(to->indicator_ptr, indicators[i - 1]);
        EXPECT_EQ(to->concise_type, from->concise_type);
        EXPECT_EQ(to->datetime_interval_code, from->datetime_interval_code);
        EXPECT_EQ(to->octet_length, from->octet_length);
    }

    // And back onto a fresh statement's implicit row descriptor.
    SQLHANDLE stmt2;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt2), SQL_SUCCESS);
    // The second statement's implicit ARD receives the explicit descriptor's bindings. It keeps
    // SQL_DESC_ALLOC_AUTO, and the timestamp record keeps its concise type.
    DescHandle* ard2 = static_cast<StmtHandle*>(stmt2)->implicit_ard;
    ASSERT_EQ(SQLCopyDesc(xd, ard2), SQL_SUCCESS);
    EXPECT_EQ(ard2->count, 3);
    EXPECT_EQ(desc_record(ard2, 3, false)->concise_type, SQL_C_TYPE_TIMESTAMP);
    EXPECT_EQ(desc_record(ard2, 3, false)->data_ptr, b3);
    EXPECT_EQ(ard2->alloc_type, SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt2), SQL_SUCCESS);

    // A descriptor copied onto itself stays as it was.
    ASSERT_EQ(SQLCopyDesc(xd, xd), SQL_SUCCESS);
    // A self-copy must not clear or free records while reading them.
    EXPECT_EQ(desc_record(xd, 2, false)->data_ptr, b2);
    EXPECT_EQ(xd->count, 3);

    // A null source handle yields SQL_INVALID_HANDLE, with no diagnostic to read.
    EXPECT_EQ(SQLCopyDesc(nullptr, xd), SQL_INVALID_HANDLE);
}

TEST_F(CopyTest, CopyChecksEachBoundRecordAndStopsAtTheFirstInconsistentOne) {
    bind_three(apd);
    // An interval code on a non-datetime SLONG record makes record 2 inconsistent when checked
    // during the copy.
    desc_record(apd, 2, false)->datetime_interval_code = 3;  // as if set alone, uncoupled
    // The target gets count 3 and a marker precision of 42 on record 3. This shows how far the
    // copy got before it failed.
    ASSERT_EQ(SQLSetDescField(xd, 0, SQL_DESC_COUNT, iv(3), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(xd, 3, SQL_DESC_PRECISION, iv(42), 0), SQL_SUCCESS);
    EXPECT_EQ(SQLCopyDesc(apd, xd), SQL_ERROR);
    EXPECT_EQ(first_diag(xd).message, tagged("Inconsistent descriptor information"));
    // Record 2 already carries b2 on the target, yet record 3 keeps its marker, so the copy ends
    // at the failing record.
    EXPECT_EQ(xd->count, 3);
    EXPECT_EQ(desc_record(xd, 2, false)->data_ptr, b2);
    EXPECT_EQ(desc_record(xd, 3, false)->precision, 42) << "records after the failing one are not copied";
}

TEST_F(CopyTest, HeaderFieldsAreCopied) {
    SQLULEN processed;
    apd->array_size = 10;  // as a parameter-set size stores it
    apd->rows_processed_ptr = &processed;
    apd->bind_type = 32;
    ASSERT_EQ(SQLCopyDesc(apd, ard), SQL_SUCCESS);
    SQLULEN size = 0;
    // Reading through SQLGetDescField shows the copied array size as the API returns it, not only
    // the stored field.
    ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(ard->rows_processed_ptr, &processed);
    EXPECT_EQ(ard->bind_type, 32);
}

TEST_F(CopyTest, AnUndescribedIrdCopiesAsEmpty) {
    bind_three(ard);
    // The IRD was never described (no records, count 0). Copying it sets the ARD count and array
    // size to 0 but frees no records.
    ASSERT_EQ(SQLCopyDesc(ird, ard), SQL_SUCCESS);
    EXPECT_EQ(ard->count, 0);
    EXPECT_EQ(ard->array_size, 0u);
    EXPECT_EQ(ird->first_record, nullptr) << "the source is not touched";
    EXPECT_EQ(desc_record(ard, 1, false)->data_ptr, b1) << "records beyond the count keep their memory";
}

// Collection buffers: sized for one C type, owned by one record.
TEST_F(CopyTest, CollectionBufferGoesWhenTheTypeChanges) {
    // Each record gets a collection buffer of its own octet length: 8, 4 and 16 bytes.
    bind_three(apd);
    DescRecord* r1 = desc_record(apd, 1, false);
    DescRecord* r2 = desc_record(apd, 2, false);
    DescRecord* r3 = desc_record(apd, 3, false);
    give_deferred_buffer(r1, 8);
    give_deferred_buffer(r2, 4);
    give_deferred_buffer(r3, 16);
    // Record 3 beyond the count: no unbinding happens on the way to the type change.
    ASSERT_EQ(SQLSetDescField(apd, 0, SQL_DESC_COUNT, iv(2), 0), SQL_SUCCESS);

    // Setting the type the record already has leaves the buffer in place.
    ASSERT_EQ(SQLSetDescField(apd, 3, SQL_DESC_CONCISE_TYPE, iv(SQL_C_TYPE_TIMESTAMP), 0), SQL_SUCCESS);
    EXPECT_NE(r3->deferred_buffer, nullptr) << "same type: the buffer is still good";
    // A different concise type frees the buffer and zeroes its capacity.
    ASSERT_EQ(SQLSetDescField(apd, 3, SQL_DESC_CONCISE_TYPE, iv(SQL_C_SHORT), 0), SQL_SUCCESS);
    EXPECT_EQ(r3->deferred_buffer, nullptr);
    EXPECT_EQ(r3->deferred_capacity, 0);
    give_deferred_buffer(r3, 2);
    // Changing the verbose SQL_DESC_TYPE drops the buffer just as the concise type does.
    ASSERT_EQ(SQLSetDescField(apd, 3, SQL_DESC_TYPE, iv(SQL_C_DOUBLE), 0), SQL_SUCCESS);
    EXPECT_EQ(r3->deferred_buffer, nullptr);

    // SQLSetDescRec: same type and a binding keeps it, another type drops it.
    ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_CHAR, 0, 8, 0, 0, b1, &l1, &i1), SQL_SUCCESS);
    // Rebinding with the same C type keeps record 1's buffer.
    EXPECT_NE(r1->deferred_buffer, nullptr);
    // A new C type drops the buffer, even with identical pointers.
    ASSERT_EQ(SQLSetDescRec(apd, 1, SQL_C_DOUBLE, 0, 8, 0, 0, b1, &l1, &i1), SQL_SUCCESS);
    EXPECT_EQ(r1->deferred_buffer, nullptr);

    // SQLCopyDesc: the source's buffer is never shared; the target's goes with its old type.
    ASSERT_EQ(SQLSetDescRec(xd, 2, SQL_C_CHAR, 0, 8, 0, 0, b3, nullptr, nullptr), SQL_SUCCESS);
    // Target record 2 starts as CHAR with its own 8-byte buffer. The copy turns it into SLONG.
    DescRecord* x2 = desc_record(xd, 2, false);
    give_deferred_buffer(x2, 8);
    ASSERT_EQ(SQLCopyDesc(apd, xd), SQL_SUCCESS);
    EXPECT_EQ(x2->concise_type, SQL_C_SLONG);
    // The target's CHAR-sized buffer is freed with the type change. The source's buffer is not
    // handed over, so record 1 on the target has none.
    EXPECT_EQ(x2->deferred_buffer, nullptr);
    EXPECT_EQ(x2->deferred_capacity, 0);
    EXPECT_NE(r2->deferred_buffer, nullptr);
    EXPECT_EQ(desc_record(xd, 1, false)->deferred_buffer, nullptr);
    // Freeing both descriptors frees each buffer once (the fixture checks the heap is empty).
}

TEST_F(CopyTest, CopyingAnAppOntoAnotherKeepsTheTargetsOwnBufferWhenTheTypeStays) {
    bind_three(apd);
    bind_three(xd);
    give_deferred_buffer(desc_record(apd, 1, false), 8);
    give_deferred_buffer(desc_record(xd, 1, false), 8);
    char* own = desc_record(xd, 1, false)->deferred_buffer;
    ASSERT_EQ(SQLCopyDesc(apd, xd), SQL_SUCCESS);
    // With the same type on both sides, the target keeps its own buffer. The address stays
    // distinct from the source's, so each record frees only its own.
    EXPECT_EQ(desc_record(xd, 1, false)->deferred_buffer, own);
    EXPECT_NE(own, desc_record(apd, 1, false)->deferred_buffer);
}
}  // namespace
