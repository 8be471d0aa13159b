// Attribute lists as ConfigDSN and the file data-source path receive them: read only within
// the list, every value cut to fit its slot.
#include <cstdint>
#include <cstring>
#include <vector>

#include "setup/dsn_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The view is exactly as long as the input; no terminator follows it.
    std::vector<char> list(data, data + size);
    DsnSettings settings{};
    parse_attribute_view(std::string_view(list.data(), size), &settings);
    for (const DsnSetting& s : settings.settings)
        if (s.given > 1 || strnlen(s.value, sizeof s.value) == sizeof s.value) __builtin_trap();
    // The same input closed as an installer would close it.
    list.push_back('\0');
    list.push_back('\0');
    DsnSettings closed{};
    parse_attributes(list.data(), &closed);
    if (attribute_list_length(list.data()) > static_cast<int32_t>(list.size())) __builtin_trap();
    return 0;
}
