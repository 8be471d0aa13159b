/*
 * Generates, once per process, a small certificate hierarchy for TLS tests and writes each
 * certificate and key as a PEM file in a temporary directory. issue builds one P-256 key and an
 * X.509 v3 certificate. Without an issuer the certificate is a self-signed CA; with one, it is a
 * server certificate signed by the issuer's key. add_extension attaches each extension using the
 * issuer and subject as context. TestCertificates::get runs the generation inside a function-local
 * static Holder, so the files are written on the first call and the directory is removed when
 * static objects are destroyed at exit.
 */
#include "certificates.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "odbc_config.h"

namespace qdtest {
namespace {
// A key and its certificate, owned by whoever holds them and freed with release.
struct Issued {
    EVP_PKEY* key;
    X509* cert;
};

// X509V3_set_ctx gives the extension builder the issuer and subject certificates that values such
// as "hash" read from. A value OpenSSL cannot parse throws. X509_add_ext stores its own copy, so
// the local extension is freed afterwards.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

// A P-256 key and a certificate for it, signed by issuer (self-signed when null).
Issued issue(const char* common_name, const char* alt_names, const Issued* issuer, long serial) {
    Issued out{EVP_EC_gen("P-256"), X509_new()};
    if (!out.key || !out.cert) throw std::runtime_error("certificate generation");
    // The value 2 encodes X.509 version 3, the version that carries extensions.
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    // The validity window runs from one hour before now until seven days after now (7 * 24 * 3600
    // = 604800 seconds).
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 7 * 24 * 3600);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                               -1, -1, 0);
    // A self-signed certificate names itself as issuer and signs with its own key. Otherwise the
    // issuer's subject name and key are used, which is how server and wrong chain to the test CA
    // and untrusted chains to the unknown CA.
    X509* issuer_cert = issuer ? issuer->cert : out.cert;
    X509_set_issuer_name(out.cert, X509_get_subject_name(issuer_cert));
    // CA certificates get CA:TRUE and certificate-signing usage. Leaf certificates get CA:FALSE,
    // server authentication, and the given subject alternative names, which are what host name
    // checks compare against.
    if (!issuer) {
        add_extension(out.cert, issuer_cert, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(out.cert, issuer_cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        add_extension(out.cert, issuer_cert, NID_basic_constraints, "CA:FALSE");
        add_extension(out.cert, issuer_cert, NID_ext_key_usage, "serverAuth");
        add_extension(out.cert, issuer_cert, NID_subject_alt_name, alt_names);
    }
    add_extension(out.cert, issuer_cert, NID_subject_key_identifier, "hash");
    if (!X509_sign(out.cert, issuer ? issuer->key : out.key, EVP_sha256()))
        throw std::runtime_error("certificate signing");
    return out;
}

// with_key selects the private key or the certificate. Only a failed open throws.
void write_pem(const std::string& path, const Issued& item, bool with_key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    if (with_key)
        PEM_write_PrivateKey(f, item.key, nullptr, nullptr, 0, nullptr, nullptr);
    else
        PEM_write_X509(f, item.cert);
    std::fclose(f);
}

void release(Issued& item) {
    EVP_PKEY_free(item.key);
    X509_free(item.cert);
}

struct Holder {
    TestCertificates certs;
    explicit Holder(TestCertificates c) : certs(std::move(c)) {}
    ~Holder() { remove_tree(certs.dir); }
};
}  // namespace

// Static initialization runs the lambda only on the first call. Every key and certificate is freed
// once written, because only the file paths in c are kept.
const TestCertificates& TestCertificates::get() {
    static Holder holder([] {
        TestCertificates c;
        c.dir = make_temp_dir("qd-certs-");
        Issued ca = issue("QD Test CA", nullptr, nullptr, 1);
        Issued other_ca = issue("Unknown CA", nullptr, nullptr, 2);
        Issued server = issue("localhost", "DNS:localhost,IP:127.0.0.1", &ca, 10);
        // Signed by the trusted CA but naming another host, so it can fail only on the name check.
        Issued wrong = issue("elsewhere.invalid", "DNS:elsewhere.invalid", &ca, 11);
        // Carries the same names as server under a different issuer, so it can fail only on trust.
        Issued untrusted = issue("localhost", "DNS:localhost,IP:127.0.0.1", &other_ca, 12);
        c.ca_file = c.dir + "/ca.pem";
        write_pem(c.ca_file, ca, false);
        auto pair = [&](const char* stem, const Issued& item, std::string& cert, std::string& key) {
            cert = c.dir + "/" + stem + ".pem";
            key = c.dir + "/" + stem + ".key";
            write_pem(cert, item, false);
            write_pem(key, item, true);
        };
        pair("server", server, c.server_cert, c.server_key);
        pair("wrong-host", wrong, c.wrong_host_cert, c.wrong_host_key);
        pair("untrusted", untrusted, c.untrusted_cert, c.untrusted_key);
        for (Issued* i : {&ca, &other_ca, &server, &wrong, &untrusted}) release(*i);
        return c;
    }());
    return holder.certs;
}

// The 1 overwrites any existing SSL_CERT_FILE. Unsetting SSL_CERT_DIR leaves the test CA file as
// the only trust location taken from these variables.
void trust_test_ca() {
    setenv("SSL_CERT_FILE", TestCertificates::get().ca_file.c_str(), 1);
    unsetenv("SSL_CERT_DIR");
}

}  // namespace qdtest
