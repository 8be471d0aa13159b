/*
 * Exercises odbc_entry, the wrapper that runs an ODBC call's body for a handle. Given a handle,
 * the routine name and flags, it checks the handle's kind and takes the lock for that kind. Unless
 * told to keep them, it then clears the handle's diagnostics, runs the body and turns thrown
 * faults into diagnostic records. A successful return becomes SQL_SUCCESS_WITH_INFO only when the
 * body itself added a record. The fixture repeats the diagnostic tests' handle setup and leak
 * check.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "core/core.h"

namespace {

class Entry : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
        static_cast<EnvHandle*>(env)->odbc_version = SQL_OV_ODBC3;
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
        area = &static_cast<StmtHandle*>(stmt)->diagnostics;
    }
    void TearDown() override {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
        EXPECT_EQ(heap_live_blocks(), 0);
    }
    // Formats record i as its SQLSTATE, a space and the stored message, without the tags the read
    // calls add.
    std::string message(int i) const {
        return std::string(area->records[i].sqlstate) + " " + area->records[i].message;
    }
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    DiagArea* area = nullptr;
};

TEST_F(Entry, SuccessBecomesWithInfoOnlyForARecordAddedDuringTheCall) {
    struct Case {
        unsigned flags;
        const char* earlier;  // a record left by an earlier call, or null
        const char* added;    // the state the body records, or null
        SQLRETURN body;
        SQLRETURN expected;
    };
    // Only a growth in the record count during the body turns SQL_SUCCESS into
    // SQL_SUCCESS_WITH_INFO, whatever the added state, even 22001. Other return codes pass through
    // unchanged, and a kept earlier record alone changes nothing.
    const Case cases[] = {
        {0, nullptr, nullptr, SQL_SUCCESS, SQL_SUCCESS},
        {0, nullptr, "01004", SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},
        {0, nullptr, "01S02", SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},
        {0, nullptr, "22001", SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},  // a cut descriptor name
        {0, nullptr, "01004", SQL_NO_DATA, SQL_NO_DATA},
        {0, nullptr, "01004", SQL_NEED_DATA, SQL_NEED_DATA},
        {0, nullptr, "HY000", SQL_ERROR, SQL_ERROR},
        {0, "01004", nullptr, SQL_SUCCESS, SQL_SUCCESS},                // cleared first
        {ENTRY_KEEP_DIAG, "01004", nullptr, SQL_SUCCESS, SQL_SUCCESS},  // kept, but not from this call
        {ENTRY_KEEP_DIAG, "HY000", "01004", SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},
        {ENTRY_KEEP_DIAG, "01004", "01S02", SQL_SUCCESS, SQL_SUCCESS_WITH_INFO},
        // The body may have freed the handle: its area is not read again.
        {ENTRY_KEEP_DIAG | ENTRY_FREES, nullptr, "01004", SQL_SUCCESS, SQL_SUCCESS},
    };
    for (const Case& c : cases) {
        diag_clear(area);
        if (c.earlier) diag_add(area, c.earlier, "earlier");
        SQLRETURN rc = odbc_entry<StmtHandle>(stmt, "SQLTest", c.flags, [&](StmtHandle& s) {
            if (c.added) diag_add(&s.diagnostics, c.added, "added");
            return c.body;
        });
        EXPECT_EQ(rc, c.expected) << (c.earlier ? c.earlier : "-") << " " << (c.added ? c.added : "-") << " "
                                  << c.body << " " << c.flags;
    }
}

TEST_F(Entry, FaultsAreCaughtOnceAndQuoteTheRoutineTheApplicationCalled) {
    // The routine name given to odbc_entry, not the body, supplies the 'In SQLFetch' detail, and
    // the fault's number becomes the native error.
    EXPECT_EQ(
        odbc_entry<StmtHandle>(stmt, "SQLFetch", 0, [](StmtHandle&) -> SQLRETURN { throw InternalFault{7}; }),
        SQL_ERROR);
    ASSERT_EQ(area->record_count, 1);
    EXPECT_EQ(message(0), "HY000 General error: In SQLFetch");
    EXPECT_EQ(area->records[0].native_error, 7);

    EXPECT_EQ(
        odbc_entry<StmtHandle>(stmt, "SQLFetch", 0, [](StmtHandle&) -> SQLRETURN { throw std::bad_alloc(); }),
        SQL_ERROR);
    // Still one record: the second call cleared the first before its fault added HY001.
    ASSERT_EQ(area->record_count, 1);
    EXPECT_EQ(message(0), "HY001 Unable to allocate memory");
}

TEST_F(Entry, EachKindTakesItsOwnLockForTheBodyAndReleasesItOnEveryPath) {
    auto* conn = static_cast<ConnHandle*>(dbc);
    auto* s = static_cast<StmtHandle*>(stmt);
    struct Held {
        int connection = -1, driver = -1;
    } held;
    // Records the depth of the connection lock and of the driver lock as seen inside the body.
    auto note = [&] { held = {conn->lock.depth(), driver_lock_depth()}; };
    // A statement's and a descriptor's calls hold their connection's lock, not the driver's.
    odbc_entry<StmtHandle>(stmt, "SQLTest", 0, [&](StmtHandle&) { return note(), SQL_SUCCESS; });
    EXPECT_EQ(held.connection, 1);
    EXPECT_EQ(held.driver, 0);
    // The implicit descriptor's body holds the lock of the connection that owns its statement.
    odbc_entry<DescHandle>(s->implicit_ard, "SQLTest", 0, [&](DescHandle&) { return note(), SQL_SUCCESS; });
    EXPECT_EQ(held.connection, 1);
    EXPECT_EQ(held.driver, 0);
    odbc_entry<ConnHandle>(dbc, "SQLTest", 0, [&](ConnHandle&) { return note(), SQL_SUCCESS; });
    EXPECT_EQ(held.connection, 1);
    EXPECT_EQ(held.driver, 0);
    // The environment's calls hold the driver lock only.
    odbc_entry<EnvHandle>(env, "SQLTest", 0, [&](EnvHandle&) { return note(), SQL_SUCCESS; });
    EXPECT_EQ(held.connection, 0);
    EXPECT_EQ(held.driver, 1);
    // Bodies that throw, of either fault kind, still leave both locks at depth 0.
    odbc_entry<StmtHandle>(stmt, "SQLTest", 0, [](StmtHandle&) -> SQLRETURN { throw InternalFault{1}; });
    odbc_entry<EnvHandle>(env, "SQLTest", 0, [](EnvHandle&) -> SQLRETURN { throw std::bad_alloc(); });
    EXPECT_EQ(conn->lock.depth(), 0);
    EXPECT_EQ(driver_lock_depth(), 0);
}

// Giving up a lock another thread holds is a fault of the body, not a silent no-op: the call
// fails as a fault does, and the holder keeps its lock.
TEST_F(Entry, UnlockingALockHeldByAnotherThreadIsAFault) {
    auto* conn = static_cast<ConnHandle*>(dbc);
    std::atomic<bool> holding{false}, release{false};
    // The holder takes the driver lock and keeps it until released, so this thread never owns the
    // lock its body gives up.
    std::thread holder([&] {
        driver_lock();
        holding = true;
        while (!release) std::this_thread::yield();
        EXPECT_EQ(driver_lock_depth(), 1);
        driver_unlock();
    });
    while (!holding) std::this_thread::yield();
    EXPECT_EQ(
        odbc_entry<StmtHandle>(stmt, "SQLFetch", 0, [](StmtHandle&) { return driver_unlock(), SQL_SUCCESS; }),
        SQL_ERROR);
    ASSERT_EQ(area->record_count, 1);
    EXPECT_EQ(message(0), "HY000 General error: In SQLFetch");
    // The fault carries a nonzero native error, and the holder still owns the driver lock, so
    // try_lock from this thread fails.
    EXPECT_NE(area->records[0].native_error, 0);
    EXPECT_FALSE(the_driver_lock().try_lock());
    EXPECT_EQ(conn->lock.depth(), 0);
    release = true;
    holder.join();
}

TEST_F(Entry, TheDiagnosticsAreClearedOnlyOnceTheLockIsHeld) {
    // Another thread holding the connection keeps its records until it lets go.
    auto* conn = static_cast<ConnHandle*>(dbc);
    diag_add(&conn->diagnostics, diag::general_error);
    std::atomic<bool> holding{false}, release{false};
    std::thread other([&] {
        // LockHold keeps the connection lock until this lambda returns, so the caller below has to
        // wait for it.
        LockHold hold(conn->lock);
        holding = true;
        while (!release) std::this_thread::yield();
        EXPECT_EQ(conn->diagnostics.record_count, 1);
    });
    while (!holding) std::this_thread::yield();
    std::thread caller(
        [&] { odbc_entry<ConnHandle>(dbc, "SQLTest", 0, [](ConnHandle&) { return SQL_SUCCESS; }); });
    // The 50 ms pause gives the caller time to block in odbc_entry; the record still being there
    // shows the clear has not run before the lock was obtained.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(conn->diagnostics.record_count, 1);
    release = true;
    other.join();
    caller.join();
    // Once the holder lets go, the caller's entry takes the lock and clears the record.
    EXPECT_EQ(conn->diagnostics.record_count, 0);
}

TEST_F(Entry, AForeignOrNullHandleIsInvalid) {
    bool ran = false;
    auto body = [&](auto&) { return ran = true, SQL_SUCCESS; };
    // A null handle, a connection passed as a statement and a statement passed as a connection are
    // all rejected before the body runs.
    EXPECT_EQ(odbc_entry<StmtHandle>(nullptr, "SQLTest", 0, body), SQL_INVALID_HANDLE);
    EXPECT_EQ(odbc_entry<StmtHandle>(dbc, "SQLTest", 0, body), SQL_INVALID_HANDLE);
    EXPECT_EQ(odbc_entry<ConnHandle>(stmt, "SQLTest", 0, body), SQL_INVALID_HANDLE);
    EXPECT_FALSE(ran);
}

TEST(DiagCodes, DetailsFollowTheSeparatorOfTheirCode) {
    // Each code carries its own separator before the detail: ': ' for 07009 and 42000, ', ' for
    // 07S01, and a single space for HY001.
    const std::pair<DiagCode, std::string> cases[] = {
        {diag::invalid_descriptor_index, "07009 Invalid descriptor index: d 5"},
        {diag::no_memory_for, "HY001 Unable to allocate memory d 5"},
        {diag::default_parameter, "07S01 Invalid use of default parameter, d 5"},
        {diag::syntax, "42000 Syntax error: d 5"},
    };
    for (const auto& [code, expected] : cases) {
        DiagArea area{};
        diag_addf(&area, code, "d %d", 5);
        EXPECT_EQ(std::string(area.records[0].sqlstate) + " " + area.records[0].message, expected);
    }
    DiagArea area{};
    // diag_addf_native formats the detail the same way and also sets the native error.
    diag_addf_native(&area, diag::general_error, 42, "In %s", "SQLTest");
    EXPECT_STREQ(area.records[0].message, "General error: In SQLTest");
    EXPECT_EQ(area.records[0].native_error, 42);
}

}  // namespace
