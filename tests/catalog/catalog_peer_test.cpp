// The catalog calls against the scripted peer: what the server receives, and how each
// kind of reply leaves the statement.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "core/core.h"
#include "scripted_peer.h"

using qdtest::Reply;

namespace {
SQLCHAR* text(const char* s) {
    return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s));
}

// A description of a SQLTables result with the server's two columns.
const char* const TABLES_SET = "    42 R 2 2 (C8)(C10)";

class CatalogPeer : public ::testing::Test {
  protected:
    // Default replies: every CATALOG gets a SET reply carrying TABLES_SET, and every DISCARD an
    // ok. Tests that need another reply queue it with peer.queue.
    void SetUp() override {
        peer.on("CATALOG", [](const qdtest::Frame&) { return Reply::with_code("SET", TABLES_SET); });
        peer.on("DISCARD", [](const qdtest::Frame&) { return Reply::ok(); });
        c = qdtest::connect_to(peer);
        // Every test needs a working connection, so a failed connect stops here and shows the
        // connection's diagnostic.
        ASSERT_EQ(c->connect_result, SQL_SUCCESS) << qdtest::first_diagnostic(SQL_HANDLE_DBC, c->dbc);
        stmt = c->stmt;
        s = c->statement();
    }
    void TearDown() override {
        // The connection is destroyed first, so every block it held is freed before
        // heap_live_blocks counts what is left.
        c.reset();
        EXPECT_EQ(heap_live_blocks(), 0);
    }
    std::string diagnostic() { return qdtest::first_diagnostic(SQL_HANDLE_STMT, stmt); }
    void metadata_id() {
        ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0),
                  SQL_SUCCESS);
    }
    // The data of every CATALOG request so far, and forget them.
    std::vector<std::string> requests() {
        std::vector<std::string> data;
        for (const qdtest::Frame& f : peer.frames("CATALOG")) {
            EXPECT_EQ(f.statement_id, "        ");
            data.push_back(f.data);
        }
        peer.clear_frames();
        return data;
    }
    // Needed between catalog calls, because a call made while a result is open is refused with
    // 24000.
    void close_cursor() { ASSERT_EQ(SQLFreeStmt(stmt, SQL_CLOSE), SQL_SUCCESS) << diagnostic(); }

    qdtest::ScriptedPeer peer;
    std::unique_ptr<qdtest::Connected> c;
    SQLHSTMT stmt = nullptr;
    StmtHandle* s = nullptr;
};

using Strings = std::vector<std::string>;

TEST_F(CatalogPeer, RequestDataOfEachCall) {
    struct Case {
        const char* what;
        std::function<SQLRETURN(SQLHSTMT)> call;
        Strings expected;
    } cases[] = {
        {"table pattern",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, text("ORD%"), SQL_NTS, nullptr, 0); },
         {"TABLES ORD%"}},
        {"no table name",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, nullptr, 0, text("TABLE"), SQL_NTS); },
         {"TABLES \"\""}},
        {"catalog % with a table is an ordinary request",
         [](SQLHSTMT h) {
             // Catalog "%" is refused only when no table name is given, and the catalog itself
             // never reaches the request.
             return SQLTables(h, text("%"), SQL_NTS, nullptr, 0, text("ORDERS"), SQL_NTS, nullptr, 0);
         },
         {"TABLES ORDERS"}},
        {"underscore is a pattern character without metadata id",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, text("MY_TAB"), 6, nullptr, 0); },
         {"TABLES MY_TAB"}},
        {"name with a blank",
         [](SQLHSTMT h) { return SQLTables(h, nullptr, 0, nullptr, 0, text("MY TAB"), SQL_NTS, nullptr, 0); },
         {"TABLES MY\" TAB\""}},
        {"columns of a table",
         [](SQLHSTMT h) {
             return SQLColumns(h, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, nullptr, 0);
         },
         {"COLUMNS ORDERS \"\""}},
        {"columns by pattern",
         [](SQLHSTMT h) {
             return SQLColumns(h, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, text("ID%"), SQL_NTS);
         },
         {"COLUMNS ORDERS ID%"}},
        {"unique indexes",
         [](SQLHSTMT h) {
             // SQL_INDEX_UNIQUE is sent as flag 0 and SQL_INDEX_ALL as 1. SQL_QUICK or SQL_ENSURE
             // does not show in the request.
             return SQLStatistics(h, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, SQL_INDEX_UNIQUE,
                                  SQL_QUICK);
         },
         {"STATS ORDERS 0"}},
        {"all indexes",
         [](SQLHSTMT h) {
             return SQLStatistics(h, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, SQL_INDEX_ALL,
                                  SQL_ENSURE);
         },
         {"STATS ORDERS 1"}},
        {"best row id",
         [](SQLHSTMT h) {
             // Scope and nullable do not appear in the request; only the table name does.
             return SQLSpecialColumns(h, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
         },
         {"BESTROWID ORDERS"}},
        {"row version sends nothing",
         [](SQLHSTMT h) {
             // SQL_ROWVER gets a local empty result, so no CATALOG frame is expected.
             return SQLSpecialColumns(h, SQL_ROWVER, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS,
                                      SQL_SCOPE_SESSION, SQL_NULLABLE);
         },
         {}},
        {"primary keys; a plain name is not escaped",
         [](SQLHSTMT h) { return SQLPrimaryKeys(h, nullptr, 0, nullptr, 0, text("A_B\\C"), SQL_NTS); },
         {"PRIMARY A_B\\\\C"}},
    };
    // Each case must succeed, leave a result and send exactly the listed CATALOG data, and it is
    // closed before the next case.
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_EQ(k.call(stmt), SQL_SUCCESS) << diagnostic();
        EXPECT_TRUE(s->state & STMT_HAS_RESULT);
        EXPECT_TRUE(s->state & STMT_EXECUTED);
        EXPECT_EQ(requests(), k.expected);
        close_cursor();
    }
}

TEST_F(CatalogPeer, MetadataIdEscapesPatternCharacters) {
    metadata_id();
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("MY_TAB"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    // The escape is itself a backslash, which the token quoting doubles.
    EXPECT_EQ(requests(), Strings{"TABLES MY\\\\_TAB"});
    close_cursor();
    // Both pattern arguments of SQLColumns are escaped. T% becomes T\%, then T\\% on the wire; A\B
    // becomes A\\B, then A\\\\B.
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("T%"), SQL_NTS, text("A\\B"), SQL_NTS),
              SQL_SUCCESS);
    EXPECT_EQ(requests(), Strings{"COLUMNS T\\\\% A\\\\\\\\B"});
    close_cursor();
    // Names other calls take are never patterns: no escaping.
    ASSERT_EQ(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("MY_TAB"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(requests(), Strings{"PRIMARY MY_TAB"});
}

TEST_F(CatalogPeer, DescribedResultStaysOpenOnTheServer) {
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    // STMT_OPEN_RESULT marks a result the server holds under the id from the reply.
    EXPECT_EQ(s->state, STMT_HAS_RESULT | STMT_EXECUTED | STMT_OPEN_RESULT | RESULT_TABLES);
    // The 6-character id "    42" from the reply is kept in 8 bytes, right-aligned as "      42".
    EXPECT_EQ(std::string(s->server_statement_id, 8), "      42");
    EXPECT_EQ(s->row_count, 2);
    // The IRD holds the five ODBC SQLTables columns, although the server described two.
    EXPECT_EQ(s->ird->count, 5);
    // Nothing is discarded while the result is open.
    EXPECT_TRUE(peer.frames("DISCARD").empty());
}

TEST_F(CatalogPeer, RefusedCallsSendNothing) {
    // Both the catalog-list refusal and the null-name refusal under metadata id happen before
    // anything is sent.
    EXPECT_EQ(SQLTables(stmt, text("%"), SQL_NTS, text(""), 0, nullptr, 0, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(diagnostic().substr(0, 5), "IM001");
    metadata_id();
    EXPECT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), SQL_ERROR);
    EXPECT_EQ(diagnostic().substr(0, 5), "HY009");
    EXPECT_TRUE(requests().empty());

    // A successful call opens a result and sends exactly one request.
    ASSERT_EQ(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(requests().size(), 1u);
    const uint32_t open = s->state;
    // A second catalog call on the open result is refused before sending: after requests() cleared
    // the frames, frames of every kind stay empty.
    EXPECT_EQ(SQLStatistics(stmt, nullptr, 0, nullptr, 0, text("ORDERS"), SQL_NTS, SQL_INDEX_ALL, 0),
              SQL_ERROR);
    EXPECT_EQ(diagnostic().substr(0, 5), "24000");
    EXPECT_EQ(s->state, open);
    EXPECT_TRUE(peer.frames().empty());
}

// "NONE": the server has no rows; a result it named anyway is discarded at once, and the
// cursor never asks for rows of it.
TEST_F(CatalogPeer, NoneReplyDiscardsItsResult) {
    // A NONE reply that still names result 17.
    peer.queue("CATALOG", Reply::with_code("NONE", "    17 R * 0 (C8)(C10)"));
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("NOTHING"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << diagnostic();
    auto discards = peer.frames("DISCARD");
    ASSERT_EQ(discards.size(), 1u);
    // The DISCARD goes to the named result, right-aligned in eight bytes like the id kept on the
    // statement.
    EXPECT_EQ(discards[0].statement_id, "      17");
    // No STMT_OPEN_RESULT: the statement keeps an empty local result.
    EXPECT_EQ(s->state, STMT_HAS_RESULT | STMT_EXECUTED | RESULT_TABLES);
    SQLLEN rows = -2;
    ASSERT_EQ(SQLRowCount(stmt, &rows), SQL_SUCCESS);
    EXPECT_EQ(rows, 0);  // not the unknown count the description gave
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
    // Fetching this empty result asks the server for no rows.
    EXPECT_TRUE(peer.frames("GETROWN").empty());
}

TEST_F(CatalogPeer, NoneReplyWithoutResultSendsNoDiscard) {
    // This NONE reply names no result, so there is nothing to discard.
    peer.queue("CATALOG", Reply::with_code("NONE", "NONE 0 0"));
    ASSERT_EQ(SQLColumns(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << diagnostic();
    EXPECT_TRUE(peer.frames("DISCARD").empty());
    // The IRD still gets the 18 columns of a SQLColumns result.
    EXPECT_EQ(s->ird->count, 18);
    EXPECT_EQ(SQLFetch(stmt), SQL_NO_DATA);
}

TEST_F(CatalogPeer, FailedDescriptionDiscardsItsResult) {
    // (X8) is a column description the driver rejects, after the server has already opened result
    // 23.
    peer.queue("CATALOG", Reply::with_code("SET", "    23 R 1 0 (X8)"));
    EXPECT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), SQL_ERROR);
    EXPECT_NE(diagnostic().find("0x58"), std::string::npos) << diagnostic();
    // The opened result is discarded even though the call fails, and the statement is left with no
    // flags.
    ASSERT_EQ(peer.frames("DISCARD").size(), 1u);
    EXPECT_EQ(peer.frames("DISCARD")[0].statement_id, "      23");
    EXPECT_EQ(s->state, 0u);
}

TEST_F(CatalogPeer, ServerErrorLeavesNoResult) {
    // A server error is passed on as the diagnostic, with its own SQLSTATE and text.
    peer.queue("CATALOG", Reply::error("42S02", "no such table"));
    EXPECT_EQ(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("GONE"), SQL_NTS), SQL_ERROR);
    EXPECT_NE(diagnostic().find("42S02"), std::string::npos);
    EXPECT_NE(diagnostic().find("no such table"), std::string::npos);
    EXPECT_EQ(s->state, 0u);
    // A plain ok reply, rather than SET or NONE, also fails the call and leaves no result.
    peer.queue("CATALOG", Reply::ok("3"));
    EXPECT_EQ(SQLPrimaryKeys(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(s->state, 0u);
}

// A description longer than the area is cut at 512 bytes: the entries beyond it are left
// undescribed, and nothing is written past the area.
TEST_F(CatalogPeer, LongDescriptionIsCutAtTheArea) {
    // The first column's entry is padded with 600 blanks, so the 512-byte cut falls inside it.
    std::string description = "     9 R 1 0 (C8" + std::string(600, ' ') + ")(C10)";
    peer.queue("CATALOG", Reply::with_code("SET", description));
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << diagnostic();
    EXPECT_EQ(std::string(s->server_statement_id, 8), "       9");
    // IRD record 5 would take its width from (C10), which lies past the cut, so its width stays 0.
    DescRecord* remarks = desc_record(s->ird, 5, false);
    EXPECT_EQ(remarks->row_width, 0);
    // The next exchange on the connection is still in step.
    close_cursor();
    ASSERT_EQ(SQLTables(stmt, nullptr, 0, nullptr, 0, text("T"), SQL_NTS, nullptr, 0), SQL_SUCCESS)
        << diagnostic();
}
}  // namespace
