// Certificates for TLS tests, generated on first use in a temporary directory (no key is
// ever committed): a test CA, a server certificate signed by it for 127.0.0.1 and
// localhost, one signed by it for another host only, and one for 127.0.0.1 and localhost
// signed by a CA nobody trusts. Point the driver at the CA with trust_test_ca().
#pragma once
#include <string>

namespace qdtest {

struct TestCertificates {
    std::string dir;
    std::string ca_file;  // the test CA certificate (PEM)
    std::string server_cert, server_key;
    std::string wrong_host_cert, wrong_host_key;  // names only "elsewhere.invalid"
    std::string untrusted_cert, untrusted_key;    // issued by an unknown CA

    // Generated once per process; removed at exit.
    static const TestCertificates& get();
};

// Sets SSL_CERT_FILE to the test CA (the driver's TLS layer reads the default trust
// locations, which honour it) and unsets SSL_CERT_DIR.
void trust_test_ca();

}  // namespace qdtest
