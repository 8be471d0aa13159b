// Catalog calls and the type catalogue.
#pragma once
#include <cstdint>

// One column of a catalog result: the driver completes the server's columns to the
// standard ODBC layout from these tables.
struct CatalogColumn {
    const char* name;
    int16_t default_c_type;     // what SQL_C_DEFAULT means for the column; 0 = usual default
    int16_t nullable;           // SQL_DESC_NULLABLE
    const char* local_entry;    // description entry used when the server does not send it
    bool sent;                  // whether the server's description and rows carry it
};

// The column table of a catalog result kind (RESULT_COLUMNS ... RESULT_TABLES); null
// with count 0 for any other kind.
const CatalogColumn* catalog_columns(uint32_t kind, int* count);
