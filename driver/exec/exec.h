// Statement execution: SQL text storage, scanning and rewriting, parameter literals and
// cursor names. The execution routines build on these; the exports live beside them.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/handles.h"
#include "core/lock.h"
#include "desc/desc.h"
#include "protocol/protocol.h"

// Output of a rewrite pass: a bounded text being built (in the connection's exchange area
// at execution, which grows up to EXCHANGE_LIMIT when area_of is set). Appends never write
// past capacity; the first one that cannot grow it sets overflow instead.
struct TextBuilder {
    char* data;
    int32_t capacity;
    int32_t length;
    bool overflow;
    ConnHandle* area_of = nullptr;
};

// Statement kinds, from the first token of the text.
enum StatementKind : int32_t {
    KIND_OTHER = 0,
    KIND_UPDATE = 1,
    KIND_DELETE = 2,
    KIND_CREATE = 3,
    KIND_ALTER = 4,
    KIND_DROP = 5,
};

// Stores a statement's SQL text (length already resolved from SQL_NTS): trailing white
// space dropped, the buffer grown in 512-byte steps with 256 bytes of headroom, '' inside
// literals normalised to \'. 0, or -1 with HY001 / 42000 "no closing apostrophe" on the
// statement's diagnostics (after 42000 the text stays stored).
int store_sql_text(StmtHandle* stmt, const char* text, int32_t length);

// First token of text[0, length): 1 with its start and length, else 0 (length 0).
// White space inside an apostrophe literal does not end a token.
int next_token(const char* text, int32_t length, int32_t* start, int32_t* token_length);

// First occurrence of keyword outside apostrophe literals, matched case-insensitively,
// starting a word and followed by white space or the end: 1 with its position, else 0 with
// the position set to length.
int find_keyword(const char* keyword, int32_t keyword_length, const char* text, int32_t length,
                 int32_t* position);

// The statement kind of a (rewritten) text.
StatementKind classify_statement(const char* text, int32_t length);

// What a positioned UPDATE or DELETE becomes.
struct PositionedCommand {
    StmtHandle* target;   // the statement holding the named cursor; its server id addresses it
    const char* command;  // "PSUPDATE" or "PSDELETE"
    int32_t text_length;  // bytes of the text to send (the UPDATE up to its WHERE); 0 for PSDELETE
};

// Recognises "... WHERE CURRENT OF cursor" in an UPDATE or DELETE of kind `kind`, looking the
// cursor up among the other statements of stmt's connection (under its lock).
// 1 with *out filled, 0 for an ordinary statement, -1 with a 42000 record in diag.
// The target must hold an open server result (STMT_OPEN_RESULT).
int recognise_positioned(StmtHandle* stmt, DiagArea* diag, const char* text, int32_t length,
                         StatementKind kind, PositionedCommand* out);

// The execution-time pass: removes escape-clause brackets (unless SQL_ATTR_NOSCAN is on)
// and, with substitute_markers, replaces each "?" by its parameter's literal. On return
// *text / *length designate the text to send: unchanged when nothing was rewritten, else
// the connection's exchange area (so the input must not lie there). Caller holds the
// connection's lock.
// Markers and braces inside apostrophe literals, comments and double-quoted names are
// left alone. 0 or -1 with a record in diag (54000 when the result would pass EXCHANGE_LIMIT).
int rewrite_sql_text(StmtHandle* stmt, DiagArea* diag, const char** text, int32_t* length,
                     bool substitute_markers);

// A marker's parameter looked up once for the sets of an array: its APD record (the set view's,
// whose pointers move with the set), its IPD record, the C type it is read as and the rows of
// the type tables its C and SQL types take.
struct ResolvedParameter {
    const DescRecord* apd;
    const DescRecord* ipd;
    int16_t c_type;
    int16_t c_rule;
    int16_t sql_rule;
};

// The statement's text cut where rewrite_sql_text changes it, worked out once for the many
// sets of a parameter array: input bytes from..from+length, or the literal of marker `marker`.
struct TextPiece {
    int32_t from;
    int32_t length;
    int32_t marker;  // 0: a piece of the input
};
struct TextPlan {
    ResolvedParameter* parameters;  // driver heap, by marker number - 1 (apd null: not resolved)
    int32_t markers;
    TextPiece* pieces;  // in the same block, after the parameters
    int32_t count;
    bool rewritten;   // false: the text goes as it is stored
    bool kind_fixed;  // the first token lies before the first marker: every set's kind is `kind`
    StatementKind kind;
};
// Cuts the statement's stored text for rewrite_sql_text with substitute_markers. 0, or -1 when
// there is no plan (out of memory, or a text the rewrite refuses): each set is then rewritten
// from the text. Records nothing.
int text_plan_open(StmtHandle* stmt, TextPlan* plan);
// Resolves the markers' parameters against the current APD (the set view), once for the sets.
void text_plan_resolve(StmtHandle* stmt, TextPlan* plan);
// rewrite_sql_text of the stored text (*text, *length) by the plan: the same output and records.
int text_plan_rewrite(StmtHandle* stmt, const TextPlan& plan, DiagArea* diag, const char** text,
                      int32_t* length);
void text_plan_close(TextPlan* plan);

// The C type SQL_C_DEFAULT stands for in a parameter bound as sql_type: the type's own one
// (SQL_C_SLONG for SQL_INTEGER, SQL_C_WCHAR for SQL_WVARCHAR ...); SQL_C_CHAR for the exact
// numbers and any type without a rule.
int parameter_default_c_type(int sql_type);

// Appends the literal of parameter `number` (1-based), made from the current APD and IPD
// records, to out. Allocates nothing. 0 or -1 with a record in diag.
int parameter_value_text(StmtHandle* stmt, DiagArea* diag, int32_t number, TextBuilder* out);

// Looks parameter `number` up in the current APD and the IPD as parameter_value_text does;
// false (nothing recorded) where parameter_value_text would refuse it.
bool parameter_resolve(const StmtHandle* stmt, int32_t number, ResolvedParameter* out);
// parameter_value_text of a resolved parameter, while its records stay those it was resolved from.
int parameter_resolved_text(StmtHandle* stmt, DiagArea* diag, const ResolvedParameter& parameter,
                            TextBuilder* out);

// Bytes one value of a parameter takes in a column-wise bound array: its C type's size, or
// the buffer length for character data (and for a C type without a rule).
SQLLEN parameter_element_size(const DescRecord* apd_record, const DescRecord* ipd_record);

// One set of a parameter array seen as the only one: copies of the current APD's records whose
// pointers address that set, the bind offset applied. While a set runs, the statement's
// current APD is the view, so that the routines of a single execution read that set.
struct ParameterSetSource {
    char* data;  // the APD record's pointers, for set 0 before the bind offset
    SQLLEN* length;
    SQLLEN* indicator;
    SQLLEN data_stride;  // bytes from one set's value to the next
};
// The application descriptor's bind offset, 0 without one.
inline SQLLEN bind_offset(const DescHandle* apd) {
    return apd->bind_offset_ptr ? *apd->bind_offset_ptr : 0;
}

struct ParameterSetView {
    DescHandle desc;
    DescRecord* records;  // desc's list, in one driver-heap block with their sources
    ParameterSetSource* sources;
    int32_t count;
    SQLLEN length_stride;  // bytes from one set's length or indicator to the next
    SQLLEN offset;         // the bind offset when the execution began
};
// 0, or -1 with HY001 on the statement. Caller holds the connection's lock.
int parameter_set_view_open(StmtHandle& stmt, ParameterSetView* view);
// Points the view's records at set `set` (0-based) of the source's arrays.
void parameter_set_view_at(ParameterSetView* view, SQLULEN set);
// parameter_lengths(stmt, nullptr) of set `set` as the view would show it, without moving the
// view: 1 when one of its parameters asks for data at execution before any refused length.
int parameter_set_asks(const ParameterSetView* view, SQLULEN set);
void parameter_set_view_close(ParameterSetView* view);

// The largest size of a character column, the CHAR row of the type catalogue: what
// SQLDescribeParam answers for a parameter the application has not bound.
inline constexpr uint32_t LARGEST_CHARACTER_SIZE = 65500;

// Room numeric_struct_text needs: at most 63 characters and a NUL.
inline constexpr int NUMERIC_TEXT_SIZE = 64;
// Decimal text of a SQL_NUMERIC_STRUCT's magnitude and sign at the given scale (a negative
// scale multiplies by powers of ten). Length written (NUL-terminated), or -1 when the text
// would pass 63 characters.
int numeric_struct_text(const SQL_NUMERIC_STRUCT* value, int scale, char* out);

// The statement of conn, other than `except`, whose cursor name equals name[0, length)
// ignoring ASCII case; null when none. Caller holds the connection's lock. A damaged statement
// list throws InternalFault.
StmtHandle* find_cursor(ConnHandle* conn, const StmtHandle* except, const char* name, int32_t length);

// How a column of a fixed layout that carries an SQL type code is described: the server
// sends the code as a letter (CODE_LETTER), or as a letter or a number (CODE_LETTER_OR_NUMBER);
// either way the column reads as a number of four digits.
enum TypeCodeColumn : uint8_t { CODE_NONE, CODE_LETTER, CODE_LETTER_OR_NUMBER };

// One column of a result whose layout the caller fixes instead of the server's names.
struct FixedColumn {
    const char* name;               // becomes SQL_DESC_NAME
    int16_t default_c_type;         // what SQL_C_DEFAULT means for the column; 0 = the SQL type's usual one
    int16_t nullable;               // SQL_NO_NULLS or SQL_NULLABLE
    const char* local_description;  // the description entry used when the column is not sent
    bool sent;                      // the row carries the column (for the type list: the local row store)
    TypeCodeColumn type_code = CODE_NONE;
};

// A fixed layout: its columns, and the result kind bit the statement takes with it.
struct FixedLayout {
    uint32_t kind;
    const FixedColumn* columns;
    int count;
};

// The server's description of a result set, parsed into the statement's cursor fields and
// its IRD records. layout is null for executions and describes; for a result whose layout
// the caller fixes, its columns replace the server's count and names, and its kind is added
// to the statement's state.
int parse_column_description(StmtHandle* stmt, DiagArea* diag, const char* text, int32_t length,
                             const FixedLayout* layout);

// getdata_column when no column has been read by SQLGetData since the result was described.
inline constexpr int16_t NO_COLUMN_READ = -1;

// Gives up the statement's open server result, if it has one: clears STMT_OPEN_RESULT and
// sends DISCARD, failures recorded in diag (may be null: nothing is recorded). 0, or -1 when
// the server did not take it. Caller holds the connection's lock.
inline int release_open_result(StmtHandle* stmt, DiagArea* diag = nullptr) {
    if (!(stmt->state & STMT_OPEN_RESULT)) return 0;
    stmt->state &= ~STMT_OPEN_RESULT;
    return discard_result(stmt, diag);
}

// Executes the statement's stored text: data-at-execution pass, rewrite, EXECUTE (or a
// positioned command) and the reply. Caller holds the connection's lock.
SQLRETURN exec_execute(StmtHandle* stmt);

// Describes a prepared statement without running it (EXECNONE). Caller holds the connection's lock.
int exec_columninfo(StmtHandle* stmt, DiagArea* diag);

// The data-at-execution pass over the current APD: SQL_SUCCESS when no parameter waits for
// data, SQL_NEED_DATA, or SQL_ERROR. Caller holds the connection's lock.
SQLRETURN data_at_exec_pass(StmtHandle& stmt);

// What a parameter's length variable asks of the execution: 0 nothing, 1 its data at
// execution, -1 a refused value (recorded in diag, which may be null).
int parameter_length_asks(const SQLLEN* length_ptr, DiagArea* diag);

// The length checks of the data-at-execution pass over the current APD, for an execution
// that takes no data at execution: 1 when a parameter asks for its data at execution (nothing
// recorded), 0 when none does, -1 with a record in diag (may be null).
int parameter_lengths(StmtHandle& stmt, DiagArea* diag);
