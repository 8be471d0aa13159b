// A connection with statements, allocated in process, and helpers to run the text routines.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "exec/exec.h"
#include "offline_statement.h"
#include "protocol/protocol.h"

class ExecTest : public OfflineStatementTest {
  protected:
    StmtHandle* new_statement() {
        SQLHANDLE h = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
        return static_cast<StmtHandle*>(h);
    }

    // "SQLSTATE message" of the first record of an area, or "" when there is none.
    static std::string first_diag(const DiagArea& area) {
        if (area.record_count == 0) return "";
        return std::string(area.records[0].sqlstate) + " " + area.records[0].message;
    }
    std::string diag() const { return first_diag(s->diagnostics); }

    // Stores sql and runs the execution-time rewrite as the execution does, under the lock.
    // Returns the text to send, or "ERROR <state> <message>".
    std::string rewrite(const std::string& sql, bool substitute = true, bool* from_own_buffer = nullptr) {
        diag_clear(&s->diagnostics);
        if (store_sql_text(s, sql.data(), static_cast<int32_t>(sql.size())) < 0) return "ERROR " + diag();
        const char* text = s->sql_text;
        int32_t length = s->sql_length;
        LockHold lock(s->connection->lock);
        if (rewrite_sql_text(s, &s->diagnostics, &text, &length, substitute) < 0) return "ERROR " + diag();
        if (from_own_buffer) *from_own_buffer = text == s->sql_text;
        if (text != s->sql_text) {
            EXPECT_EQ(text, s->connection->exchange_area);
        }
        return std::string(text, static_cast<size_t>(length));
    }
};
