// SQL text storage, scanning and the execution-time rewrite with parameter literals.
// Input: one flags byte (bit 0: SQL_ATTR_NOSCAN on, bit 1: describe-only rewrite), then the
// statement text up to its first NUL; the bytes after that NUL are the value of three
// character parameters bound as VARCHAR, NUMERIC and DATE.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"
#include "protocol/protocol.h"

namespace {
struct Session {
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr, other = nullptr;
    Session() {
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        static_cast<EnvHandle*>(env)->odbc_version = SQL_OV_ODBC3;
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &other);
        std::strcpy(static_cast<StmtHandle*>(other)->cursor_name, "C1");
        static_cast<StmtHandle*>(other)->state = STMT_HAS_RESULT | STMT_OPEN_RESULT;
    }
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Session session;
    if (size == 0 || size > 200000) return 0;
    auto* s = static_cast<StmtHandle*>(session.stmt);
    const uint8_t flags = data[0];
    const char* text = reinterpret_cast<const char*>(data + 1);
    const char* end = text + (size - 1);
    const char* nul = static_cast<const char*>(std::memchr(text, 0, size - 1));
    const auto length = static_cast<int32_t>((nul ? nul : end) - text);
    static SQLLEN value_length;
    value_length = nul ? static_cast<SQLLEN>(end - nul - 1) : 0;
    const SQLPOINTER value = const_cast<char*>(nul ? nul + 1 : "");
    const SQLSMALLINT types[3] = {SQL_VARCHAR, SQL_NUMERIC, SQL_TYPE_DATE};
    for (SQLUSMALLINT i = 0; i < 3; ++i)
        SQLBindParameter(session.stmt, i + 1, SQL_PARAM_INPUT, SQL_C_CHAR, types[i], 20, 2, value,
                         value_length, &value_length);
    s->noscan = (flags & 1) ? SQL_NOSCAN_ON : SQL_NOSCAN_OFF;

    diag_clear(&s->diagnostics);
    store_sql_text(s, text, length);
    LockHold lock(s->connection->lock);
    const char* out = s->sql_text;
    int32_t out_length = s->sql_length;
    if (rewrite_sql_text(s, &s->diagnostics, &out, &out_length, !(flags & 2)) == 0) {
        if (out != s->sql_text &&
            (out != s->connection->exchange_area || out_length > s->connection->exchange_capacity))
            std::abort();
        const StatementKind kind = classify_statement(out, out_length);
        PositionedCommand cmd{};
        if (recognise_positioned(s, &s->diagnostics, out, out_length, kind, &cmd) > 0 &&
            cmd.text_length > out_length)
            std::abort();
    }
    return 0;
}
