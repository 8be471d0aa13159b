// The command words of requests: the one table that names them.
#pragma once

#include <cstdint>

namespace qd {

enum class Command : uint8_t {
    Hello,
    Start,
    Connect,
    Disconnect,
    Execute,
    Describe,  // EXECNONE: describes a statement without running it
    PositionedUpdate,
    PositionedDelete,
    Discard,
    GetRowNext,
    GetRowPrior,
    GetRowFirst,
    GetRowLast,
    GetRowAbsolute,
    GetRowRelative,
    GetRowCount,
    Catalog,
    Unknown,
};
constexpr int COMMAND_COUNT = static_cast<int>(Command::Unknown) + 1;

// The command of an 8-character command field; Unknown for any other word.
Command command_of(const char* field);
// The command's word, 8 characters padded with blanks (not NUL-terminated for a full word).
const char* command_word(Command c);

}  // namespace qd
