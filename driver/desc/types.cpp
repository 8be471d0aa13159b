// Which types a descriptor record may carry, and how the three type fields move together.
#include <span>

#include "core/diag.h"
#include "desc/type_rules.h"

namespace {
// Valid SQL_DESC_TYPE values, in the order the check searches them: the types that
// SQLBindCol, SQLBindParameter and SQLGetData take, so that a record set field by field may
// carry whatever a binding call could have put there.
constexpr int16_t app_verbose_types[] = {
    SQL_C_CHAR,   SQL_C_DEFAULT, SQL_C_LONG,     SQL_C_SLONG,    SQL_C_ULONG,  SQL_C_SHORT, SQL_C_SSHORT,
    SQL_C_USHORT, SQL_C_TINYINT, SQL_C_STINYINT, SQL_C_UTINYINT, SQL_C_DOUBLE, SQL_C_FLOAT, SQL_C_NUMERIC,
    SQL_C_WCHAR,  SQL_C_SBIGINT, SQL_C_UBIGINT,  SQL_C_BIT,      SQL_DATETIME};
// The SQL types a parameter may be given directly (the date/time ones go through SQL_DATETIME).
constexpr int16_t ipd_plain_types[] = {SQL_CHAR,     SQL_VARCHAR,      SQL_LONGVARCHAR, SQL_WCHAR,
                                       SQL_WVARCHAR, SQL_WLONGVARCHAR, SQL_NUMERIC,     SQL_DECIMAL,
                                       SQL_BIT,      SQL_TINYINT,      SQL_SMALLINT,    SQL_INTEGER,
                                       SQL_BIGINT,   SQL_REAL,         SQL_FLOAT,       SQL_DOUBLE};
constexpr int16_t ipd_verbose_types[] = {
    SQL_CHAR,    SQL_VARCHAR, SQL_LONGVARCHAR, SQL_WCHAR,   SQL_WVARCHAR, SQL_WLONGVARCHAR,
    SQL_NUMERIC, SQL_DECIMAL, SQL_BIT,         SQL_TINYINT, SQL_SMALLINT, SQL_INTEGER,
    SQL_BIGINT,  SQL_REAL,    SQL_FLOAT,       SQL_DOUBLE,  SQL_DATETIME};

bool listed(std::span<const int16_t> list, int16_t value) {
    for (int16_t t : list)
        if (t == value) return true;
    return false;
}

// Every accepted C type except SQL_DATETIME stands for itself.
bool plain_c_type(int16_t t) {
    return t != SQL_DATETIME && listed(app_verbose_types, t);
}
bool plain_sql_type(int16_t t) {
    return listed(ipd_plain_types, t);
}

// 1, 2, 3 for the date, time and timestamp concise types; 0 for every other type.
int16_t datetime_code(int16_t concise) {
    return (concise >= SQL_TYPE_DATE && concise <= SQL_TYPE_TIMESTAMP) ? int16_t(concise - SQL_TYPE_DATE + 1)
                                                                       : 0;
}

void set_plain(DescRecord* r, int16_t t) {
    r->concise_type = r->type = t;
    r->datetime_interval_code = 0;
}
}  // namespace

int desc_set_type(int16_t type, int32_t kind, DescRecord* rec, DiagArea* diag) {
    if (kind == DESC_IRD) return 0;
    if (kind != DESC_APP && kind != DESC_IPD) {
        diag_addf(diag, diag::general_error, "desc_set_type, unknown desc type [%d]", kind);
        return -1;
    }
    const bool app = kind == DESC_APP;
    if (app ? plain_c_type(type) : plain_sql_type(type)) {
        set_plain(rec, type);
        return 0;
    }
    if (type == SQL_DATETIME) {
        rec->type = SQL_DATETIME;
        // Codes outside date/time leave the concise type for the consistency check to catch.
        if (rec->datetime_interval_code >= SQL_CODE_DATE && rec->datetime_interval_code <= SQL_CODE_TIMESTAMP)
            rec->concise_type = int16_t(SQL_TYPE_DATE + rec->datetime_interval_code - 1);
        return 0;
    }
    diag_addf(diag, diag::inconsistent_descriptor,
              app ? "unsupported C data type: %d" : "unsupported SQL data type: %d", type);
    return -1;
}

int desc_set_concise_type(int16_t value, int32_t kind, DescRecord* rec, DiagArea* diag) {
    const bool app = kind == DESC_APP;
    if (app ? plain_c_type(value) : plain_sql_type(value)) {
        set_plain(rec, value);
        return 0;
    }
    if (int16_t code = datetime_code(value)) {
        rec->concise_type = value;
        rec->type = SQL_DATETIME;
        rec->datetime_interval_code = code;
        return 0;
    }
    diag_addf(diag, diag::not_implemented,
              app ? "unsupported C data type: %d" : "unsupported SQL data type: %d", value);
    return -1;
}

int consistency_check(DescHandle* desc, DescRecord* rec) {
    DiagArea* diag = &desc->diagnostics;
    std::span<const int16_t> valid;
    if (desc->kind == DESC_APP)
        valid = app_verbose_types;
    else if (desc->kind == DESC_IPD)
        valid = ipd_verbose_types;
    else {
        diag_addf(diag, diag::general_error, "consistency_check, unknown desc type [%d]", desc->kind);
        return 0;
    }
    if (!listed(valid, rec->type)) {
        diag_addf(diag, diag::inconsistent_descriptor, "SQL_DESC_TYPE invalid [%d]", rec->type);
        return 0;
    }
    if (rec->type == SQL_DATETIME) {
        int16_t code = datetime_code(rec->concise_type);
        if (!code) {
            diag_addf(diag, diag::inconsistent_descriptor, "SQL_DESC_CONCISE_TYPE invalid [%d]",
                      rec->concise_type);
            return 0;
        }
        if (rec->datetime_interval_code != code) {
            diag_addf(diag, diag::inconsistent_descriptor, "SQL_DESC_DATETIME_INTERVAL_CODE invalid [%d]",
                      rec->datetime_interval_code);
            return 0;
        }
        return 1;
    }
    if (rec->concise_type != rec->type || rec->datetime_interval_code != 0) {
        diag_add(diag, diag::inconsistent_descriptor);
        return 0;
    }
    return 1;
}
