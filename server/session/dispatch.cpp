#include "session/dispatch.h"

namespace qd {

namespace {

using Handler = bool (*)(SessionParts&, const Frame&);

struct Row {
    Command command;
    bool before_login;  // answered before CONNECT has succeeded
    Handler run;
};

// A GETROW command: answered, and the session goes on.
template <Move M>
bool getrow(SessionParts& s, const Frame& f) {
    s.fetch.getrow(f, M);
    return true;
}

// In the order of Command, as dispatch indexes it.
constexpr Row ROWS[] = {
    {Command::Hello, true,
     [](SessionParts& s, const Frame& f) {
         s.login.hello(f);
         return true;
     }},
    {Command::Start, true, [](SessionParts& s, const Frame& f) { return s.login.start(f); }},
    {Command::Connect, true, [](SessionParts& s, const Frame& f) { return s.login.connect(f); }},
    {Command::Disconnect, true,
     [](SessionParts& s, const Frame& f) {
         s.out.ok(f);
         return false;
     }},
    {Command::Execute, false,
     [](SessionParts& s, const Frame& f) {
         s.statements.execute(f);
         return true;
     }},
    {Command::Describe, false,
     [](SessionParts& s, const Frame& f) {
         s.statements.describe(f);
         return true;
     }},
    {Command::PositionedUpdate, false,
     [](SessionParts& s, const Frame& f) {
         s.statements.positioned(f, true);
         return true;
     }},
    {Command::PositionedDelete, false,
     [](SessionParts& s, const Frame& f) {
         s.statements.positioned(f, false);
         return true;
     }},
    {Command::Discard, false,
     [](SessionParts& s, const Frame& f) {
         s.fetch.discard(f);
         return true;
     }},
    {Command::GetRowNext, false, getrow<Move::Next>},
    {Command::GetRowPrior, false, getrow<Move::Prior>},
    {Command::GetRowFirst, false, getrow<Move::First>},
    {Command::GetRowLast, false, getrow<Move::Last>},
    {Command::GetRowAbsolute, false, getrow<Move::Absolute>},
    {Command::GetRowRelative, false, getrow<Move::Relative>},
    {Command::GetRowCount, false, getrow<Move::Count>},
    {Command::Catalog, false,
     [](SessionParts& s, const Frame& f) {
         s.statements.catalog(f);
         return true;
     }},
    {Command::Unknown, false,
     [](SessionParts& s, const Frame& f) {
         s.out.err(f, {"HYC00", "Optional feature not implemented: unknown command"});
         return true;
     }},
};

constexpr bool in_command_order() {
    int i = 0;
    for (const Row& r : ROWS)
        if (static_cast<int>(r.command) != i++) return false;
    return i == COMMAND_COUNT;
}
static_assert(in_command_order(), "one row per command, in the order of Command");

}  // namespace

bool dispatch(SessionParts& s, Command command, const Frame& f) {
    const Row& row = ROWS[static_cast<int>(command)];
    if (!row.before_login && !s.login.logged_in()) {
        s.out.err(f, {"08003", "Connection does not exist: CONNECT first"});
        return true;
    }
    return row.run(s, f);
}

}  // namespace qd
