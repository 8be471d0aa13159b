// Driver information and the attribute calls. The SQLGetInfo answers are one constant
// table, exposed so that tests and tools can list every answer the driver gives.
#pragma once
#include <sql.h>
#include <sqlext.h>

#include <cstdint>
#include <span>

enum class InfoKind : uint8_t { text, u16, u32 };

// Where an answer comes from: a constant of the driver or a field of the connection.
enum class InfoSource : uint8_t {
    constant,
    data_source_name,
    user_name,
    current_catalog,
    access_mode,     // "Y" for a read-only connection, else "N"
    server_version,  // "%02d.%02d.%04d" from the last session's server version
};

struct InfoEntry {
    SQLUSMALLINT type;
    const char* name;
    InfoKind kind;
    InfoSource source;
    const char* text;      // text answers from the constant source
    uint32_t value;        // numeric answers, from min_version on
    int32_t min_version;   // server major version the value needs; 0 = any
    uint32_t older_value;  // the answer below min_version (also when no session was had)
};

std::span<const InfoEntry> info_entries();
// Null for an information type the driver does not answer.
const InfoEntry* info_lookup(SQLUSMALLINT type);
