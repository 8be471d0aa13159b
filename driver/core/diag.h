// Per-handle diagnostic areas: at most three records per call, messages of at most 160 characters.
#pragma once
#include <cstdint>
#include <string_view>

struct DiagRecord {
    char sqlstate[6];
    int32_t native_error;
    char message[161];
    int32_t column_number;
    int32_t row_number;
};

struct DiagArea {
    char dynamic_function[24];
    int32_t dynamic_function_code;
    int32_t record_count;
    int32_t row_count;
    DiagRecord records[3];
};

inline constexpr int DIAG_MAX_RECORDS = 3;
inline constexpr int DIAG_MAX_MESSAGE = 160;
inline constexpr std::string_view DIAG_VENDOR_TAG = "[Kelo Software]";
inline constexpr std::string_view DIAG_COMPONENT_TAG = "[QD6 ODBC Driver]";

// Inline: every exported call clears its handle's area, SQLFetch included.
inline void diag_clear(DiagArea* area) {
    if (!area) return;
    area->dynamic_function[0] = '\0';
    area->dynamic_function_code = 0;
    area->record_count = 0;
    area->row_count = 0;
}
// A null area drops the record: callers pass null for fire-and-forget requests. Takes the
// state and message as they came (from the server, or from a DiagCode below): code inside
// the driver names a DiagCode instead of writing a state.
void diag_add(DiagArea* area, const char* sqlstate, const char* message, const char* detail = nullptr,
              int32_t native_error = 0);

// A standard SQLSTATE and its message, so call sites name the state once. Most details
// follow the message after ": "; a few of the driver's texts continue the message instead.
struct DiagCode {
    const char* sqlstate;
    const char* message;
    const char* separator = ": ";
};
void diag_add(DiagArea* area, const DiagCode& code, const char* detail = nullptr, int32_t native_error = 0);
// The one way a detail is formatted: diag_add with a detail built from a printf format
// (e.g. "unsupported C data type: %d").
void diag_addf(DiagArea* area, const DiagCode& code, const char* detail_format, ...)
    __attribute__((format(printf, 3, 4)));
void diag_addf_native(DiagArea* area, const DiagCode& code, int32_t native_error, const char* detail_format,
                      ...) __attribute__((format(printf, 4, 5)));

// "ODBC 3.0" or "ISO 9075" for the class and subclass of an SQLSTATE.
const char* diag_class_origin(const char* sqlstate);
const char* diag_subclass_origin(const char* sqlstate);

// The standard states and messages the driver uses.
namespace diag {
inline constexpr DiagCode general_error{"HY000", "General error"};
inline constexpr DiagCode no_memory{"HY001", "Unable to allocate memory"};
inline constexpr DiagCode sequence_error{"HY010", "Function sequence error"};
inline constexpr DiagCode invalid_string_length{"HY090", "Invalid string or buffer length"};
inline constexpr DiagCode invalid_attribute{"HY092", "Invalid attribute/option identifier"};
inline constexpr DiagCode invalid_attribute_value{"HY024", "Invalid attribute value"};
inline constexpr DiagCode not_implemented{"HYC00", "Optional feature not implemented"};
inline constexpr DiagCode truncated{"01004", "String data, right truncated"};
inline constexpr DiagCode option_changed{"01S02", "Attribute value changed by driver(client)"};
inline constexpr DiagCode fetch_before_start{
    "01S06", "Attempt to fetch before the result set returned the first rowset"};
inline constexpr DiagCode row_out_of_range{"HY107", "Row value out of range"};
inline constexpr DiagCode invalid_cursor_position{"HY109", "Invalid cursor position"};
inline constexpr DiagCode invalid_descriptor_index{"07009", "Invalid descriptor index"};
inline constexpr DiagCode invalid_field_identifier{"HY091", "Invalid descriptor field identifier"};
inline constexpr DiagCode inconsistent_descriptor{"HY021", "Inconsistent descriptor information"};
inline constexpr DiagCode cannot_modify_ird{"HY016", "Cannot modify an implementation row descriptor"};
inline constexpr DiagCode link_failure{"08S01", "Communication link failure"};
inline constexpr DiagCode unable_to_connect{"08001", "Client unable to establish connection"};
inline constexpr DiagCode invalid_cursor_state{"24000", "Invalid cursor state"};
inline constexpr DiagCode string_truncated_22001{"22001", "String data, right truncated"};
inline constexpr DiagCode restricted_type{"07006", "Restricted data type attribute violation"};
inline constexpr DiagCode invalid_char_value{"22018", "Invalid character value for cast"};
inline constexpr DiagCode invalid_datetime{"22007", "Invalid datetime format"};
inline constexpr DiagCode numeric_out_of_range{"22003", "Numeric value out of range"};
inline constexpr DiagCode fractional_truncation{"01S07", "Fractional truncation"};
inline constexpr DiagCode count_field_incorrect{"07002", "COUNT field incorrect"};
inline constexpr DiagCode syntax_error{"42000", "Syntax error or access violation"};
inline constexpr DiagCode info_type_out_of_range{"HY096", "Information type out of range"};
inline constexpr DiagCode invalid_catalog_name{"3D000", "Invalid catalog name"};
inline constexpr DiagCode null_pointer{"HY009", "Invalid use of null pointer"};
inline constexpr DiagCode driver_not_capable{"IM001", "Driver does not support this function"};
inline constexpr DiagCode implicit_descriptor{"HY017",
                                              "Invalid use of an automatically allocated descriptor handle"};
inline constexpr DiagCode invalid_buffer_type{"HY003", "Invalid application buffer type"};
inline constexpr DiagCode invalid_sql_type{"HY004", "Invalid SQL data type"};
inline constexpr DiagCode invalid_parameter_type{"HY105", "Invalid parameter type"};
inline constexpr DiagCode invalid_cursor_name{"34000", "Invalid cursor name"};
inline constexpr DiagCode duplicate_cursor_name{"3C000", "Duplicate cursor name"};
inline constexpr DiagCode program_limit{"54000", "Program limit exceeded"};
inline constexpr DiagCode indicator_required{"22002", "Indicator variable required but not supplied"};
// Applications match on the SQLSTATE; the text only says it in words.
inline constexpr DiagCode not_a_query{"07005", "Prepared statement not a query"};
inline constexpr DiagCode invalid_attribute_option{"HY092", "Invalid attribute/option"};
inline constexpr DiagCode connection_in_use{"08002", "Connection name in use"};
inline constexpr DiagCode dialog_failed{"IM008", "Dialog failed"};
// Details continue the message after a space ("... for statement handle").
inline constexpr DiagCode no_memory_for{"HY001", "Unable to allocate memory", " "};
inline constexpr DiagCode syntax{"42000", "Syntax error"};
inline constexpr DiagCode default_parameter{"07S01", "Invalid use of default parameter", ", "};
inline constexpr DiagCode invalid_string_length_value{"HY090", "Invalid string or buffer length", ", "};
inline constexpr DiagCode count_field_too_few{"07002", "COUNT field incorrect", ", "};
inline constexpr DiagCode concatenate_null{"HY020", "Attempt to concatenate a null value"};
inline constexpr DiagCode non_character_pieces{"HY019", "Non-character and non-binary data sent in pieces"};
inline constexpr DiagCode bookmark_record_zero{
    "HY000", "Record number is zero; Driver does not support bookmark records"};
inline constexpr DiagCode connect_data_too_long{"08001",
                                                "Client unable to establish connection, data too long"};
inline constexpr DiagCode dsn_too_long{"IM010", "Data source name too long"};
inline constexpr DiagCode write_failed{"08S01", "Communication link failure, write failed"};
inline constexpr DiagCode server_disconnected{"08S01", "Communication link failure, server disconnected"};
inline constexpr DiagCode sync_error{"08S01", "Communication link failure, message synchronization error"};
inline constexpr DiagCode unknown_reply_code{"08S01",
                                             "Communication link failure, unknown return code from server"};
inline constexpr DiagCode invalid_data_length{"08S01", "Communication link failure, invalid data length"};
inline constexpr DiagCode query_timeout{"HYT00", "Timeout expired"};
inline constexpr DiagCode connection_timeout{"HYT01", "Connection timeout expired"};
inline constexpr DiagCode reply_too_long{"08S01", "Communication link failure, reply too long"};
inline constexpr DiagCode driver_type_connection{"HY000",
                                                 "Operation not supported for DRIVER type connection"};
}  // namespace diag
