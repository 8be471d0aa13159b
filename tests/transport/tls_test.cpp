/*
 * Exercises the driver's TLS transport against a scripted peer and against raw OpenSSL servers.
 * Each test sets up a peer with a test certificate and connects through the ODBC entry points or
 * the transport functions directly. It then checks the result, the frames the peer recorded, and
 * tls_session_count, which must be back to zero after each failure or disconnect. The tests cover
 * certificate checks on outgoing connections and on the connection the server opens back, which
 * ENCRYPTION values turn TLS on, writes of many sizes without SIGPIPE, and a handshake bounded by
 * the timeout.
 */
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "certificates.h"
#include "core/core.h"
#include "protocol/protocol.h"
#include "scripted_peer.h"
#include "transport/transport.h"

using qdtest::Reply;

namespace {
// Trusts the test CA before building the options, so whether a handshake succeeds depends only on
// the certificate and key passed in.
qdtest::PeerOptions tls_peer(const std::string& cert, const std::string& key) {
    qdtest::trust_test_ca();
    qdtest::PeerOptions o;
    o.tls = true;
    o.certificate_file = cert;
    o.key_file = key;
    return o;
}

qdtest::PeerOptions good_peer() {
    const auto& certs = qdtest::TestCertificates::get();
    return tls_peer(certs.server_cert, certs.server_key);
}

std::string diag_of(const qdtest::Connected& c) {
    return qdtest::first_diagnostic(SQL_HANDLE_DBC, c.dbc);
}

TEST(Tls, SessionInBothConnectModes) {
    qdtest::ScriptedPeer peer(good_peer());
    // Runs the same session with the default string, LOCALPORT=0 and SERVER=localhost; frames are
    // cleared each pass so the counts below cover only that connection.
    for (std::string extra : {std::string(), std::string("LOCALPORT=0;"), std::string("SERVER=localhost;")}) {
        peer.clear_frames();
        auto c = qdtest::connect_to(peer, extra);
        ASSERT_EQ(c->connect_result, SQL_SUCCESS) << diag_of(*c) << " " << extra;
        EXPECT_EQ(c->conn()->transport_flags, TRANSPORT_UTF8 | TRANSPORT_TLS);
        // The hello and start connections released theirs; only the session's remains.
        EXPECT_EQ(tls_session_count(), 1);
        EXPECT_EQ(peer.frames("CONNECT").at(0).data, "tester secret DATABASE qdtest CLIENT");
        EXPECT_EQ(peer.frames().size(), 3u);
        ASSERT_EQ(SQLDisconnect(c->dbc), SQL_SUCCESS);
        c->stmt = nullptr;
        // Disconnecting must release the session's TLS state and send exactly one DISCNCT frame.
        EXPECT_EQ(tls_session_count(), 0);
        EXPECT_EQ(peer.frames("DISCNCT").size(), 1u);
    }
    // An id that was never handed out is refused with -1.
    EXPECT_EQ(tls_release(12345), -1);
}

TEST(Tls, CertificateMustVerifyAndNameTheServer) {
    const auto& certs = qdtest::TestCertificates::get();
    struct Case {
        std::string cert, key;
    } cases[] = {{certs.wrong_host_cert, certs.wrong_host_key}, {certs.untrusted_cert, certs.untrusted_key}};
    for (auto& k : cases) {
        qdtest::ScriptedPeer peer(tls_peer(k.cert, k.key));
        auto c = qdtest::connect_to(peer);
        EXPECT_EQ(c->connect_result, SQL_ERROR);
        EXPECT_EQ(diag_of(*c),
                  "08001 [Kelo Software][QD6 ODBC Driver]Client unable to establish connection: "
                  "error:0A000086:SSL routines::certificate verify failed");
        // The handshake fails before any frame is sent, so the peer records nothing and no session
        // is left.
        EXPECT_EQ(peer.frames().size(), 0u);
        EXPECT_EQ(tls_session_count(), 0);
    }
}

TEST(Tls, ConnectionBackIsVerifiedLikeTheOthers) {
    // The driver is the TLS client on the connection the server opens to it as well; a
    // certificate for another host is refused there just the same.
    const auto& certs = qdtest::TestCertificates::get();
    qdtest::trust_test_ca();
    int32_t port = 0;
    int64_t listener = tcp_listen(0, &port);
    ASSERT_GT(listener, 0);
    // This thread plays the server connecting back and presents the wrong-host certificate as the
    // TLS server; the result of SSL_accept is ignored, since it only has to offer the certificate.
    std::thread back([&] {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_use_certificate_chain_file(ctx, certs.wrong_host_cert.c_str());
        SSL_CTX_use_PrivateKey_file(ctx, certs.wrong_host_key.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        SSL_accept(ssl);
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        close(fd);
    });
    // The driver, as TLS client on the accepted socket, must reject the peer with -1 and leave
    // OpenSSL's reason in transport_error.
    EXPECT_EQ(tcp_accept(listener, "127.0.0.1", TRANSPORT_TLS, 5), -1);
    back.join();
    EXPECT_STREQ(transport_error, "error:0A000086:SSL routines::certificate verify failed");
    EXPECT_EQ(tls_session_count(), 0);
}

TEST(Tls, EncryptionValues) {
    qdtest::ScriptedPeer peer(good_peer());
    struct Case {
        const char* value;
        bool encrypt;
    } cases[] = {{"Yes", true}, {"y", true},     {"YE", true},          {"yes ", true}, {" Yes\t", true},
                 {"no", false}, {"Yess", false}, {"Yes please", false}, {"", false},    {"1", false}};
    for (auto& k : cases) {
        // The peer speaks only TLS: a plain client is cut off at once.
        std::string text = "DATABASE=d;SERVER=127.0.0.1;SERVERPORT=" + std::to_string(peer.port()) +
                           ";ENCRYPTION=" + k.value;
        SQLHENV env;
        SQLHDBC dbc;
        SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
        SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
        // A one-second login timeout keeps each attempt short.
        static_cast<ConnHandle*>(dbc)->login_timeout = 1;
        SQLRETURN rc = SQLDriverConnect(dbc, nullptr, reinterpret_cast<SQLCHAR*>(text.data()), SQL_NTS,
                                        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
        // Success must match k.encrypt, because the peer drops any plain client.
        EXPECT_EQ(SQL_SUCCEEDED(rc), k.encrypt)
            << "'" << k.value << "' " << qdtest::first_diagnostic(SQL_HANDLE_DBC, dbc);
        SQLDisconnect(dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    EXPECT_EQ(tls_session_count(), 0);
}

TEST(Tls, WritesOfAnySizeAndNoSigpipe) {
    // Static, so the captureless lambda installed as the signal handler can reach it.
    static std::atomic<int> sigpipes{0};
    qdtest::ScriptedPeer peer(good_peer());
    // The peer answers each PUT with the payload's byte count, which proves the whole payload
    // arrived.
    peer.on("PUT", [](const qdtest::Frame& f) { return Reply::ok(std::to_string(f.data.size())); });
    auto c = qdtest::connect_to(peer);
    ASSERT_EQ(c->connect_result, SQL_SUCCESS) << diag_of(*c);
    DiagArea diag{};
    // Sizes run from 1 byte up to 3 << 20 = 3145728 bytes.
    for (int size : {1, 513, 514, 70000, 3 << 20}) {
        std::string data(size, '\xE9');  // two bytes each on the wire
        char reply[16];
        int32_t length = sizeof reply;
        // Each server_exchange call is made with the connection lock held.
        LockHold lock(c->conn()->lock);
        ASSERT_EQ(
            server_exchange(c->conn(), NO_STATEMENT_ID, "PUT     ", data.data(), size, &diag, reply, &length),
            REPLY_OK)
            << size << " " << diag.records[0].message;
        EXPECT_EQ(std::string(reply, length), std::to_string(size));
    }
    struct sigaction sa {
    }, old{};
    // Counts SIGPIPE deliveries; the previous action is saved in old and restored after the
    // writes.
    sa.sa_handler = [](int) { ++sigpipes; };
    sigaction(SIGPIPE, &sa, &old);
    // With close set, the peer hangs up after answering BYE, so that exchange fails and the next
    // write goes to a closed connection.
    Reply close = Reply::ok();
    close.close = true;
    peer.queue("BYE", close);
    {
        LockHold lock(c->conn()->lock);
        EXPECT_EQ(
            server_exchange(c->conn(), NO_STATEMENT_ID, "BYE     ", nullptr, 0, &diag, nullptr, nullptr),
            REPLY_FAILED);
        // A 4 MiB write to the hung-up peer must fail with a diagnostic rather than raise SIGPIPE.
        std::string big(4 << 20, 'x');
        diag_clear(&diag);
        EXPECT_EQ(server_exchange(c->conn(), NO_STATEMENT_ID, "PUT     ", big.data(), int32_t(big.size()),
                                  &diag, nullptr, nullptr),
                  REPLY_FAILED);
    }
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(sigpipes.load(), 0);
    // rfind with position 0 checks that the message starts with the sslsend prefix.
    EXPECT_EQ(std::string(diag.records[0].message)
                  .rfind("Communication link failure, write failed: sslsend failed, ", 0),
              0u)
        << diag.records[0].message;
    // The failed write also resets the socket to -1 and frees the TLS session.
    EXPECT_EQ(c->conn()->socket, -1);
    EXPECT_EQ(tls_session_count(), 0);
}

// The listener never accepts or answers, so tcp_connect with a one-second timeout must give up
// well within three seconds and report the handshake timeout.
TEST(Tls, HandshakeIsBoundedByTheTimeOut) {
    // Something that takes the connection and never answers the client hello.
    int32_t port = 0;
    int64_t listener = tcp_listen(0, &port);
    ASSERT_GT(listener, 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(tcp_connect("127.0.0.1", port, TRANSPORT_TLS, 1), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_STREQ(transport_error, "TLS handshake timed out");
    EXPECT_EQ(tls_session_count(), 0);
    close(static_cast<int>(listener));
}
}  // namespace
