/*
 * Appends diagnostic records to a handle's fixed area and names the origin of an SQLSTATE. Every
 * adding call, plain or printf-style, ends in add_record, which copies the state, message and an
 * optional separator-joined detail into the next free slot. Text is cut to DIAG_MAX_MESSAGE, and
 * the record is dropped when the area is null or already holds three.
 */
#include "core/diag.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
void add_record(DiagArea* area, const char* sqlstate, const char* message, const char* separator,
                const char* detail, int32_t native_error) {
    // A full area drops new records, so the first records of a call survive rather than the last.
    if (!area || area->record_count < 0 || area->record_count >= DIAG_MAX_RECORDS) return;
    DiagRecord& r = area->records[area->record_count];
    std::memset(r.sqlstate, 0, sizeof r.sqlstate);
    // A null state falls back to HY000; at most five bytes are copied, and the zeroed array keeps
    // the sixth as terminator.
    const char* state = sqlstate ? sqlstate : diag::general_error.sqlstate;
    std::memcpy(r.sqlstate, state, strnlen(state, 5));

    size_t len = message ? strnlen(message, DIAG_MAX_MESSAGE) : 0;
    if (len) std::memcpy(r.message, message, len);
    // The detail is appended only when the separator and at least one character fit.
    const size_t sep = std::strlen(separator);
    // Example: a 158-character message with ": " fails 158+2+1 <= 160, so the detail is dropped
    // and the message stands alone.
    if (detail && len + sep + 1 <= DIAG_MAX_MESSAGE) {
        std::memcpy(r.message + len, separator, sep);
        len += sep;
        size_t room = DIAG_MAX_MESSAGE - len;
        size_t dlen = strnlen(detail, room);
        std::memcpy(r.message + len, detail, dlen);
        len += dlen;
    }
    r.message[len] = '\0';
    r.native_error = native_error;
    // -2 is ODBC's value for an unknown column or row number.
    r.column_number = -2;
    r.row_number = -2;
    ++area->record_count;
}

void add_formatted(DiagArea* area, const DiagCode& code, int32_t native_error, const char* detail_format,
                   va_list ap) {
    // The formatted detail is cut to the message limit here; add_record trims it further to what
    // fits after the message.
    char detail[DIAG_MAX_MESSAGE + 1];
    std::vsnprintf(detail, sizeof detail, detail_format, ap);
    add_record(area, code.sqlstate, code.message, code.separator, detail, native_error);
}
}  // namespace

void diag_add(DiagArea* area, const char* sqlstate, const char* message, const char* detail,
              int32_t native_error) {
    add_record(area, sqlstate, message, ": ", detail, native_error);
}

void diag_add(DiagArea* area, const DiagCode& code, const char* detail, int32_t native_error) {
    add_record(area, code.sqlstate, code.message, code.separator, detail, native_error);
}

void diag_addf(DiagArea* area, const DiagCode& code, const char* detail_format, ...) {
    va_list ap;
    va_start(ap, detail_format);
    add_formatted(area, code, 0, detail_format, ap);
    va_end(ap);
}

void diag_addf_native(DiagArea* area, const DiagCode& code, int32_t native_error, const char* detail_format,
                      ...) {
    va_list ap;
    va_start(ap, detail_format);
    add_formatted(area, code, native_error, detail_format, ap);
    va_end(ap);
}

const char* diag_class_origin(const char* sqlstate) {
    // Only the IM class counts as ODBC's own; sqlstate needs at least two readable characters.
    return (sqlstate[0] == 'I' && sqlstate[1] == 'M') ? "ODBC 3.0" : "ISO 9075";
}

const char* diag_subclass_origin(const char* sqlstate) {
    // The subclasses that ODBC itself defines; every other one is ISO's.
    static constexpr const char* odbc_subclasses[] = {
        "01S00", "01S01", "01S02", "01S06", "01S07", "07S01", "08S01", "21S01", "21S02", "25S01", "25S02",
        "25S03", "42S01", "42S02", "42S11", "42S12", "42S21", "42S22", "HY095", "HY097", "HY098", "HY099",
        "HY100", "HY101", "HY105", "HY107", "HY109", "HY110", "HY111", "HYT00", "HYT01", "IM001", "IM002",
        "IM003", "IM004", "IM005", "IM006", "IM007", "IM008", "IM010", "IM011", "IM012"};
    for (const char* s : odbc_subclasses)
        if (std::strncmp(s, sqlstate, 5) == 0) return "ODBC 3.0";
    return "ISO 9075";
}
