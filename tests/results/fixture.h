// A statement standing on a row, set up by hand as the description and the fetch would
// leave it: IRD records with their row layout, the row buffer and the state bits.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/core.h"
#include "offline_statement.h"
#include "results/results.h"

struct Column {
    char letter;  // C, N, U, F, D, T, S as the server describes them
    int size = 0;
    int scale = 0;
    const char* name = "";
};

class ResultsTest : public OfflineStatementTest {
  protected:
    SQLHANDLE& hstmt = stmt;

    // Fills the IRD as a description of these columns would, back to back in a row.
    void describe(std::initializer_list<Column> columns) {
        // Records past the count are reset on the way: create them all, then count them.
        const int n = static_cast<int>(columns.size());
        if (n > s->ird->count) {
            ASSERT_NE(desc_record(s->ird, n, true), nullptr);
        }
        s->ird->count = static_cast<uint16_t>(n);
        int k = 0;
        int32_t offset = 0;
        for (const Column& c : columns) {
            DescRecord* r = desc_record(s->ird, ++k, false);
            ASSERT_NE(r, nullptr);
            describe_one(r, c);
            r->row_offset = offset;
            offset += r->row_width;
        }
        s->state = STMT_EXECUTED | STMT_HAS_RESULT | STMT_ON_ROW;
        s->row_count = -1;
        s->row_position = 1;
        s->getdata_column = -1;
    }

    DescRecord* ird(int k) { return desc_record(s->ird, k, false); }

    // Stores a fetched row, growing the buffer as the fetch does.
    void set_row(const std::string& row) {
        int32_t need = static_cast<int32_t>(row.size());
        if (need > s->row_capacity || !s->row_buffer) {
            s->row_buffer =
                static_cast<char*>(s->row_buffer ? heap_realloc(s->row_buffer, need ? need : 1, false)
                                                 : heap_alloc(need ? need : 1, false));
            s->row_capacity = need ? need : 1;
        }
        std::memcpy(s->row_buffer, row.data(), row.size());
        s->row_length = need;
        s->getdata_column = 0;
    }

    // "STATE message" of the statement's first diagnostic, or "" when there is none.
    std::string first_diag() const {
        if (s->diagnostics.record_count == 0) return "";
        const DiagRecord& r = s->diagnostics.records[0];
        return std::string(r.sqlstate) + " " + r.message;
    }

  private:
    static void describe_one(DescRecord* r, const Column& c) {
        std::strncpy(r->name, c.name, DESC_NAME_SIZE - 1);
        std::strncpy(r->label, c.name, DESC_NAME_SIZE - 1);
        r->unnamed = c.name[0] ? SQL_NAMED : SQL_UNNAMED;
        r->searchable = SQL_PRED_SEARCHABLE;
        r->literal_prefix[0] = r->literal_suffix[0] = '\'';
        r->nullable = SQL_NULLABLE;
        r->unsigned_ = SQL_TRUE;
        switch (c.letter) {
            case 'C':
                r->row_width = r->length = r->octet_length = r->display_size = c.size;
                r->type = r->concise_type = SQL_CHAR;
                r->case_sensitive = SQL_TRUE;
                r->type_name = r->local_type_name = "CHAR";
                r->nullable = SQL_NO_NULLS;
                break;
            case 'N':
            case 'U':
                r->row_width = r->display_size = c.size + (c.scale > 0);
                r->type = r->concise_type = SQL_NUMERIC;
                r->precision = static_cast<int16_t>(c.size);
                r->scale = static_cast<int16_t>(c.scale);
                r->fixed_prec_scale = c.scale > 0 ? SQL_TRUE : SQL_FALSE;
                r->num_prec_radix = 10;
                r->literal_prefix[0] = r->literal_suffix[0] = '\0';
                r->type_name = r->local_type_name = "NUMERIC";
                r->unsigned_ = c.letter == 'U';
                break;
            case 'F':
                r->row_width = c.size;
                r->display_size = 24;
                r->octet_length = 8;
                r->type = r->concise_type = SQL_DOUBLE;
                r->precision = 15;
                r->num_prec_radix = 10;
                r->literal_prefix[0] = r->literal_suffix[0] = '\0';
                r->type_name = r->local_type_name = "DOUBLE";
                r->unsigned_ = SQL_FALSE;
                break;
            case 'D':
                r->row_width = r->length = r->display_size = 10;
                r->octet_length = 6;
                r->type = SQL_DATETIME, r->concise_type = SQL_TYPE_DATE, r->datetime_interval_code = 1;
                r->type_name = r->local_type_name = "DATE";
                break;
            case 'T':
                r->row_width = r->length = r->display_size = 12;
                r->octet_length = 6;
                r->precision = 3;
                r->type = SQL_DATETIME, r->concise_type = SQL_TYPE_TIME, r->datetime_interval_code = 2;
                r->type_name = r->local_type_name = "TIME";
                break;
            case 'S':
                r->row_width = r->length = r->display_size = 23;
                r->octet_length = 16;
                r->precision = 3;
                r->type = SQL_DATETIME, r->concise_type = SQL_TYPE_TIMESTAMP, r->datetime_interval_code = 3;
                r->type_name = r->local_type_name = "TIMESTAMP";
                break;
        }
    }
};

// Bytes of a value, to compare what a conversion wrote.
template <class T>
std::string bytes_of(const T& v) {
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}
