/*
 * Answers each request by indexing a constant table with its command; each row names the handler
 * and whether the command may come before a successful CONNECT. Statement and fetch rows are
 * template instances that forward the frame, plus fixed extra arguments such as a Move or a flag,
 * to one member of Statements or Fetch, and they always keep the session going. Only the START,
 * CONNECT and Disconnect handlers can return false. A compile-time check ties the table's order to
 * Command, so the index lands on the right row.
 */
#include "session/dispatch.h"

namespace qd {

namespace {

using Handler = bool (*)(SessionParts&, const Frame&);

struct Row {
    Command command;
    bool before_login;  // answered before CONNECT has succeeded
    Handler run;
};

// A command that the statements or the fetch answer; the session goes on.
template <auto Method, auto... Args>
bool statement(SessionParts& s, const Frame& f) {
    (s.statements.*Method)(f, Args...);
    // The member returns nothing, so the session goes on; a broken outbox is checked by the
    // caller.
    return true;
}
// Same as statement, for Fetch: for example fetch<&Fetch::getrow, Move::Last> calls
// s.fetch.getrow(f, Move::Last).
template <auto Method, auto... Args>
bool fetch(SessionParts& s, const Frame& f) {
    (s.fetch.*Method)(f, Args...);
    return true;
}

bool hello(SessionParts& s, const Frame& f) {
    s.login.hello(f);
    return true;
}
bool start(SessionParts& s, const Frame& f) {
    return s.login.start(f);
}
bool connect(SessionParts& s, const Frame& f) {
    return s.login.connect(f);
}
bool disconnect(SessionParts& s, const Frame& f) {
    // The OK is answered before returning false, so Session::run still writes it after its loop
    // ends.
    s.out.ok(f);
    return false;
}
bool unknown(SessionParts& s, const Frame& f) {
    s.out.err(f, {"HYC00", "Optional feature not implemented: unknown command"});
    return true;
}

// In the order of Command, as dispatch indexes it.
constexpr Row ROWS[] = {
    {Command::Hello, true, hello},
    {Command::Start, true, start},
    {Command::Connect, true, connect},
    {Command::Disconnect, true, disconnect},
    {Command::Execute, false, statement<&Statements::execute>},
    {Command::Describe, false, statement<&Statements::describe>},
    {Command::PositionedUpdate, false, statement<&Statements::positioned, true>},
    {Command::PositionedDelete, false, statement<&Statements::positioned, false>},
    {Command::Discard, false, fetch<&Fetch::discard>},
    {Command::GetRowNext, false, fetch<&Fetch::getrow, Move::Next>},
    {Command::GetRowPrior, false, fetch<&Fetch::getrow, Move::Prior>},
    {Command::GetRowFirst, false, fetch<&Fetch::getrow, Move::First>},
    {Command::GetRowLast, false, fetch<&Fetch::getrow, Move::Last>},
    {Command::GetRowAbsolute, false, fetch<&Fetch::getrow, Move::Absolute>},
    {Command::GetRowRelative, false, fetch<&Fetch::getrow, Move::Relative>},
    {Command::GetRowCount, false, fetch<&Fetch::getrow, Move::Count>},
    {Command::Catalog, false, statement<&Statements::catalog>},
    {Command::Unknown, false, unknown},
};

// Checks that each row's command equals its index and that there are COMMAND_COUNT rows; swapping
// the Next and Prior rows, for example, fails at index 9.
constexpr bool in_command_order() {
    int i = 0;
    for (const Row& r : ROWS)
        if (static_cast<int>(r.command) != i++) return false;
    return i == COMMAND_COUNT;
}
static_assert(in_command_order(), "one row per command, in the order of Command");

}  // namespace

bool dispatch(SessionParts& s, Command command, const Frame& f) {
    // Each Command value below COMMAND_COUNT has its row here, as the static_assert checks.
    const Row& row = ROWS[static_cast<int>(command)];
    // Every command not marked before_login, Unknown included, gets SQLSTATE 08003 until CONNECT
    // succeeds, and the session goes on.
    if (!row.before_login && !s.login.logged_in()) {
        s.out.err(f, {"08003", "Connection does not exist: CONNECT first"});
        return true;
    }
    return row.run(s, f);
}

}  // namespace qd
