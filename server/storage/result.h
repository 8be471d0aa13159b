// An open result set: its columns and its rows in the fixed-width layout. A query streams from its SQLite
// statement through a window of recent rows, so memory stays bounded; rows behind the window are reached by
// running the query again inside the same read transaction.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/errors.h"
#include "codec/reply.h"
#include "storage/types.h"

namespace qd {

struct RowSlot {
    int64_t number = 0;  // 1-based row number held, 0 = none
    int64_t rowid = 0;
    bool bad = false;  // the row's values did not fit their columns
    SqlError err;
    Reply data;  // the row's characters, wire-encoded, without header
};

class Result {
  public:
    // Streams from `stmt` (owned). `hidden_rowid`: index of an appended rowid column, or -1.
    Result(sqlite3* db, sqlite3_stmt* stmt, int hidden_rowid);
    // Rows already laid out (catalog results).
    Result(std::vector<ColumnInfo> cols, std::vector<RowSlot> rows);
    ~Result();
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    // Settles the column widths (scanning the rows once if a declaration leaves a size open) and
    // reads ahead so that a small result knows its count. `materialise` keeps every row and ends
    // the statement (a statement on the session's own connection must not stay open).
    bool open(bool materialise, SqlError& err);
    // Columns as EXECNONE describes them, without running the statement.
    void describe_only();

    enum class Got { Row, None, Error };
    Got row(int64_t n, const RowSlot*& out, SqlError& err);
    Got count(int64_t& n, SqlError& err);

    const std::vector<ColumnInfo>& columns() const { return cols_; }
    bool count_known() const { return total_known_; }
    int64_t total() const { return total_; }
    int row_width() const { return row_width_; }

    // Single-table results: the table and the rowid name used for positioned statements.
    std::string table;
    std::string rowid_name;
    bool updatable() const { return hidden_ >= 0 && !table.empty(); }

  private:
    void build_columns();
    bool scan(SqlError& err);
    void restart();
    enum class Step { Row, Done, Error };
    Step step(bool keep, SqlError& err);
    RowSlot& slot_for(int64_t n);
    bool in_window(int64_t n) const;
    void layout();

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
    int hidden_ = -1;
    std::vector<ColumnInfo> cols_;
    std::vector<RowSlot> ring_;
    size_t window_ = 1;  // rows the ring keeps at most (bounded results)
    bool unbounded_ = false;
    int64_t stepped_ = 0;
    bool total_known_ = false;
    int64_t total_ = 0;
    int row_width_ = 0;
};

}  // namespace qd
