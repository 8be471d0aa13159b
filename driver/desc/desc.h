// Descriptor records and fields: one record type serves all four descriptor kinds;
// the kind decides which fields are readable and writable.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>

#include "core/diag.h"

struct ConnHandle;
struct StmtHandle;

enum DescKind : int32_t { DESC_APP = 1, DESC_IPD = 2, DESC_IRD = 3 };

inline constexpr int DESC_NAME_SIZE = 33;  // 32 characters and a NUL

struct DescRecord {
    DescRecord* next;
    uint8_t in_use;

    // Application records: data collected by SQLPutData.
    char* deferred_buffer;
    int32_t deferred_mode;
    int32_t deferred_length;
    int32_t deferred_capacity;

    // Fields shared by the kinds (which kind keeps which is decided by the field tables).
    int16_t concise_type;
    void* data_ptr;
    int16_t datetime_interval_code;
    int32_t datetime_interval_precision;
    SQLLEN* indicator_ptr;
    uint32_t length;
    int32_t num_prec_radix;
    int64_t octet_length;
    SQLLEN* octet_length_ptr;
    int16_t precision;
    int16_t scale;
    int16_t type;

    // Implementation records.
    int32_t case_sensitive;
    int16_t fixed_prec_scale;
    const char* local_type_name;
    char name[DESC_NAME_SIZE];
    int16_t nullable;
    int16_t parameter_type;
    int16_t rowver;
    const char* type_name;
    int16_t unnamed;
    int16_t unsigned_;

    // Row descriptor records only.
    int16_t default_c_type;
    int32_t row_offset;
    int32_t row_width;
    int32_t auto_unique_value;
    char base_column_name[DESC_NAME_SIZE];
    char base_table_name[DESC_NAME_SIZE];
    char catalog_name[2];
    int32_t display_size;
    char label[DESC_NAME_SIZE];
    char literal_prefix[2];
    char literal_suffix[2];
    char schema_name[2];
    int16_t searchable;
    char table_name[DESC_NAME_SIZE];
    int16_t updatable;
};

struct DescHandle {
    uint32_t tag;
    DescRecord* first_record;
    ConnHandle* owner_connection;
    StmtHandle* owner_statement;
    DescHandle* next_explicit;
    int32_t kind;
    int32_t dae_parameter;
    DiagArea diagnostics;
    int16_t alloc_type;
    SQLULEN array_size;
    SQLUSMALLINT* array_status_ptr;
    SQLLEN* bind_offset_ptr;
    int32_t bind_type;
    uint16_t count;
    SQLULEN* rows_processed_ptr;
};

// A process-wide count of descriptor changes: anything that may change a record or the record
// list moves it on (desc_record, which every writer goes through, desc_unbind, desc_init),
// so that what was worked out from descriptors can be kept while it stays the same.
uint64_t desc_generation();
void desc_changed();

// Sets the header defaults of a zero-filled descriptor of the given kind and allocation type.
void desc_init(DescHandle* desc, DescKind kind, int16_t alloc_type);
// Record n (1-based), created past the count when needed; null for n = 0 or no memory.
DescRecord* desc_record(DescHandle* desc, int n, bool init);
// n < 0 releases every record; n = 0 unbinds all; n > 0 unbinds record n.
int desc_unbind(DescHandle* desc, int n);
// Frees an application record's data-at-execution buffer and forgets its mode and sizes.
void desc_release_deferred(DescRecord* rec);
// Applies an SQL_DESC_TYPE value to a record; 0 or -1 with a record in diag.
int desc_set_type(int16_t type, int32_t kind, DescRecord* rec, DiagArea* diag);
// 1 when the record's type fields agree, else 0 with a record on the descriptor.
int consistency_check(DescHandle* desc, DescRecord* rec);
