// Name arguments of the catalog calls: lengths resolved as ODBC defines them, and
// identifiers escaped so that the server's pattern matching takes them literally.
#include <cstring>

#include "catalog/catalog.h"
#include "core/core.h"

int32_t escape_pattern_chars(char* destination, int32_t capacity, const char* value, int32_t length) {
    int32_t n = 0;
    for (int32_t i = 0; i < length; ++i) {
        const bool special = value[i] == '\\' || value[i] == '%' || value[i] == '_';
        if (n + (special ? 2 : 1) > capacity) return -1;
        if (special) destination[n++] = '\\';
        destination[n++] = value[i];
    }
    return n;
}

int resolve_catalog_name(CatalogName* name, const char* argument, const SQLCHAR* text, SQLSMALLINT length,
                         DiagArea* diag) {
    name->argument = argument;
    name->text = reinterpret_cast<const char*>(text);
    if (!text)
        name->length = 0;
    else if (length == SQL_NTS)
        name->length = static_cast<int32_t>(std::strlen(name->text));
    else if (length >= 0)
        name->length = length;
    else {
        diag_addf(diag, diag::invalid_string_length, "%s length is negative", argument);
        return -1;
    }
    return 0;
}
