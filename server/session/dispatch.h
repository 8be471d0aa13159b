// The command table of a session: which part answers each command word, and which commands need
// a log-in first. A new command is a row of the table.
#pragma once

#include "session/fetch.h"
#include "session/handshake.h"
#include "session/outbox.h"
#include "session/statements.h"
#include "wire/commands.h"
#include "wire/frame.h"

namespace qd {

// What the commands of a session reach.
struct SessionParts {
    Outbox& out;
    Handshake& login;
    Statements& statements;
    Fetch& fetch;
};

// Answers one request whose command field gave `command`. False when the session is to end after
// it (DISCNCT, a START whose connection did not come, the last allowed failed log-in).
bool dispatch(SessionParts& s, Command command, const Frame& f);

}  // namespace qd
