// ODBCINSTGetProperties: the keys of our data sources as unixODBC's own data-source editors
// ask a setup library for them. The installer frees what is handed over with free(), each
// property and its prompt array as one block, and unloads the library right after the call:
// nothing may point into this library's memory.
#include <odbcinstext.h>

#include <cstdlib>
#include <cstring>

#include "core/entry.h"

namespace {
struct PropertyRow {
    const char* name;
    int type;
    const char* value;  // the default
    const char* help;
    bool yes_no;
};
// Description, Name and Driver are the installer's own.
constexpr PropertyRow property_rows[] = {
    {"Server", ODBCINST_PROMPTTYPE_TEXTEDIT, "", "Server host, optionally host:port", false},
    {"ServerPort", ODBCINST_PROMPTTYPE_TEXTEDIT, "", "Server port; empty for 9584 (9585 encrypted)", false},
    {"LocalPort", ODBCINST_PROMPTTYPE_TEXTEDIT, "",
     "Port for the server's connection back; empty for any, 0 to connect to the server instead", false},
    {"Database", ODBCINST_PROMPTTYPE_TEXTEDIT, "", "Database name", false},
    {"UID", ODBCINST_PROMPTTYPE_TEXTEDIT, "", "Default user name", false},
    {"Password", ODBCINST_PROMPTTYPE_TEXTEDIT_PASSWORD, "", "Default password", false},
    {"Encryption", ODBCINST_PROMPTTYPE_LISTBOX, "Yes", "Yes to connect with TLS", true},
    {"Charset", ODBCINST_PROMPTTYPE_TEXTEDIT, "", "Application text: Latin1 (empty) or UTF-8", false},
    {"TrimTrailingBlanks", ODBCINST_PROMPTTYPE_LISTBOX, "No", "Yes to cut the trailing blanks of CHAR values",
     true},
    {"Pipeline", ODBCINST_PROMPTTYPE_TEXTEDIT, "", "Requests in flight, 1 to 1024; empty for 1", false},
};

// {"Yes", "No", NULL} with the texts in the same block as the pointers.
char** yes_no_list() {
    constexpr char texts[] = "Yes\0No";
    void* block = std::malloc(3 * sizeof(char*) + sizeof texts);
    if (!block) return nullptr;
    char** list = static_cast<char**>(block);
    char* copy = reinterpret_cast<char*>(list + 3);
    std::memcpy(copy, texts, sizeof texts);
    list[0] = copy;
    list[1] = copy + 4;
    list[2] = nullptr;
    return list;
}

int append_properties(HODBCINSTPROPERTY last) {
    if (!last) return ODBCINST_ERROR;
    while (last->pNext) last = last->pNext;
    for (const PropertyRow& row : property_rows) {
        auto* p = static_cast<HODBCINSTPROPERTY>(std::calloc(1, sizeof(ODBCINSTPROPERTY)));
        if (!p) return ODBCINST_ERROR;
        p->nPromptType = row.type;
        std::strncpy(p->szName, row.name, INI_MAX_PROPERTY_NAME);
        std::strncpy(p->szValue, row.value, INI_MAX_PROPERTY_VALUE);
        p->pszHelp = strdup(row.help);
        if (row.yes_no) p->aPromptData = yes_no_list();
        last->pNext = p;
        last = p;
        if (!p->pszHelp || (row.yes_no && !p->aPromptData)) return ODBCINST_ERROR;
    }
    return ODBCINST_SUCCESS;
}
}  // namespace

QD_EXPORT int INSTAPI ODBCINSTGetProperties(HODBCINSTPROPERTY last) {
    return append_properties(last);
}
