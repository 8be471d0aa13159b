// Shared by the connection and statement attribute tables: where an attribute lives,
// and how its value crosses the interface.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <type_traits>

#include "core/core.h"

// The width the application reads: 32-bit for SQLUINTEGER attributes, the full 64 bits
// for the SQLULEN ones, a pointer, a string, or nothing at all.
enum class AttrWidth : uint8_t { u32, ulen, pointer, text, none };

// A field of a handle or descriptor, whatever its own type. Integer fields are 32-bit
// values read back zero-extended; pointer fields are held whole.
struct AttrField {
    void* at = nullptr;
    uint64_t (*read)(const void*) = nullptr;
    void (*write)(void*, uint64_t) = nullptr;
    uint64_t constant = 0;  // the value when there is no field

    uint64_t get() const { return read ? read(at) : constant; }
    bool set(uint64_t v) const {
        if (!write) return false;
        write(at, v);
        return true;
    }
};

namespace attr_detail {
template <class T>
uint64_t read_as(const void* at) {
    const T& f = *static_cast<const T*>(at);
    if constexpr (std::is_pointer_v<T>)
        return reinterpret_cast<uintptr_t>(f);
    else if constexpr (sizeof(T) == 4)
        return static_cast<uint32_t>(f);
    else
        return static_cast<uint64_t>(f);
}
template <class T>
void write_as(void* at, uint64_t v) {
    T& f = *static_cast<T*>(at);
    if constexpr (std::is_pointer_v<T>)
        f = reinterpret_cast<T>(static_cast<uintptr_t>(v));
    else
        f = static_cast<T>(v);
}
}  // namespace attr_detail

template <class T>
AttrField field(T& f) {
    return {&f, &attr_detail::read_as<T>, &attr_detail::write_as<T>, 0};
}
inline AttrField constant(uint64_t v) {
    return {nullptr, nullptr, nullptr, v};
}
inline AttrField no_field() {
    return {};
}

// The integer an application passes in ValuePtr.
inline uint64_t attr_integer(SQLPOINTER value) {
    return reinterpret_cast<uintptr_t>(value);
}

// Stores an integer or pointer answer at the width the attribute has; BufferLength does
// not matter for these. Returns SQL_SUCCESS.
SQLRETURN attr_put_value(AttrWidth width, uint64_t v, SQLPOINTER out, SQLINTEGER* length);
// Stores a string answer by the one text rule; records 01004 on truncation (the entry
// point turns that into SQL_SUCCESS_WITH_INFO).
SQLRETURN attr_put_text(DiagArea* diag, const char* text, SQLPOINTER out, SQLINTEGER buffer_length,
                        SQLINTEGER* length);
// Stores v in f at the attribute's width: a 32-bit attribute keeps the low 32 bits (its
// upper half is not part of the value); an SQLULEN one that does not fit the 32-bit field
// is refused with HY024 rather than silently cut. 0 or -1.
int attr_store(DiagArea* diag, AttrWidth width, const AttrField& f, uint64_t v);
