/*
 * Recognizes a plain SELECT over one table of the main schema, and checks that a positioned UPDATE
 * names the cursor's table and nothing that chooses rows. Both functions tokenize with sql_tokens,
 * and their scans for disqualifying words look only at tokens at parenthesis depth 0, so words
 * inside subqueries or calls do not count. find_single_table reports the unquoted table name, the
 * qualifier as written (the alias when there is one) and the offset of FROM; positioned_update_ok
 * explains each refusal in `why`.
 */
#include "sql/single_table.h"

#include <strings.h>

#include "sql/lexer.h"

namespace qd {

namespace {

// Joins, grouping, compound selects, index hints and VALUES: after the table, any of these at
// depth 0 refuses the query.
constexpr std::string_view NOT_SINGLE[] = {"JOIN",      "NATURAL", "LEFT",   "RIGHT",   "FULL",
                                           "INNER",     "CROSS",   "GROUP",  "HAVING",  "UNION",
                                           "INTERSECT", "EXCEPT",  "WINDOW", "INDEXED", "VALUES"};
// Aggregates and OVER before FROM make result rows differ from table rows.
constexpr std::string_view AGGREGATES[] = {"COUNT", "SUM",          "AVG",        "MIN", "MAX",
                                           "TOTAL", "GROUP_CONCAT", "STRING_AGG", "OVER"};
// The only clauses allowed right after the table and its alias.
constexpr std::string_view FOLLOW[] = {"WHERE", "ORDER", "LIMIT"};
// Clauses a positioned update may not have at depth 0 after SET.
constexpr std::string_view NOT_POSITIONED[] = {"WHERE", "FROM", "RETURNING", "ORDER", "LIMIT"};

}  // namespace

SingleTable find_single_table(std::string_view sql) {
    SingleTable r;
    auto toks = sql_tokens(sql);
    // Four tokens is the least that holds SELECT, a column, FROM and a table.
    if (toks.size() < 4 || !token_is(sql, toks[0], "SELECT") || token_is(sql, toks[1], "DISTINCT")) return r;
    size_t from = 0;
    for (size_t i = 1; i < toks.size(); ++i) {
        if (toks[i].depth != 0) continue;
        if (token_is(sql, toks[i], "FROM")) {
            from = i;
            break;
        }
        if (token_in(sql, toks[i], AGGREGATES)) return r;
    }
    if (from == 0 || from + 1 >= toks.size()) return r;
    size_t i = from + 1;
    if (toks[i].kind != SqlToken::Word && toks[i].kind != SqlToken::Quoted) return r;
    // A one-character "." token with a token after it marks a schema prefix, and only main, in any
    // case and quoted or not, passes.
    if (i + 2 < toks.size() && sql[toks[i + 1].pos] == '.' && toks[i + 1].len == 1) {
        if (token_name(sql, toks[i]) != "main" && strcasecmp(token_name(sql, toks[i]).c_str(), "main") != 0)
            return r;
        i += 2;
        if (toks[i].kind != SqlToken::Word && toks[i].kind != SqlToken::Quoted) return r;
    }
    r.table = token_name(sql, toks[i]);
    // The qualifier keeps the token's quotes; an alias below replaces it.
    r.qualifier = std::string(sql.substr(toks[i].pos, toks[i].len));
    ++i;
    // Example: "SELECT a FROM main.t AS x WHERE a>1" gives table "t", qualifier "x".
    if (i < toks.size() && token_is(sql, toks[i], "AS")) ++i;
    // Excluding NOT_SINGLE words and NOT keeps "t JOIN u" or "t NOT INDEXED" from reading as an
    // alias, so the next check refuses them.
    if (i < toks.size() && (toks[i].kind == SqlToken::Quoted ||
                            (toks[i].kind == SqlToken::Word && !token_in(sql, toks[i], FOLLOW) &&
                             !token_in(sql, toks[i], NOT_SINGLE) && !token_is(sql, toks[i], "NOT")))) {
        r.qualifier = std::string(sql.substr(toks[i].pos, toks[i].len));
        ++i;
    }
    if (i < toks.size() && !token_in(sql, toks[i], FOLLOW)) return r;
    for (; i < toks.size(); ++i) {
        if (toks[i].depth != 0) continue;
        if (token_in(sql, toks[i], NOT_SINGLE)) return r;
        // A ';' means a second statement follows.
        if (toks[i].kind == SqlToken::Punct && sql[toks[i].pos] == ';') return r;
    }
    r.from_pos = toks[from].pos;
    r.ok = true;
    return r;
}

bool positioned_update_ok(std::string_view sql, const std::string& table, std::string& why) {
    auto toks = sql_tokens(sql);
    size_t i = 0;
    if (toks.empty() || !token_is(sql, toks[0], "UPDATE")) {
        why = "Syntax error: positioned update must be an UPDATE";
        return false;
    }
    i = 1;
    // OR and its conflict word, as in OR REPLACE, are skipped as a pair.
    if (i + 1 < toks.size() && token_is(sql, toks[i], "OR")) i += 2;
    if (i >= toks.size() || (toks[i].kind != SqlToken::Word && toks[i].kind != SqlToken::Quoted)) {
        why = "Syntax error: positioned update without a table";
        return false;
    }
    std::string name = token_name(sql, toks[i]);
    // Only a main prefix is dropped; any other schema name is compared as the table and, if equal,
    // its "." then fails the SET check.
    if (i + 2 < toks.size() && toks[i + 1].kind == SqlToken::Punct && sql[toks[i + 1].pos] == '.' &&
        strcasecmp(name.c_str(), "main") == 0) {
        i += 2;
        name = token_name(sql, toks[i]);
    }
    if (strcasecmp(name.c_str(), table.c_str()) != 0) {
        why = "Positioned update names another table than the cursor's";
        return false;
    }
    if (i + 1 >= toks.size() || !token_is(sql, toks[i + 1], "SET")) {
        why = "Syntax error: SET expected after the table name";
        return false;
    }
    // Inside parentheses, as in a subquery of a SET value, these words are allowed.
    for (size_t k = i + 1; k < toks.size(); ++k) {
        if (toks[k].depth == 0 && (token_in(sql, toks[k], NOT_POSITIONED) ||
                                   (toks[k].kind == SqlToken::Punct && sql[toks[k].pos] == ';'))) {
            why = "Syntax error: unexpected clause in positioned update";
            return false;
        }
    }
    return true;
}

}  // namespace qd
