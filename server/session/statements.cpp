#include "session/statements.h"

#include <charconv>

#include "base/log.h"
#include "sql/lexer.h"
#include "storage/catalog.h"
#include "storage/database.h"
#include "wire/tokens.h"

namespace qd {

void Statements::execute(const Frame& f) {
    translate_sql(f.data, tr_);
    if (!tr_.ok) {
        out_.err(f, {tr_.state, tr_.message});
        return;
    }
    if (sqlite3_stmt* shaped = shapes_.bound(db_.handle(), tr_)) {
        run_statement(f, shaped, true);
        return;
    }
    SingleTable st = find_single_table(tr_.sql);
    if (st.ok && open_tracked_query(f, st)) return;
    sqlite3_stmt* stmt = nullptr;
    SqlError err;
    if (!prepare_one(db_.handle(), tr_.sql, stmt, err)) {
        out_.err(f, err);
        return;
    }
    if (!stmt)  // nothing but blanks and comments
        out_.ok(f, "0");
    else if (sqlite3_column_count(stmt) == 0)
        run_statement(f, stmt);
    else
        open_query(f, stmt);
}

void Statements::describe(const Frame& f) {
    translate_sql(f.data, tr_);
    if (!tr_.ok) {
        out_.err(f, {tr_.state, tr_.message});
        return;
    }
    sqlite3_stmt* stmt = nullptr;
    SqlError err;
    if (!prepare_one(db_.handle(), tr_.sql, stmt, err)) {
        out_.err(f, err);
        return;
    }
    if (!stmt || sqlite3_column_count(stmt) == 0) {  // nothing to describe
        sqlite3_finalize(stmt);
        out_.ok(f, "NONE R 0 0");
        return;
    }
    Result r(db_.handle(), stmt, -1);  // owns the statement, which never runs
    r.describe_only();
    out_.start(f, "SET").latin1("NONE R * " + std::to_string(r.columns().size()) + " " +
                                describe_columns(r.columns()));
    out_.send(f);
}

void Statements::run_statement(const Frame& f, sqlite3_stmt* stmt, bool keep) {
    sqlite3* db = db_.handle();
    sqlite3_int64 before = sqlite3_total_changes64(db);
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    }
    SqlError err;
    if (rc != SQLITE_DONE) err = sqlite_error(db, rc);  // before a reset or finalize can touch it
    sqlite3_int64 changes = sqlite3_total_changes64(db) != before ? sqlite3_changes64(db) : 0;
    if (keep) {
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    } else {
        sqlite3_finalize(stmt);
    }
    if (rc != SQLITE_DONE) {
        out_.err(f, err);
        return;
    }
    char count[24];
    auto end = std::to_chars(count, count + sizeof count, static_cast<long long>(changes)).ptr;
    out_.ok(f, std::string_view(count, static_cast<size_t>(end - count)));
}

sqlite3* Statements::take_reader(SqlError& err) {
    if (results_.full()) {
        err = {"HY000", "Too many open results in this session"};
        return nullptr;
    }
    return db_.readers().take(err);
}

// Rows of a single-table query are tracked by rowid, for PSUPDATE and PSDELETE: the query is
// prepared once, with its rowid, where it runs. What this cannot take (an error, a table the reader
// cannot see, a statement that writes) goes the usual way, which would fail to track it alike.
bool Statements::open_tracked_query(const Frame& f, const SingleTable& st) {
    SqlError err;
    sqlite3* reader = nullptr;
    if (db_.autocommit()) {
        reader = take_reader(err);
        if (!reader) return false;
    }
    Tracked t;
    std::string rowid = db_.aliases().alias(db_.handle(), st.table);
    if (rowid.empty() || !prepare_tracked(reader ? reader : db_.handle(), tr_.sql, st, rowid, t) ||
        !sqlite3_stmt_readonly(t.stmt)) {
        sqlite3_finalize(t.stmt);
        db_.readers().give_back(reader);
        return false;
    }
    open_result(f, reader, t, false);
    return true;
}

// A query the tracked path did not take: its rows carry no rowid, so it is described read-only.
// It runs on a reader of its own in autocommit mode, else on the session's connection, where it
// is read whole at once (the connection must not keep a statement open).
void Statements::open_query(const Frame& f, sqlite3_stmt* probe) {
    Tracked t;
    if (!sqlite3_stmt_readonly(probe)) {
        t.stmt = probe;  // e.g. INSERT ... RETURNING: it must finish to commit
        open_result(f, nullptr, t, true);
        return;
    }
    if (!db_.autocommit()) {
        t.stmt = probe;
        open_result(f, nullptr, t, false);
        return;
    }
    SqlError err;
    sqlite3* reader = take_reader(err);
    if (!reader) {
        sqlite3_finalize(probe);
        out_.err(f, err);
        return;
    }
    if (sqlite3_prepare_v2(reader, tr_.sql.c_str(), -1, &t.stmt, nullptr) != SQLITE_OK) {
        // Not visible to another connection (a TEMP table, an attached file): run it here.
        sqlite3_finalize(t.stmt);
        db_.readers().give_back(reader);
        t.stmt = probe;
        open_result(f, nullptr, t, true);
        return;
    }
    sqlite3_finalize(probe);
    open_result(f, reader, t, false);
}

void Statements::open_result(const Frame& f, sqlite3* reader, const Tracked& t, bool materialise) {
    SqlError err;
    auto res = std::make_unique<Result>(reader ? reader : db_.handle(), t.stmt, t.hidden);
    res->table = t.table;
    res->rowid_name = t.rowid;
    if (!res->open(materialise, err)) {
        res.reset();
        db_.readers().give_back(reader);
        out_.err(f, err);
        return;
    }
    answer_result(f, std::move(res), reader);
}

void Statements::answer_result(const Frame& f, std::unique_ptr<Result> res, sqlite3* reader) {
    if (res->count_known() && res->total() == 0) {
        send_description(f, *res, -1);
        res.reset();
        db_.readers().give_back(reader);
        return;
    }
    OpenResult& o = results_.keep(std::move(res), reader);
    send_description(f, *o.result, o.id);
}

void Statements::send_description(const Frame& f, const Result& r, int id) {
    const bool keep = id > 0;
    std::string d = keep ? std::to_string(id) : "NONE";
    d += r.updatable() ? " W " : " R ";
    d += r.count_known() ? std::to_string(r.total()) : "*";
    // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on " " + std::string.
    d += ' ';
    d += std::to_string(r.columns().size());
    d += ' ';
    d += describe_columns(r.columns());
    out_.start(f, keep ? "SET" : "NONE").latin1(d);
    out_.send(f);
}

void Statements::positioned(const Frame& f, bool update) {
    OpenResult* o = results_.find(f.stmt);
    if (!o) {
        out_.err(f, no_open_result());
        return;
    }
    const Result& r = *o->result;
    if (!o->cursor.on_row) {
        out_.err(f, {"24000", "Invalid cursor state: the cursor is not on a row"});
        return;
    }
    if (!r.updatable()) {
        out_.err(
            f, {"42000", "Positioned update or delete needs a query over one table whose rows have a rowid"});
        return;
    }
    std::string where = " WHERE " + r.rowid_name + " = " + std::to_string(o->cursor.rowid);
    std::string sql;
    if (update) {
        Translation tr = translate_sql(f.data);
        std::string why;
        if (!tr.ok) {
            out_.err(f, {tr.state, tr.message});
            return;
        }
        if (!positioned_update_ok(tr.sql, r.table, why)) {
            out_.err(f, {"42000", why});
            return;
        }
        sql = tr.sql + where;
    } else {
        sql = "DELETE FROM main." + quote_identifier(r.table) + where;
    }
    sqlite3_stmt* stmt = nullptr;
    SqlError err;
    if (!prepare_one(db_.handle(), sql, stmt, err)) {
        out_.err(f, err);
        return;
    }
    run_statement(f, stmt);
}

void Statements::catalog(const Frame& f) {
    auto args = parse_tokens(f.data);
    CatalogTable table;
    SqlError err;
    if (!catalog_query(db_.handle(), args, table, err)) {
        out_.err(f, err);
        return;
    }
    answer_result(f, catalog_result(table), nullptr);
}

void Statements::close(uint64_t session_id) {
    if (shapes_.hits() + shapes_.misses() > 0)
        QD_LOG(Debug, "session %llu: statement cache %llu hits, %llu misses",
               static_cast<unsigned long long>(session_id), static_cast<unsigned long long>(shapes_.hits()),
               static_cast<unsigned long long>(shapes_.misses()));
    shapes_.clear();
}

}  // namespace qd
