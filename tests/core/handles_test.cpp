/*
 * Exercises the driver's handle lifecycle through its ODBC entry points: allocating environment,
 * connection, statement and descriptor handles, checking their defaults, and freeing them child
 * before parent. The tests cast each SQLHANDLE to EnvHandle, ConnHandle, StmtHandle or DescHandle
 * to read fields directly, and sometimes to damage the connection's lists on purpose. Most handle
 * tests end by checking that heap_live_blocks() is zero, so a leak in any free path fails the test
 * that caused it. Further tests cover the counting heap, the per-thread nesting of the driver
 * lock, and the built library's exported symbols and load-time dependencies.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/core.h"
#include "desc/desc.h"

namespace {
// Writes odbc_version straight into the EnvHandle instead of calling SQLSetEnvAttr, so a test can
// pass 0 to act as an application that skipped that call. EXPECT_EQ is used because gtest's ASSERT
// macros cannot appear in a function that returns a value.
SQLHANDLE new_env(int version = SQL_OV_ODBC3) {
    SQLHANDLE env = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    static_cast<EnvHandle*>(env)->odbc_version = version;
    return env;
}

std::string first_message(SQLSMALLINT type, SQLHANDLE h, std::string* state = nullptr,
                          SQLINTEGER* native = nullptr) {
    SQLCHAR st[6] = {}, msg[256] = {};
    SQLINTEGER nat = 0;
    if (SQLGetDiagRec(type, h, 1, st, &nat, msg, sizeof msg, nullptr) != SQL_SUCCESS) return "<none>";
    if (state) *state = reinterpret_cast<char*>(st);
    if (native) *native = nat;
    return reinterpret_cast<char*>(msg);
}

TEST(Handles, ConnectionNeedsTheOdbcVersion) {
    // dbc starts as a non-null value so the check below proves the failed call wrote nullptr to
    // the output rather than leaving it untouched.
    SQLHANDLE env = new_env(0), dbc = reinterpret_cast<SQLHANDLE>(0x1);
    // With odbc_version still 0 the connection cannot be allocated, so the HY010 record goes on
    // the environment, the only handle that exists.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    EXPECT_EQ(dbc, nullptr);
    std::string state;
    EXPECT_EQ(
        first_message(SQL_HANDLE_ENV, env, &state),
        "[Kelo Software][QD6 ODBC Driver]Function sequence error: application must first call SQLSetEnvAttr "
        "with SQL_ATTR_ODBC_VERSION");
    EXPECT_EQ(state, "HY010");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    // The environment is still freed normally after the refused allocation, with nothing left on
    // the heap.
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, DefaultsAndImplicitDescriptors) {
    SQLHANDLE env = new_env(), dbc, stmt;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto* c = static_cast<ConnHandle*>(dbc);
    auto* s = static_cast<StmtHandle*>(stmt);
    EXPECT_EQ(c->login_timeout, 15);
    EXPECT_EQ(c->autocommit, SQL_AUTOCOMMIT_ON);
    // The 8-byte identifiers start filled with blanks, not zeros; the explicit length makes the
    // comparison cover all 8 bytes.
    EXPECT_EQ(std::string(c->connection_id, 8), "        ");
    EXPECT_EQ(s->row_count, -1);
    EXPECT_EQ(s->concurrency, SQL_CONCUR_READ_ONLY);
    EXPECT_EQ(s->retrieve_data, SQL_RD_ON);
    EXPECT_EQ(std::string(s->server_statement_id, 8), "        ");
    // Until an application assigns explicit descriptors, the current APD and ARD are the implicit
    // ones created with the statement.
    EXPECT_EQ(s->current_apd, s->implicit_apd);
    EXPECT_EQ(s->current_ard, s->implicit_ard);
    EXPECT_EQ(s->implicit_ard->kind, DESC_APP);
    EXPECT_EQ(s->implicit_ard->array_size, 1u);
    EXPECT_EQ(s->implicit_apd->alloc_type, SQL_DESC_ALLOC_AUTO);
    EXPECT_EQ(s->ipd->kind, DESC_IPD);
    // The ARD starts with one row per fetch, while the IPD reports an array size of 0.
    EXPECT_EQ(s->ipd->array_size, 0u);
    EXPECT_EQ(s->ird->kind, DESC_IRD);
    EXPECT_EQ(s->ird->owner_statement, s);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, StatementListKeepsItsOrderWhenTheMiddleIsFreed) {
    SQLHANDLE env = new_env(), dbc, s[3];
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    for (auto& h : s) ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &h), SQL_SUCCESS);
    auto* c = static_cast<ConnHandle*>(dbc);
    // Each new statement is pushed at the head of the connection's singly linked list, so after
    // allocating s[0], s[1], s[2] the head is s[2].
    EXPECT_EQ(c->statements, s[2]) << "newest first";
    // Freeing the middle node must relink s[2]->next to s[0]; the list then reads s[2], s[0], end.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s[1]), SQL_SUCCESS);
    EXPECT_EQ(c->statements, s[2]);
    EXPECT_EQ(c->statements->next, s[0]);
    EXPECT_EQ(c->statements->next->next, nullptr);
    for (auto h : {s[0], s[2]}) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, h), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, DamagedListIsReportedAndTheHandleStays) {
    SQLHANDLE env = new_env(), dbc, stmt, desc;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    auto* c = static_cast<ConnHandle*>(dbc);
    // Take both handles off their lists behind the driver's back.
    c->statements = nullptr;
    c->descriptors = nullptr;
    std::string state;
    SQLINTEGER native = 0;
    // The error is posted on the statement itself, which stays allocated and so can still be
    // queried.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_ERROR);
    EXPECT_EQ(first_message(SQL_HANDLE_STMT, stmt, &state, &native),
              "[Kelo Software][QD6 ODBC Driver]General error: In SQLFreeHandle, SQL_HANDLE_STMT");
    EXPECT_EQ(state, "HY000");
    EXPECT_NE(native, 0);
    // The tag is unchanged, so the statement was not released by the failed free.
    EXPECT_EQ(static_cast<StmtHandle*>(stmt)->tag, TAG_STMT) << "still allocated";
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_ERROR);
    // A descriptor's failed free is reported on its connection, not on the descriptor.
    EXPECT_EQ(first_message(SQL_HANDLE_DBC, dbc, &state),
              "[Kelo Software][QD6 ODBC Driver]General error: In SQLFreeHandle, SQL_HANDLE_DESC");
    // Put them back and free properly.
    c->statements = static_cast<StmtHandle*>(stmt);
    c->descriptors = static_cast<DescHandle*>(desc);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, FreeingAnExplicitDescriptorRestoresTheImplicitOnes) {
    SQLHANDLE env = new_env(), dbc, stmt, desc;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &desc), SQL_SUCCESS);
    auto* s = static_cast<StmtHandle*>(stmt);
    auto* d = static_cast<DescHandle*>(desc);
    EXPECT_EQ(d->alloc_type, SQL_DESC_ALLOC_USER);
    EXPECT_EQ(d->owner_connection, dbc);
    // Assigned directly, bypassing the statement attribute calls, so only SQLFreeHandle's own
    // reset is being tested.
    s->current_ard = d;
    s->current_apd = d;
    // Freeing the explicit descriptor walks its connection's statements and points any that used
    // it back at their implicit descriptors.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_SUCCESS);
    EXPECT_EQ(s->current_ard, s->implicit_ard);
    EXPECT_EQ(s->current_apd, s->implicit_apd);
    // Implicit descriptors are freed only with their statement, so a direct free is refused and
    // the handle stays valid for the statement free below.
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, s->implicit_ard), SQL_ERROR)
        << "implicit descriptors go with their statement";
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, FreeStmtOptionsWithoutAnOpenResult) {
    SQLHANDLE env = new_env(), dbc, stmt;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    auto* s = static_cast<StmtHandle*>(stmt);
    // Sets several state flags at once so the checks below show which flags each option clears and
    // which it keeps.
    s->state = STMT_PREPARED | STMT_HAS_RESULT | STMT_EXECUTED | RESULT_TABLES | STMT_NEED_DATA;
    s->row_count = 5;
    // Through SQLFreeStmt, SQL_DROP leaves the handle allocated here, and the unknown option 77 is
    // accepted without effect; both return SQL_SUCCESS.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_DROP), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeStmt(stmt, 77), SQL_SUCCESS);
    EXPECT_EQ(s->row_count, 5) << "SQL_DROP and unknown options change nothing";
    // SQLCancel clears only STMT_NEED_DATA and leaves the other flags for SQL_CLOSE.
    EXPECT_EQ(SQLCancel(stmt), SQL_SUCCESS);
    EXPECT_EQ(s->state & STMT_NEED_DATA, 0u);
    // SQL_CLOSE drops the result flags but keeps STMT_PREPARED, so the statement can be executed
    // again, and resets row_count to -1.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS);
    EXPECT_EQ(s->state, STMT_PREPARED);
    EXPECT_EQ(s->row_count, -1);

    // Passing true creates record 2 on demand; the count is then set by hand because creating a
    // record does not raise it.
    DescRecord* r = desc_record(s->implicit_ard, 2, true);
    ASSERT_NE(r, nullptr);
    r->data_ptr = &r;
    s->implicit_ard->count = 2;
    // SQL_UNBIND lowers the ARD count to 0; records allocated above stay on the descriptor and are
    // released with the statement, which the final heap check confirms.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_UNBIND), SQL_SUCCESS);
    EXPECT_EQ(s->implicit_ard->count, 0);
    ASSERT_NE(desc_record(s->ipd, 1, true), nullptr);
    s->ipd->count = 1;
    // SQL_RESET_PARAMS lowers the IPD count to 0.
    EXPECT_EQ(SQLFreeStmt(stmt, SQL_RESET_PARAMS), SQL_SUCCESS);
    EXPECT_EQ(s->ipd->count, 0);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, ConnectionStringsAreFreedWithTheHandle) {
    SQLHANDLE env = new_env(), dbc;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    auto* c = static_cast<ConnHandle*>(dbc);
    // Each heap_strndup is a live heap block; the final check shows that freeing the connection
    // releases all four strings.
    c->data_source_name = heap_strndup("dsn", 3);
    c->user_name = heap_strndup("user", 4);
    c->current_catalog = heap_strndup("cat", 3);
    c->translate_lib = heap_strndup("lib", 3);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(Handles, NullAndForeignHandlesAreInvalid) {
    SQLHANDLE env = new_env();
    // Zero-filled memory carries no handle tag, so the type check rejects it before any field is
    // used.
    int not_a_handle[64] = {};
    EXPECT_EQ(SQLFreeStmt(nullptr, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeStmt(env, SQL_CLOSE), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLCancel(not_a_handle), SQL_INVALID_HANDLE);
    SQLHANDLE out;
    // A statement needs a connection parent; an environment in that place is an invalid handle,
    // not an error with a diagnostic.
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, env, &out), SQL_INVALID_HANDLE);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST(Heap, CountsBlocksAndStartsAfreshAfterTheLast) {
    ASSERT_EQ(heap_live_blocks(), 0);
    // heap_generation rises by one when an allocation is made while no block is live: allocating a
    // gives gen + 1, b reuses that heap, and after both are freed c starts gen + 2.
    int32_t gen = heap_generation();
    void* a = heap_alloc(16, true);
    // A zero-size allocation still returns a block and counts as live.
    void* b = heap_alloc(0, false);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(heap_live_blocks(), 2);
    EXPECT_EQ(heap_generation(), gen + 1);
    // Growing with the zero flag set fills the new bytes with zero, so all 4096 bytes read as 0.
    a = heap_realloc(a, 4096, true);
    ASSERT_NE(a, nullptr);
    for (int i = 0; i < 4096; ++i) ASSERT_EQ(static_cast<char*>(a)[i], 0) << "growth is zero-filled";
    // A null block is not treated as a fresh allocation, so the live count stays at 2.
    EXPECT_EQ(heap_realloc(nullptr, 10, true), nullptr) << "a null block does not allocate";
    EXPECT_EQ(heap_live_blocks(), 2);
    heap_free(a);
    heap_free(b);
    heap_free(nullptr);
    EXPECT_EQ(heap_live_blocks(), 0);
    void* c = heap_alloc(8, false);
    EXPECT_EQ(heap_generation(), gen + 2) << "the next allocation makes a new heap";
    heap_free(c);
}

TEST(Heap, IsSafeFromManyThreadsWithoutTheDriverLock) {
    std::thread threads[4];
    for (auto& t : threads)
        t = std::thread([] {
            // Four threads run 20000 alloc/free pairs each without taking driver_lock, alternating
            // the zero flag; a final count of 0 shows no update to the live counter was lost.
            for (int i = 0; i < 20000; ++i) heap_free(heap_alloc(32, (i & 1) != 0));
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(heap_live_blocks(), 0);
}

TEST(DriverLock, NestsPerThreadAndIsReleasedWhenItsThreadEnds) {
    driver_lock();
    driver_lock();
    EXPECT_EQ(driver_lock_depth(), 2);
    std::thread other([] {
        // The depth is per thread: the main thread holds the lock twice, yet this thread sees 0.
        EXPECT_EQ(driver_lock_depth(), 0);
        EXPECT_THROW(driver_unlock(), InternalFault);  // not the owner: a fault, and the owner keeps it
    });
    other.join();
    driver_unlock();
    // The main thread still holds depth 2 after the other thread's refused unlock, so one unlock
    // leaves 1.
    EXPECT_EQ(driver_lock_depth(), 1);
    driver_unlock();
    EXPECT_EQ(driver_lock_depth(), 0);

    // A thread that ends while holding the lock must not keep others out.
    std::thread holder([] {
        driver_lock();
        driver_lock();
    });
    // The holder ends at depth 2 without unlocking; if its ownership outlived the thread, taker
    // would block and join would not return.
    holder.join();
    bool taken = false;
    std::thread taker([&] {
        driver_lock();
        taken = true;
        driver_unlock();
    });
    taker.join();
    EXPECT_TRUE(taken);

    driver_lock();
    driver_lock();
    // driver_unlock_all returns the depth it released so driver_relock can restore the same
    // nesting afterwards.
    int depth = driver_unlock_all();
    EXPECT_EQ(depth, 2);
    EXPECT_EQ(driver_lock_depth(), 0);
    driver_relock(depth);
    EXPECT_EQ(driver_lock_depth(), 2);
    driver_unlock();
    driver_unlock();
}

// The dynamic symbol table holds exactly the functions the version script exports.
TEST(Exports, OnlyTheDriverEntryPointsAreExported) {
    // Collects the names between a "global:" line and the next "local:" line of the version
    // script, each trimmed of leading blanks and cut at its semicolon.
    std::set<std::string> wanted;
    std::ifstream map(QD_SOURCE_DIR "/driver/qd6odbc.map");
    ASSERT_TRUE(map.good());
    std::string line;
    bool global = false;
    while (std::getline(map, line)) {
        if (line.find("global:") != std::string::npos)
            global = true;
        else if (line.find("local:") != std::string::npos)
            global = false;
        else if (global) {
            auto start = line.find_first_not_of(" \t");
            auto end = line.find(';');
            if (start != std::string::npos && end != std::string::npos)
                wanted.insert(line.substr(start, end - start));
        }
    }
    ASSERT_FALSE(wanted.empty());
    // nm lists defined dynamic symbols as address, type letter and name; the name is taken after
    // the last space of each line.
    FILE* p = popen("nm -D --defined-only " QD_DRIVER_LIBRARY, "r");
    ASSERT_NE(p, nullptr);
    std::set<std::string> exported;
    char buf[512];
    while (fgets(buf, sizeof buf, p)) {
        std::string s(buf);
        auto sp = s.rfind(' ');
        std::string name = s.substr(sp + 1);
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) name.pop_back();
        if (name.empty()) continue;
        // The type letter is read at column 17, after a 16-digit address and one space; a line too
        // short for that gets '?' and is not counted.
        char kind = s.size() > 17 ? s[17] : '?';
        // Text, data, bss, weak, indirect-function and read-only symbols count as exported.
        if (kind == 'T' || kind == 'D' || kind == 'B' || kind == 'W' || kind == 'V' || kind == 'i' ||
            kind == 'R')
            exported.insert(name);
    }
    // A nonzero status from pclose means nm failed, so the set would not be trustworthy.
    ASSERT_EQ(pclose(p), 0);
    // Comparing whole sets fails on a missing entry point and on any extra exported symbol.
    EXPECT_EQ(exported, wanted);
    // The installer's entry points, beside the ODBC functions.
    for (const char* setup : {"ConfigDSN", "ODBCINSTGetProperties"})
        EXPECT_EQ(exported.count(setup), 1u) << setup;
}

// The TLS library is loaded on the first encrypted connection, not with the driver: an
// application that never encrypts does not carry its memory.
TEST(Exports, TheTlsLibraryIsNoLoadTimeDependency) {
    // Only the NEEDED entries of readelf's dynamic section are kept; they list the libraries
    // loaded with the driver.
    FILE* p = popen("readelf -d " QD_DRIVER_LIBRARY, "r");
    ASSERT_NE(p, nullptr);
    std::string needed;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        if (std::strstr(buf, "(NEEDED)")) needed += buf;
    ASSERT_EQ(pclose(p), 0);
    // The installer library must be linked at load time, while the TLS libraries must not appear.
    EXPECT_NE(needed.find("libodbcinst"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libssl"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libcrypto"), std::string::npos) << needed;
    // Nor is the toolkit of the setup dialogs.
    EXPECT_EQ(needed.find("libgtk"), std::string::npos) << needed;
    EXPECT_EQ(needed.find("libglib"), std::string::npos) << needed;
}
}  // namespace
