/*
 * Tests the environment attribute calls. The ODBC version reads 0 with length 4 until it is set,
 * then reads back the value set. Three other attributes accept a set but report nothing back. An
 * unknown attribute or a null handle fails, and the next successful call leaves the diagnostics
 * empty.
 */
#include <gtest/gtest.h>

#include "core/core.h"
#include "scripted_peer.h"

namespace {
TEST(EnvAttributes, Table) {
    SQLHENV env;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    SQLINTEGER value = -1, length = -1;
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, &length), SQL_SUCCESS);
    EXPECT_EQ(value, 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3_80), 0),
              SQL_SUCCESS);
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(value, SQL_OV_ODBC3_80);

    // After each set, the get still succeeds but leaves both 77 sentinels in place, so these
    // attributes are accepted without ever writing a value or a length.
    for (SQLINTEGER attr : {SQL_ATTR_CONNECTION_POOLING, SQL_ATTR_CP_MATCH, SQL_ATTR_OUTPUT_NTS}) {
        EXPECT_EQ(SQLSetEnvAttr(env, attr, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
        value = length = 77;
        EXPECT_EQ(SQLGetEnvAttr(env, attr, &value, 4, &length), SQL_SUCCESS);
        EXPECT_EQ(value, 77);
        EXPECT_EQ(length, 77);
    }
    // 12345 is simply an attribute number the driver does not know; the test expects set and get
    // to fail on it with HY092.
    EXPECT_EQ(SQLSetEnvAttr(env, 12345, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_ENV, env),
              "HY092 [Kelo Software][QD6 ODBC Driver]Invalid attribute/option");
    EXPECT_EQ(SQLGetEnvAttr(env, 12345, &value, 4, &length), SQL_ERROR);
    // A null handle has no diagnostics area, so this fails with SQL_INVALID_HANDLE and records
    // nothing; the record checked next is the one left by the failed call on env.
    EXPECT_EQ(SQLGetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, &value, 4, &length), SQL_INVALID_HANDLE);
    // A successful call clears what the failed one left.
    EXPECT_EQ(SQLGetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &value, 4, &length), SQL_SUCCESS);
    EXPECT_EQ(qdtest::first_diagnostic(SQL_HANDLE_ENV, env), "<none>");
    SQLFreeHandle(SQL_HANDLE_ENV, env);
}
}  // namespace
