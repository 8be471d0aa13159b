// Loads the TLS library by its versioned name, the one the headers were written for, and
// looks up every call once. It stays loaded until the process ends: the library keeps
// process-wide state that does not survive being unloaded.
#include "transport/openssl_calls.h"

#include <dlfcn.h>

#include <string>

#include "transport/wait.h"

#define QD_STRINGIFY2(x) #x
#define QD_STRINGIFY(x) QD_STRINGIFY2(x)

namespace {
constexpr const char* LIBRARY = "libssl.so." QD_STRINGIFY(OPENSSL_VERSION_MAJOR);

struct Loaded {
    OpenSslCalls calls{};
    std::string failure;  // empty when every call was found
};

Loaded load() {
    Loaded l;
    void* handle = dlopen(LIBRARY, RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = dlerror();
        l.failure = std::string("cannot load ") + LIBRARY + ": " + (why ? why : "unknown reason");
        return l;
    }
    // The handle's scope holds libssl and what it depends on, so the crypto calls are found too.
#define QD_OPENSSL_LOOKUP(name)                                                    \
    l.calls.name = reinterpret_cast<decltype(l.calls.name)>(dlsym(handle, #name)); \
    if (!l.calls.name && l.failure.empty()) l.failure = std::string(LIBRARY) + " lacks " #name;
    QD_OPENSSL_CALLS(QD_OPENSSL_LOOKUP)
#undef QD_OPENSSL_LOOKUP
    return l;
}
}  // namespace

const OpenSslCalls* openssl_calls() {
    static const Loaded loaded = load();
    if (!loaded.failure.empty()) {
        set_transport_error("%s", loaded.failure.c_str());
        return nullptr;
    }
    return &loaded.calls;
}
