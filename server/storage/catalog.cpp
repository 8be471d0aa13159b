#include "storage/catalog.h"

#include <strings.h>

#include <algorithm>

#include "codec/text.h"
#include "sql/lexer.h"
#include "sql/pattern.h"
#include "storage/database.h"

namespace qd {

namespace {

using Row = std::vector<std::optional<std::string>>;

// Width and size are left for catalog_result to fill from the values.
ColumnInfo col(Kind kind) {
    ColumnInfo c;
    c.type.kind = kind;
    c.type.sized = true;
    return c;
}

// Runs a query with text parameters; calls `each` per row.
template <class F>
bool query(sqlite3* db, const std::string& sql, const std::vector<std::string>& params, SqlError& err,
           F each) {
    // Parameters bind in order to ?1, ?2, and so on, and SQLITE_TRANSIENT makes SQLite copy them.
    // The result is false on a prepare error or when stepping ends in anything but SQLITE_DONE;
    // rows already handed to `each` stay delivered.
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr);
    if (rc != SQLITE_OK) {
        err = sqlite_error(db, rc);
        return false;
    }
    for (size_t i = 0; i < params.size(); ++i)
        sqlite3_bind_text(stmt, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) each(stmt);
    if (rc != SQLITE_DONE) err = sqlite_error(db, rc);
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE;
}

// A NULL column reads as "", so callers cannot tell NULL from an empty string here.
std::string text_of(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

// Tables and views whose names match the pattern ("" matches all), sorted by name.
bool list_tables(sqlite3* db, const std::string& pattern, std::vector<std::string>& out, SqlError& err) {
    // The escaped underscore keeps SQLite's own sqlite_ objects out. Only the main schema is
    // listed, and the pattern is applied in C++ with pattern_match rather than in SQL.
    bool ok = query(db,
                    "SELECT name FROM main.sqlite_schema WHERE type IN ('table','view') AND name NOT LIKE "
                    "'sqlite\\_%' ESCAPE '\\' ORDER BY name",
                    {}, err, [&](sqlite3_stmt* s) {
                        std::string name = text_of(s, 0);
                        if (pattern.empty() || pattern_match(pattern, name)) out.push_back(name);
                    });
    return ok;
}

// The stored name of a table given as a plain name (ASCII case ignored); empty if none.
std::string find_table(sqlite3* db, const std::string& name, SqlError& err) {
    std::string found;
    // When several stored names match, the first row wins. A query error sets err and leaves
    // `found` empty, so callers use err.state to tell "no such table" from a failure.
    query(db,
          "SELECT name FROM main.sqlite_schema WHERE type IN ('table','view') AND name = ?1 COLLATE NOCASE",
          {name}, err, [&](sqlite3_stmt* s) {
              if (found.empty()) found = text_of(s, 0);
          });
    return found;
}

// pk is the 1-based position in the primary key, or 0 for a column outside it; ordinal is the
// 1-based position in table_info order.
struct TableColumn {
    std::string name;
    ColumnType type;
    bool notnull = false;
    int pk = 0;
    int ordinal = 0;
};

bool table_columns(sqlite3* db, const std::string& table, std::vector<TableColumn>& out, SqlError& err) {
    return query(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info(?1)", {table}, err,
                 [&](sqlite3_stmt* s) {
                     TableColumn c;
                     c.name = text_of(s, 0);
                     std::string decl = text_of(s, 1);
                     c.type = type_from_decl(decl.c_str());
                     c.notnull = sqlite3_column_int(s, 2) != 0;
                     c.pk = sqlite3_column_int(s, 3);
                     // The position counts from out.size(), so callers must pass an empty vector.
                     c.ordinal = static_cast<int>(out.size()) + 1;
                     out.push_back(std::move(c));
                 });
}

// Size of a column whose declaration gives none: its longest value, as a query describes it.
int data_size(sqlite3* db, const std::string& table, const TableColumn& c) {
    // Errors are dropped. An empty table or an all-NULL column makes max() NULL, which reads as 0,
    // so the size stays 1. A blob counts double its bytes: 4 bytes give 8, while text 'abcde'
    // gives 5.
    SqlError ignored;
    int longest = 1;
    bool blob = c.type.kind == Kind::Blob;
    std::string sql = "SELECT max(" + std::string(blob ? "2*length(" : "length(") + quote_identifier(c.name) +
                      ")) FROM " + quote_identifier(table);
    query(db, sql, {}, ignored,
          [&](sqlite3_stmt* s) { longest = std::max(longest, sqlite3_column_int(s, 0)); });
    return std::min(longest, MAX_FIELD_WIDTH);
}

std::string type_code(const ColumnType& t) {
    return std::string(1, type_letter(t.kind));
}

std::optional<std::string> decimal_digits(const ColumnType& t) {
    switch (t.kind) {
        case Kind::Decimal:
            return std::to_string(t.scale);
        case Kind::Integer:
            return "0";
        case Kind::Time:
        case Kind::Timestamp:
            return "3";
        default:
            return std::nullopt;
    }
}

int column_size(sqlite3* db, const std::string& table, const TableColumn& c) {
    // Unknown or unsized declarations are measured from the data, which scans the table once per
    // column.
    if (c.type.kind == Kind::Unknown || !c.type.sized) return data_size(db, table, c);
    return catalog_size(c.type);
}

bool do_tables(sqlite3* db, const std::vector<std::string>& a, CatalogTable& out, SqlError& err) {
    out.cols = {col(Kind::Text), col(Kind::Text)};  // TABLE_NAME, REMARKS
    std::vector<std::string> names;
    // a[1] is an optional table pattern; when it is missing or empty, every table and view is
    // listed.
    if (!list_tables(db, a.size() > 1 ? a[1] : "", names, err)) return false;
    for (auto& n : names) out.rows.push_back({n, std::nullopt});
    return true;
}

bool do_columns(sqlite3* db, const std::vector<std::string>& a, CatalogTable& out, SqlError& err) {
    // TABLE_NAME, COLUMN_NAME, DATA_TYPE, COLUMN_SIZE, DECIMAL_DIGITS, REMARKS, ORDINAL_POSITION
    out.cols = {col(Kind::Text),    col(Kind::Text), col(Kind::Text),   col(Kind::Integer),
                col(Kind::Integer), col(Kind::Text), col(Kind::Integer)};
    std::vector<std::string> names;
    if (!list_tables(db, a.size() > 1 ? a[1] : "", names, err)) return false;
    std::string col_pattern = a.size() > 2 ? a[2] : "";
    for (auto& table : names) {
        std::vector<TableColumn> cols;
        if (!table_columns(db, table, cols, err)) return false;
        for (auto& c : cols) {
            if (!col_pattern.empty() && !pattern_match(col_pattern, c.name)) continue;
            // A column kind with no decimal digits gives nullopt, which is NULL; REMARKS is an
            // empty string, not NULL.
            out.rows.push_back({table, c.name, type_code(c.type), std::to_string(column_size(db, table, c)),
                                decimal_digits(c.type), std::string(), std::to_string(c.ordinal)});
        }
    }
    return true;
}

struct IndexInfo {
    std::string name;
    bool unique = false;
};

bool do_stats(sqlite3* db, const std::vector<std::string>& a, CatalogTable& out, SqlError& err) {
    // TABLE_NAME, NON_UNIQUE, INDEX_NAME, TYPE, ORDINAL_POSITION, COLUMN_NAME, ASC_OR_DESC
    out.cols = {col(Kind::Text),    col(Kind::Integer), col(Kind::Text), col(Kind::Text),
                col(Kind::Integer), col(Kind::Text),    col(Kind::Text)};
    // STATS takes an exact table name, with ASCII case ignored, not a pattern.
    std::string table = find_table(db, a.size() > 1 ? a[1] : "", err);
    // When the table is not found and no error was recorded, the answer is the column list with no
    // rows.
    if (table.empty()) return err.state.empty();
    // Only the argument "0" restricts the answer to unique indexes; any other value, or none,
    // lists them all.
    bool all = !(a.size() > 2 && a[2] == "0");
    // This is the table statistic row: TYPE "0" with every other column after TABLE_NAME left
    // NULL.
    out.rows.push_back(
        {table, std::nullopt, std::nullopt, std::string("0"), std::nullopt, std::nullopt, std::nullopt});
    std::vector<IndexInfo> indexes;
    if (!query(db, "SELECT name, \"unique\" FROM pragma_index_list(?1)", {table}, err, [&](sqlite3_stmt* s) {
            indexes.push_back({text_of(s, 0), sqlite3_column_int(s, 1) != 0});
        }))
        return false;
    // ODBC orders by NON_UNIQUE, TYPE, INDEX_NAME, ORDINAL_POSITION.
    std::sort(indexes.begin(), indexes.end(), [](const IndexInfo& x, const IndexInfo& y) {
        // Every index row has TYPE "O", so the order reduces to unique indexes first, then by
        // name.
        return x.unique != y.unique ? x.unique : x.name < y.name;
    });
    for (auto& ix : indexes) {
        if (!all && !ix.unique) continue;
        bool ok =
            query(db, "SELECT seqno, name, \"desc\" FROM pragma_index_xinfo(?1) WHERE key = 1 ORDER BY seqno",
                  {ix.name}, err, [&](sqlite3_stmt* s) {
                      std::optional<std::string> column;
                      if (sqlite3_column_type(s, 1) != SQLITE_NULL) column = text_of(s, 1);
                      out.rows.push_back({table, std::string(ix.unique ? "0" : "1"), ix.name,
                                          std::string("O"), std::to_string(sqlite3_column_int(s, 0) + 1),
                                          column, std::string(sqlite3_column_int(s, 2) ? "D" : "A")});
                  });
        if (!ok) return false;
    }
    return true;
}

// Primary-key columns in key order, or the columns of the first unique index over NOT NULL columns.
bool key_columns(sqlite3* db, const std::string& table, bool pk_only, std::vector<TableColumn>& key,
                 SqlError& err) {
    std::vector<TableColumn> cols;
    if (!table_columns(db, table, cols, err)) return false;
    for (auto& c : cols)
        if (c.pk > 0) key.push_back(c);
    std::sort(key.begin(), key.end(), [](const TableColumn& x, const TableColumn& y) { return x.pk < y.pk; });
    // PRIMARY stops here; BESTROWID falls back to a unique index only when the table has no
    // primary key.
    if (!key.empty() || pk_only) return true;
    std::vector<std::string> unique;
    query(db, "SELECT name FROM pragma_index_list(?1) WHERE \"unique\" = 1 ORDER BY seq", {table}, err,
          [&](sqlite3_stmt* s) { unique.push_back(text_of(s, 0)); });
    for (auto& ix : unique) {
        std::vector<TableColumn> candidate;
        bool usable = true;
        query(db, "SELECT name FROM pragma_index_info(?1) ORDER BY seqno", {ix}, err, [&](sqlite3_stmt* s) {
            std::string name = text_of(s, 0);
            auto it =
                std::find_if(cols.begin(), cols.end(), [&](const TableColumn& c) { return c.name == name; });
            // A column the table does not list (an expression reads as "") or one that allows NULL
            // disqualifies the whole index.
            if (it == cols.end() || !it->notnull)
                usable = false;
            else
                candidate.push_back(*it);
        });
        // The first qualifying index in seq order wins; if none qualifies, `key` stays empty and
        // no rows result.
        if (usable && !candidate.empty()) {
            key = candidate;
            break;
        }
    }
    return true;
}

bool do_bestrowid(sqlite3* db, const std::vector<std::string>& a, CatalogTable& out, SqlError& err) {
    // COLUMN_NAME, DATA_TYPE, COLUMN_SIZE, DECIMAL_DIGITS
    out.cols = {col(Kind::Text), col(Kind::Text), col(Kind::Integer), col(Kind::Integer)};
    std::string table = find_table(db, a.size() > 1 ? a[1] : "", err);
    if (table.empty()) return err.state.empty();
    std::vector<TableColumn> key;
    if (!key_columns(db, table, false, key, err)) return false;
    for (auto& c : key)
        out.rows.push_back(
            {c.name, type_code(c.type), std::to_string(column_size(db, table, c)), decimal_digits(c.type)});
    return true;
}

bool do_primary(sqlite3* db, const std::vector<std::string>& a, CatalogTable& out, SqlError& err) {
    // TABLE_NAME, COLUMN_NAME, KEY_SEQ
    out.cols = {col(Kind::Text), col(Kind::Text), col(Kind::Integer)};
    std::string table = find_table(db, a.size() > 1 ? a[1] : "", err);
    if (table.empty()) return err.state.empty();
    std::vector<TableColumn> key;
    if (!key_columns(db, table, true, key, err)) return false;
    // KEY_SEQ is the column's 1-based position in the primary key.
    for (auto& c : key) out.rows.push_back({table, c.name, std::to_string(c.pk)});
    return true;
}

}  // namespace

bool catalog_query(sqlite3* db, const std::vector<std::string>& args, CatalogTable& out, SqlError& err) {
    if (args.empty()) {
        err = {"HY000", "CATALOG without a sub-function"};
        return false;
    }
    const std::string& f = args[0];
    // Sub-function names are compared with ASCII case ignored; the remaining arguments stay in
    // `args` for the handler.
    if (strcasecmp(f.c_str(), "TABLES") == 0) return do_tables(db, args, out, err);
    if (strcasecmp(f.c_str(), "COLUMNS") == 0) return do_columns(db, args, out, err);
    if (strcasecmp(f.c_str(), "STATS") == 0) return do_stats(db, args, out, err);
    if (strcasecmp(f.c_str(), "BESTROWID") == 0) return do_bestrowid(db, args, out, err);
    if (strcasecmp(f.c_str(), "PRIMARY") == 0) return do_primary(db, args, out, err);
    err = {"HYC00", "Optional feature not implemented: catalog sub-function"};
    return false;
}

std::unique_ptr<Result> catalog_result(CatalogTable& table) {
    // Width is the count of UTF-8 characters in the longest non-NULL value, at least 1 and at most
    // MAX_FIELD_WIDTH. For example, "id" and "name" give 4.
    for (size_t k = 0; k < table.cols.size(); ++k) {
        int width = 1;
        for (auto& r : table.rows) {
            if (!r[k]) continue;
            const auto* s = reinterpret_cast<const unsigned char*>(r[k]->data());
            width = std::max(width, static_cast<int>(utf8_char_count(s, r[k]->size())));
        }
        table.cols[k].width = std::min(width, MAX_FIELD_WIDTH);
        // The declared size follows the measured width, so the description matches the field
        // layout.
        table.cols[k].type.size = table.cols[k].width;
    }
    std::vector<RowSlot> rows(table.rows.size());
    for (size_t i = 0; i < table.rows.size(); ++i) {
        // Rows are numbered from 1 in the order the sub-function produced them.
        rows[i].number = static_cast<int64_t>(i + 1);
        for (size_t k = 0; k < table.cols.size(); ++k) {
            const auto& v = table.rows[i][k];
            size_t width = static_cast<size_t>(table.cols[k].width);
            if (!v) {
                // NULL is encoded as a field of blanks as wide as the column.
                rows[i].data.blanks(width);
            } else if (table.cols[k].type.kind == Kind::Integer) {
                // Integers are right-aligned: "12" in a field of width 4 gets two blanks first. A
                // value at least as wide as the field gets no padding.
                rows[i].data.blanks(width - std::min(width, v->size()));
                rows[i].data.ascii(*v);
            } else {
                // Other kinds go through utf8_field, which is given the column width for the
                // field.
                rows[i].data.utf8_field(reinterpret_cast<const unsigned char*>(v->data()), v->size(), width);
            }
        }
    }
    return std::make_unique<Result>(table.cols, std::move(rows));
}

}  // namespace qd
