// Server fields and application text read as dates, times and exact numerics.
#include <cstdint>
#include <cstring>
#include <vector>

#include "results/results.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The field is handed over without a terminator, exactly as long as the input.
    std::vector<char> field(data, data + size);
    char out[23];
    for (int kind : {SQL_TYPE_DATE, SQL_TYPE_TIME, SQL_TYPE_TIMESTAMP}) {
        int n = parse_datetime_text(field.data(), static_cast<int32_t>(size), kind, out);
        if (n != -1 && n != 10 && n != 12 && n != 23) __builtin_trap();
    }
    if (size < 2) return 0;
    // The first two bytes choose precision and scale (-1 lets the value decide).
    const int precision = static_cast<int8_t>(data[0]) % 40;
    const int scale = static_cast<int8_t>(data[1]) % 40;
    std::vector<char> text(data + 2, data + size);
    text.push_back('\0');
    SQL_NUMERIC_STRUCT n;
    text_to_numeric(text.data(), precision, scale, &n);
    return 0;
}
