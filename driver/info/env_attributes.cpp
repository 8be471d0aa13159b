// SQLSetEnvAttr and SQLGetEnvAttr: one field of their own handle, under the driver lock the
// entry takes for an environment.
#include <cstring>

#include "core/entry.h"

namespace {
// Accepted for the driver manager's sake; nothing is kept and nothing is reported.
bool accepted_without_effect(SQLINTEGER attribute) {
    return attribute == SQL_ATTR_CONNECTION_POOLING || attribute == SQL_ATTR_CP_MATCH ||
           attribute == SQL_ATTR_OUTPUT_NTS;
}
}  // namespace

QD_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value,
                                          SQLINTEGER) {
    return odbc_entry<EnvHandle>(handle, "SQLSetEnvAttr", 0, [&](EnvHandle& env) {
        if (attribute == SQL_ATTR_ODBC_VERSION) {
            env.odbc_version = static_cast<int32_t>(reinterpret_cast<intptr_t>(value));
            return SQL_SUCCESS;
        }
        if (accepted_without_effect(attribute)) return SQL_SUCCESS;
        diag_add(&env.diagnostics, diag::invalid_attribute_option);
        return SQL_ERROR;
    });
}

QD_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV handle, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER,
                                          SQLINTEGER* length) {
    return odbc_entry<EnvHandle>(handle, "SQLGetEnvAttr", 0, [&](EnvHandle& env) {
        if (attribute == SQL_ATTR_ODBC_VERSION) {
            const int32_t version = env.odbc_version;
            if (value) std::memcpy(value, &version, sizeof version);
            if (length) *length = sizeof version;
            return SQL_SUCCESS;
        }
        if (accepted_without_effect(attribute)) return SQL_SUCCESS;
        diag_add(&env.diagnostics, diag::invalid_attribute_option);
        return SQL_ERROR;
    });
}
