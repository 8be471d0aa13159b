// An environment (ODBC 3 unless asked otherwise), a connection without a server and one
// statement, allocated in process through the exported calls. Freeing them at the end must
// leave no block of the driver heap behind.
#pragma once
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include "core/core.h"

class OfflineStatementTest : public ::testing::Test {
  protected:
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    StmtHandle* s = nullptr;

    void SetUp() override { open(SQL_OV_ODBC3); }
    void TearDown() override { close(); }

    void open(int32_t odbc_version) {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        set_odbc_version(odbc_version);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        s = static_cast<StmtHandle*>(stmt);
    }

    // Safe to call twice: a test may close early and the fixture closes again.
    void close() {
        if (!env) return;
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        EXPECT_EQ(heap_live_blocks(), 0);
        env = dbc = stmt = nullptr;
        s = nullptr;
    }

    void set_odbc_version(int32_t v) { static_cast<EnvHandle*>(env)->odbc_version = v; }
};
