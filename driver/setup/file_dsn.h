// File data sources: the SAVEFILE path of SQLDriverConnect and its dialog.
#pragma once
#include <sql.h>

#include <cstdint>

struct ConnHandle;
struct ParsedConnString;

// Runs the file data-source dialog over window. list holds an attribute list on entry and,
// when the dialog is accepted, the answer string ("Key=value;" for each non-empty setting,
// and a NUL) on return; size is its room, at least FILE_DSN_ANSWER_SIZE. Result: 0 accepted,
// 1 cancelled or not shown, -1 failed (no file name, no window, no memory).
inline constexpr int32_t FILE_DSN_ANSWER_SIZE = 3072;
int file_dsn_dialog(void* window, char* list, int32_t size);

// SQLDriverConnect with SAVEFILE: the dialog, and the keywords to save as the output string.
// Nothing is sent to the server; the connection ends in state 2. Called with the connection's
// lock held, which the dialog gives up while it waits for the user.
SQLRETURN save_file_connect(ConnHandle& conn, void* window, const ParsedConnString& parsed, SQLCHAR* out,
                            SQLSMALLINT out_size, SQLSMALLINT* out_length);
