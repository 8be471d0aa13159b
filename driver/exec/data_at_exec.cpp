// Data at execution: the pass that finds parameters whose values arrive during the
// execution, SQLParamData and SQLPutData with their collection buffers.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/core.h"
#include "exec/exec.h"

namespace {
// Collection modes stored in a record's deferred_mode. SQLPutData concatenates pieces only in the
// two text modes. MODE_FIXED takes exactly one piece of the buffer's size.
constexpr int MODE_CHARACTER = 1;
constexpr int MODE_FIXED = 2;
constexpr int MODE_WIDE = 3;  // character data in UTF-16 units

bool collects_text(int mode) {
    return mode == MODE_CHARACTER || mode == MODE_WIDE;
}

// Adds a byte offset, the APD bind offset here, to a bound pointer. A null pointer stays null, so
// an unbound length indicator still reads as absent.
template <class T>
T* with_offset(T* p, SQLLEN offset) {
    return p ? reinterpret_cast<T*>(reinterpret_cast<char*>(p) + offset) : nullptr;
}

// Mode and first capacity of a parameter's collection buffer; false for a C type
// without a rule.
bool collection_rule(int16_t c_type, const DescRecord* ipd, int32_t* mode, int32_t* capacity) {
    // SQL_C_DEFAULT is resolved first from the IPD's SQL type, so a default-bound parameter gets
    // the rule of the C type parameter_default_c_type picks. A missing IPD record resolves from
    // type 0.
    if (c_type == SQL_C_DEFAULT)
        c_type = static_cast<int16_t>(parameter_default_c_type(ipd ? ipd->concise_type : 0));
    *mode = MODE_FIXED;
    switch (c_type) {
        case SQL_C_CHAR:
        case SQL_C_WCHAR: {
            *mode = c_type == SQL_C_WCHAR ? MODE_WIDE : MODE_CHARACTER;
            const int16_t sql = ipd ? ipd->concise_type : 0;
            // A character SQL type starts the buffer at the IPD's column length, capped at
            // INT32_MAX / 2 like SQLPutData's total. Any other SQL type, or no IPD record, starts
            // at 256 bytes and grows by doubling. ipd->length is read only when character is true,
            // which needs a non-null ipd.
            const bool character = sql == SQL_CHAR || sql == SQL_VARCHAR || sql == SQL_LONGVARCHAR ||
                                   sql == SQL_WCHAR || sql == SQL_WVARCHAR || sql == SQL_WLONGVARCHAR;
            *capacity =
                character ? static_cast<int32_t>(std::min<uint32_t>(ipd->length, INT32_MAX / 2)) : 256;
            return true;
        }
        case SQL_C_LONG:
        case SQL_C_SLONG:
        case SQL_C_ULONG:
            *capacity = 4;
            return true;
        case SQL_C_SHORT:
        case SQL_C_SSHORT:
        case SQL_C_USHORT:
            *capacity = 2;
            return true;
        case SQL_C_TINYINT:
        case SQL_C_STINYINT:
        case SQL_C_UTINYINT:
        case SQL_C_BIT:
            *capacity = 1;
            return true;
        case SQL_C_SBIGINT:
        case SQL_C_UBIGINT:
            *capacity = 8;
            return true;
        case SQL_C_DOUBLE:
            *capacity = 8;
            return true;
        case SQL_C_FLOAT:
            *capacity = 4;
            return true;
        case SQL_C_NUMERIC:
            *capacity = sizeof(SQL_NUMERIC_STRUCT);
            return true;
        // The ODBC date and time structs hold three 16-bit fields, 6 bytes. The timestamp struct
        // adds three more and a 32-bit fraction, 16 bytes.
        case SQL_C_TYPE_DATE:
        case SQL_C_TYPE_TIME:
            *capacity = 6;
            return true;
        case SQL_C_TYPE_TIMESTAMP:
            *capacity = 16;
            return true;
        default:
            return false;
    }
}

// The IPD record of a parameter, whatever the IPD's count: SQLPrepare empties the count
// but the records still describe parameters bound before it. Never creates one.
const DescRecord* ipd_record(const StmtHandle& s, int index) {
    const DescRecord* r = s.ipd->first_record;
    for (int i = 1; r && i < index; ++i) r = r->next;
    return r;
}

// Prepares record rec, parameter number index, to receive SQLPutData pieces. The first call
// allocates a buffer sized by collection_rule, and later calls reuse that buffer and its capacity.
// Either way the collected length restarts at 0, so a new collection never appends to an earlier
// one's data. Returns 0, or -1 with a record in the statement's diagnostics.
int start_collection(StmtHandle& s, DescRecord* rec, int index) {
    if (!rec->deferred_buffer) {
        int32_t mode, capacity;
        const DescRecord* ipd = ipd_record(s, index);
        if (!collection_rule(rec->concise_type, ipd, &mode, &capacity)) {
            diag_addf(&s.diagnostics, diag::invalid_buffer_type,
                      "Binding parameters: Unexpected C data type: %d", rec->concise_type);
            return -1;
        }
        // A buffer of at least one byte, so a character value always has room to grow.
        auto* buffer = static_cast<char*>(heap_alloc(std::max(capacity, 1), false));
        if (!buffer) {
            diag_add(&s.diagnostics, diag::no_memory);
            return -1;
        }
        // Mode and capacity are set only here, together with the buffer they describe.
        rec->deferred_buffer = buffer;
        rec->deferred_mode = mode;
        rec->deferred_capacity = std::max(capacity, 1);
    }
    rec->deferred_length = 0;
    return 0;
}
}  // namespace

// What a parameter's length indicator asks of the execution: 0 nothing, 1 its data at
// execution, -1 a refused value (recorded in diag).
int parameter_length_asks(const SQLLEN* length_ptr, DiagArea* diag) {
    if (!length_ptr) return 0;
    SQLLEN L;  // an application's array, not always aligned for its type
    std::memcpy(&L, length_ptr, sizeof L);
    // Non-negative lengths, SQL_NTS and SQL_NULL_DATA are ordinary values that need nothing at
    // execution.
    if (L >= 0 || L == SQL_NTS || L == SQL_NULL_DATA) return 0;
    if (L == SQL_DEFAULT_PARAM) {
        diag_add(diag, diag::default_parameter,
                 "bound parameter uses SQL_DEFAULT_PARAM, but procedures are not supported");
        return -1;
    }
    // What remains asks for data at execution: SQL_DATA_AT_EXEC itself, or a
    // SQL_LEN_DATA_AT_EXEC(n) value at or below SQL_LEN_DATA_AT_EXEC_OFFSET. Any other negative
    // length, such as -5, is refused.
    if (L != SQL_DATA_AT_EXEC && L > SQL_LEN_DATA_AT_EXEC_OFFSET) {
        diag_addf(diag, diag::invalid_string_length_value, "bound parameter length = %li is less than 0",
                  static_cast<long>(L));
        return -1;
    }
    return 1;
}

// Stops at the first parameter that asks anything. A data-at-execution parameter before a refused
// one therefore yields 1, and the later length is never checked. The bind offset is read once and
// applied to every record's length pointer.
int parameter_lengths(StmtHandle& s, DiagArea* diag) {
    const DescHandle* apd = s.current_apd;
    const SQLLEN offset = bind_offset(apd);
    int i = 1;
    for (const DescRecord* rec = apd->first_record; rec && i <= apd->count; rec = rec->next, ++i) {
        const int asks = parameter_length_asks(with_offset(rec->octet_length_ptr, offset), diag);
        if (asks != 0) return asks;
    }
    return 0;
}

// Called outside the sequence, it finds the first parameter that asks, stores one less than its
// number in dae_parameter and returns SQL_NEED_DATA. Each SQLParamData runs it again in sequence.
// It then skips parameters up to dae_parameter, starts collecting the next one that asks and
// stores that one's number. Example with parameters 1 and 3 asking: the execution stores 0,
// SQLParamData gives 1, then 3, and the third call finds none left and returns SQL_SUCCESS.
SQLRETURN data_at_exec_pass(StmtHandle& s) {
    DescHandle* apd = s.current_apd;
    const bool in_sequence = s.state & STMT_NEED_DATA;
    const int done = in_sequence ? apd->dae_parameter : 0;
    const SQLLEN offset = bind_offset(apd);
    int i = 1;
    for (DescRecord* rec = apd->first_record; rec && i <= apd->count; rec = rec->next, ++i) {
        // Parameters already collected in this sequence are passed over.
        if (i <= done) continue;
        const int asks = parameter_length_asks(with_offset(rec->octet_length_ptr, offset), &s.diagnostics);
        if (asks < 0) return SQL_ERROR;
        if (asks == 0) continue;
        if (in_sequence) {
            if (start_collection(s, rec, i) < 0) return SQL_ERROR;
            apd->dae_parameter = i;
        } else {
            // Not yet in the sequence, so the collection is left to the first SQLParamData.
            // Because done is i - 1, that call finds this same parameter again.
            apd->dae_parameter = i - 1;
        }
        s.state |= STMT_NEED_DATA;
        return SQL_NEED_DATA;
    }
    // Once no parameter waits, leaving the sequence makes later SQLParamData or SQLPutData calls
    // fail with a sequence error.
    s.state &= ~STMT_NEED_DATA;
    return SQL_SUCCESS;
}

// Resumes the execution through exec_execute, which reruns the pass. While another parameter still
// waits, value receives that parameter's bound data pointer from its APD record, which the
// application uses to tell which parameter is asked for.
QD_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* value) {
    return odbc_entry<StmtHandle>(h, "SQLParamData", 0, [&](StmtHandle& s) -> SQLRETURN {
        if (!(s.state & STMT_NEED_DATA)) {
            diag_add(&s.diagnostics, diag::sequence_error, "Statement does not need data");
            return SQL_ERROR;
        }
        SQLRETURN rc = exec_execute(&s);
        if (rc == SQL_NEED_DATA && value) {
            DescRecord* rec = desc_record(s.current_apd, s.current_apd->dae_parameter, false);
            *value = rec ? rec->data_ptr : nullptr;
        }
        return rc;
    });
}

// Appends one piece to the collection buffer of the parameter that dae_parameter names.
QD_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN length) {
    return odbc_entry<StmtHandle>(h, "SQLPutData", 0, [&](StmtHandle& s) -> SQLRETURN {
        if (!(s.state & STMT_NEED_DATA)) {
            diag_add(&s.diagnostics, diag::sequence_error, "Statement does not need data");
            return SQL_ERROR;
        }
        if (length == SQL_DEFAULT_PARAM) {
            diag_add(&s.diagnostics, diag::default_parameter, "Procedures are not supported with SQLPutData");
            return SQL_ERROR;
        }
        // Only real lengths are ever used to copy.
        if (length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) {
            diag_add(&s.diagnostics, diag::invalid_string_length);
            return SQL_ERROR;
        }
        DescRecord* rec = desc_record(s.current_apd, s.current_apd->dae_parameter, false);
        // A missing record or buffer means no collection was started for that number. It is
        // reported as the statement not needing data.
        if (!rec || !rec->deferred_buffer) {
            diag_add(&s.diagnostics, diag::sequence_error, "Statement does not need data");
            return SQL_ERROR;
        }
        // A null piece is accepted only as the first piece and stores nothing; the collected
        // length stays 0.
        if (length == SQL_NULL_DATA) {
            if (rec->deferred_length > 0) {
                diag_add(&s.diagnostics, diag::concatenate_null);
                return SQL_ERROR;
            }
            return SQL_SUCCESS;
        }
        // Fixed-size data arrives in one piece of exactly deferred_capacity bytes, read from data
        // whatever length says. A second piece is refused.
        if (!collects_text(rec->deferred_mode)) {
            if (rec->deferred_length > 0) {
                diag_add(&s.diagnostics, diag::non_character_pieces);
                return SQL_ERROR;
            }
            if (!data) {
                diag_add(&s.diagnostics, diag::null_pointer);
                return SQL_ERROR;
            }
            std::memcpy(rec->deferred_buffer, data, rec->deferred_capacity);
            rec->deferred_length = rec->deferred_capacity;
            return SQL_SUCCESS;
        }
        // SQL_NTS becomes a byte count. For wide text it is the SQLWCHAR units before the zero
        // unit times sizeof(SQLWCHAR); for narrow text it is strlen. A null pointer counts as 0.
        if (length == SQL_NTS && rec->deferred_mode == MODE_WIDE) {
            SQLLEN units = 0;
            if (data)
                for (const auto* w = static_cast<const SQLWCHAR*>(data); w[units] != 0;) ++units;
            length = units * static_cast<SQLLEN>(sizeof(SQLWCHAR));
        } else if (length == SQL_NTS) {
            length = data ? static_cast<SQLLEN>(std::strlen(static_cast<const char*>(data))) : 0;
        }
        if (length > 0 && !data) {
            diag_add(&s.diagnostics, diag::null_pointer);
            return SQL_ERROR;
        }
        // The sum is formed in 64 bits, so a large length cannot wrap. Refusing totals above
        // INT32_MAX / 2 also keeps the doubled capacity inside int32.
        const int64_t needed = int64_t{rec->deferred_length} + length;
        if (needed > INT32_MAX / 2) {
            diag_add(&s.diagnostics, diag::no_memory);
            return SQL_ERROR;
        }
        // Capacity doubles until it covers the total, e.g. 256 held with a total of 700 goes to
        // 512, then 1024. The value before the last doubling is below needed, so the result stays
        // below INT32_MAX.
        if (needed > rec->deferred_capacity) {
            int64_t capacity = std::max<int64_t>(rec->deferred_capacity, 1);
            while (capacity < needed) capacity *= 2;
            auto* grown =
                static_cast<char*>(heap_realloc(rec->deferred_buffer, static_cast<int32_t>(capacity), false));
            // On failure the record keeps its old buffer pointer, length and capacity.
            if (!grown) {
                diag_add(&s.diagnostics, diag::no_memory);
                return SQL_ERROR;
            }
            rec->deferred_buffer = grown;
            rec->deferred_capacity = static_cast<int32_t>(capacity);
        }
        // Skipping the copy for length 0 keeps a possibly null data pointer out of memcpy.
        if (length > 0) std::memcpy(rec->deferred_buffer + rec->deferred_length, data, length);
        rec->deferred_length = static_cast<int32_t>(needed);
        return SQL_SUCCESS;
    });
}
