// A statement with its four implicit descriptors and one explicit descriptor, freed after
// each test with a check that no driver memory is left.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/core.h"
#include "desc/desc.h"
#include "offline_statement.h"

struct Diag {
    std::string state;
    std::string message;
    int count = 0;
};

inline Diag first_diag(SQLHDESC h) {
    Diag d;
    SQLCHAR state[6] = {}, msg[256] = {};
    SQLINTEGER native = 0;
    if (SQLGetDiagRec(SQL_HANDLE_DESC, h, 1, state, &native, msg, sizeof msg, nullptr) == SQL_SUCCESS) {
        d.state = reinterpret_cast<char*>(state);
        d.message = reinterpret_cast<char*>(msg);
    }
    SQLINTEGER count = 0;
    SQLGetDiagField(SQL_HANDLE_DESC, h, 0, SQL_DIAG_NUMBER, &count, 0, nullptr);
    d.count = count;
    return d;
}

inline std::string tagged(const std::string& text) {
    return "[Kelo Software][QD6 ODBC Driver]" + text;
}

// Integer arguments travel in the pointer of the descriptor calls.
inline SQLPOINTER iv(intptr_t v) {
    return reinterpret_cast<SQLPOINTER>(v);
}

class DescTest : public OfflineStatementTest {
  protected:
    SQLHANDLE explicit_desc = nullptr;
    DescHandle *ard = nullptr, *apd = nullptr, *ipd = nullptr, *ird = nullptr, *xd = nullptr;

    void SetUp() override {
        OfflineStatementTest::SetUp();
        ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &explicit_desc), SQL_SUCCESS);
        ard = s->implicit_ard;
        apd = s->implicit_apd;
        ipd = s->ipd;
        ird = s->ird;
        xd = static_cast<DescHandle*>(explicit_desc);
    }

    void TearDown() override {
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc), SQL_SUCCESS);
        OfflineStatementTest::TearDown();
    }

    // Describes column n of the result as the result-set description would.
    DescRecord* describe_column(int n, const char* name, int16_t type, int64_t octet_length,
                                int16_t nullable) {
        DescRecord* r = desc_record(ird, n, true);
        EXPECT_NE(r, nullptr);
        if (!r) return nullptr;
        std::snprintf(r->name, sizeof r->name, "%s", name);
        r->type = r->concise_type = type;
        r->octet_length = octet_length;
        r->nullable = nullable;
        r->type_name = r->local_type_name = "CHAR";
        if (ird->count < n) ird->count = uint16_t(n);
        return r;
    }

    // A collection buffer as data at execution leaves it on an application record.
    static void give_deferred_buffer(DescRecord* r, int32_t capacity) {
        r->deferred_buffer = static_cast<char*>(heap_alloc(capacity, true));
        r->deferred_capacity = capacity;
        r->deferred_length = capacity;
        r->deferred_mode = 2;
    }
};
