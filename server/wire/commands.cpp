/*
 * Maps a request's 8-character command field to a Command and back through one table, scanned from
 * the top in both directions. Matching compares exactly 8 bytes, so a word must be padded with
 * blanks; any other field gives Unknown.
 */
#include "wire/commands.h"

#include <cstring>

namespace qd {

namespace {

// Nine bytes hold the 8 characters plus the literal's terminating NUL; only the first 8 are ever
// compared.
struct Word {
    char text[9];
    Command command;
};

// The most frequent first: a request's word is looked for from the top.
constexpr Word WORDS[] = {
    {"GETROWN ", Command::GetRowNext},
    {"EXECUTE ", Command::Execute},
    {"DISCARD ", Command::Discard},
    {"GETROWP ", Command::GetRowPrior},
    {"GETROWF ", Command::GetRowFirst},
    {"GETROWL ", Command::GetRowLast},
    {"GETROWA ", Command::GetRowAbsolute},
    {"GETROWR ", Command::GetRowRelative},
    {"GETROWCT", Command::GetRowCount},
    {"EXECNONE", Command::Describe},
    {"PSUPDATE", Command::PositionedUpdate},
    {"PSDELETE", Command::PositionedDelete},
    {"CATALOG ", Command::Catalog},
    {"HELLO   ", Command::Hello},
    {"START   ", Command::Start},
    {"CONNECT ", Command::Connect},
    {"DISCNCT ", Command::Disconnect},
};

}  // namespace

Command command_of(const char* field) {
    // The field needs at least 8 readable bytes; there is no NUL check.
    for (const Word& w : WORDS)
        if (memcmp(field, w.text, 8) == 0) return w.command;
    return Command::Unknown;
}

const char* command_word(Command c) {
    for (const Word& w : WORDS)
        if (w.command == c) return w.text;
    // Unknown has no table entry, so its word is eight blanks.
    return "        ";
}

}  // namespace qd
