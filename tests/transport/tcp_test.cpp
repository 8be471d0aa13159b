#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <thread>

#include "transport/transport.h"

namespace {
std::atomic<int> sigpipes{0};

// A connected pair made with the transport itself: the driver's end and the far end.
struct Pair {
    int64_t near_end = -1;
    int far_end = -1;
    Pair() {
        int32_t port = 0;
        int64_t listener = tcp_listen(0, &port);
        EXPECT_GT(listener, 0);
        near_end = tcp_connect("127.0.0.1", port, 0, 5);
        far_end = accept(static_cast<int>(listener), nullptr, nullptr);
        close(static_cast<int>(listener));
    }
    ~Pair() {
        if (near_end > 0) close(static_cast<int>(near_end));
        if (far_end >= 0) close(far_end);
    }
    std::string read_far(size_t n) {
        std::string out(n, '\0');
        size_t got = 0;
        while (got < n) {
            ssize_t r = recv(far_end, out.data() + got, n - got, 0);
            if (r <= 0) break;
            got += r;
        }
        out.resize(got);
        return out;
    }
    void write_far(const std::string& bytes) {
        ASSERT_EQ(send(far_end, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
    }
};

TEST(Tcp, TextModeSendEncodes) {
    Pair p;
    const char data[] = {'\x00', 'A', '\xE9'};
    EXPECT_EQ(tcp_send(p.near_end, data, 3, TRANSPORT_UTF8, 5), 3);
    EXPECT_EQ(p.read_far(5), std::string("\xC0\x80"
                                         "A\xC3\xA9",
                                         5));
}

TEST(Tcp, TextModeReceiveKeepsTheServersUtf8) {
    // The low-8-bits narrowing turned U+20AC into 0xAC: the bytes now reach the reply's
    // reader as they came, which counts the characters.
    Pair p;
    for (std::string wire : {std::string("\xC3\xA9"), std::string("\xE2\x82\xAC"), std::string("\xC0\x80", 2),
                             std::string("\xF0\x9F\x98\x80"), std::string("plain")}) {
        p.write_far(wire);
        char buf[16];
        int32_t n = 0;
        std::string got;
        while (got.size() < wire.size() && (n = tcp_recv(p.near_end, buf, sizeof buf, TRANSPORT_UTF8, 5)) > 0)
            got.append(buf, n);
        EXPECT_EQ(got, wire);
    }
}

TEST(Tcp, TextModeSendsUtf8AsItIsAndOtherBytesAsLatin1) {
    Pair p;
    // Two valid sequences, a lone 0xE9, a NUL and a lead byte cut short by the end.
    const std::string data = std::string("\xC5\x81\xF0\x9F\x98\x80\xE9") + '\0' + "\xE6\x9D";
    EXPECT_EQ(tcp_text_chars(data.data(), static_cast<int32_t>(data.size())), 6);
    EXPECT_EQ(tcp_send(p.near_end, data.data(), static_cast<int32_t>(data.size()), TRANSPORT_UTF8, 5),
              static_cast<int32_t>(data.size()));
    const std::string expected = "\xC5\x81\xF0\x9F\x98\x80\xC3\xA9\xC0\x80\xC3\xA6\xC2\x9D";
    EXPECT_EQ(p.read_far(expected.size()), expected);
}

TEST(Tcp, TextModeFindsTheOneByteToTranslateAnywhere) {
    // The ASCII checks look at words of several bytes: a byte that needs translating must
    // be found at every position of texts of every length around the word sizes.
    Pair p;
    for (int length = 1; length <= 80; ++length) {
        for (int at = 0; at < length; ++at) {
            for (char odd : {'\xE9', '\0'}) {
                std::string text(length, 'a');
                text[at] = odd;
                ASSERT_EQ(tcp_send(p.near_end, text.data(), length, TRANSPORT_UTF8, 5), length);
                // Built by appending: gcc 12 at -O3 warns falsely (-Wrestrict) on replace() here.
                std::string expected(text, 0, at);
                expected += odd ? std::string_view("\xC3\xA9") : std::string_view("\xC0\x80", 2);
                expected.append(text, at + 1);
                ASSERT_EQ(p.read_far(expected.size()), expected) << length << " " << at;
                EXPECT_EQ(tcp_text_chars(text.data(), length), length);
            }
        }
    }
}

TEST(Tcp, LongTextModeSendGoesOutInPieces) {
    Pair p;
    std::string data(3000, '\xE9');
    auto before = transport_counters();
    std::string wire;
    std::thread reader([&] { wire = p.read_far(6000); });
    EXPECT_EQ(tcp_send(p.near_end, data.data(), 3000, TRANSPORT_UTF8, 5), 3000);
    reader.join();
    EXPECT_GE(transport_counters().sends - before.sends, 2);
    EXPECT_EQ(wire.size(), 6000u);
    EXPECT_EQ(wire.substr(5998), "\xC3\xA9");
}

TEST(Tcp, ReceiveTimeOutAndPeerClose) {
    Pair p;
    char buf[8];
    EXPECT_EQ(tcp_recv(p.near_end, buf, 8, 0, 1), 0);
    EXPECT_STREQ(transport_error, "receive timed out");
    close(p.far_end);
    p.far_end = -1;
    EXPECT_EQ(tcp_recv(p.near_end, buf, 8, 0, 1), -1);
    EXPECT_STREQ(transport_error, "socket disconnected");
    EXPECT_EQ(tcp_recv(p.near_end, buf, 0, 0, 1), 0);
    EXPECT_EQ(tcp_recv(-1, buf, 8, 0, 1), 0);
}

// A send larger than the socket buffers goes out in several calls, waiting for room between
// them; with nobody reading it ends at the time-out.
TEST(Tcp, LargeSendWaitsForRoomWithinTheTimeOut) {
    Pair p;
    const int small = 64 << 10;  // loopback buffers grow to megabytes otherwise
    setsockopt(static_cast<int>(p.near_end), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.far_end, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    std::string data(2 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 23);
    std::string wire;
    std::thread reader([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        wire = p.read_far(data.size());
    });
    bool sent_any = false;
    EXPECT_EQ(tcp_send(p.near_end, data.data(), int32_t(data.size()), 0, 5, &sent_any), int32_t(data.size()));
    reader.join();
    EXPECT_TRUE(sent_any);
    EXPECT_TRUE(wire == data);

    sent_any = false;
    EXPECT_EQ(tcp_send(p.near_end, data.data(), int32_t(data.size()), 0, 1, &sent_any), 0);
    EXPECT_STREQ(transport_error, "send timed out");
    EXPECT_TRUE(sent_any);
}

TEST(Tcp, SendToClosedPeerRaisesNoSigpipe) {
    struct sigaction sa {
    }, old{};
    sa.sa_handler = [](int) { ++sigpipes; };
    sigaction(SIGPIPE, &sa, &old);
    Pair p;
    close(p.far_end);
    p.far_end = -1;
    std::string big(1 << 20, 'x');
    int32_t rc = 0;
    for (int i = 0; i < 5 && rc >= 0; ++i) rc = tcp_send(p.near_end, big.data(), int32_t(big.size()), 0, 2);
    sigaction(SIGPIPE, &old, nullptr);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(std::string(transport_error).rfind("send failed, error = ", 0), 0u) << transport_error;
    EXPECT_EQ(sigpipes.load(), 0);
}

TEST(Tcp, ConnectFailures) {
    // The error text is read through the call: with the sanitizers, gcc's code in this unit
    // loses the address of the library's thread-local array once name resolution has loaded
    // its modules.
    // A port that was free a moment ago: nothing listens there.
    int32_t port = 0;
    int64_t l = tcp_listen(0, &port);
    close(static_cast<int>(l));
    for (int32_t timeout : {-1, 3}) {
        EXPECT_EQ(tcp_connect("127.0.0.1", port, 0, timeout), -1);
        EXPECT_STREQ(transport_error_text(), "connection refused");
    }
    struct Case {
        const char* server;
        int32_t port;
        const char* text;
    } cases[] = {
        {"1.2.3.256", 9584, "inet_addr failed (invalid ip address?), error = 22"},
        {"127.0.0.1", -1, "port number is invalid"},
        {"127.0.0.1", 65536, "port number is invalid"},
        {"no-such-host.invalid", 9584, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(tcp_connect(c.server, c.port, 0, 3), -1) << c.server;
        const std::string error = transport_error_text();
        if (c.text)
            EXPECT_EQ(error, c.text);
        else
            EXPECT_EQ(error.rfind("gethostbyname failed (invalid server name?)", 0), 0u);
    }
    std::string long_name(251, 'a');
    EXPECT_EQ(tcp_connect(long_name.c_str(), 9584, 0, 3), -1);
    EXPECT_STREQ(transport_error_text(), "server name is too long");
    const_cast<char*>(transport_error_text())[0] = '\0';
    EXPECT_EQ(tcp_connect("127.0.0.1", port, 0, 0), -1);  // a time-out of 0 fails at once, text unchanged
    EXPECT_STREQ(transport_error_text(), "");
    // The all-ones address is a valid address (the connect itself may fail, but not its parsing).
    tcp_connect("255.255.255.255", port, 0, 1);
    EXPECT_EQ(std::string(transport_error_text()).find("inet_addr"), std::string::npos);
}

int connect_from(const char* source, int32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, source, &from.sin_addr);
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    return fd;
}

TEST(Tcp, AcceptTakesOnlyTheServer) {
    int32_t port = 0;
    int64_t l = tcp_listen(0, &port);
    ASSERT_GT(l, 0);
    EXPECT_GT(port, 0);
    int intruder = connect_from("127.0.0.2", port);
    int server = -1;
    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        server = connect_from("127.0.0.1", port);
    });
    int64_t s = tcp_accept(l, "127.0.0.1", 0, 5);
    later.join();
    ASSERT_GT(s, 0);
    // The intruder's connection was closed without a byte.
    char c;
    EXPECT_EQ(recv(intruder, &c, 1, 0), 0);
    EXPECT_EQ(tcp_send(s, "hi", 2, 0, 3), 2);
    EXPECT_EQ(recv(server, &c, 1, 0), 1);
    close(intruder);
    close(server);
    close(static_cast<int>(s));

    // Only an intruder: the wait ends with the time-out.
    l = tcp_listen(0, &port);
    intruder = connect_from("127.0.0.2", port);
    EXPECT_EQ(tcp_accept(l, "localhost", 0, 1), -1);
    EXPECT_STREQ(transport_error, "accept timed out");
    close(intruder);
}
}  // namespace

TEST(Tcp, AListenerGivenTheConnectionsLocalAddressListensThereOnlyAndProbesItsPeers) {
    int32_t port = 0;
    int64_t server = tcp_listen(0, &port);
    ASSERT_GE(server, 0);
    int64_t sock = tcp_connect("127.0.0.1", port, 0, 3);
    ASSERT_GT(sock, 0);
    // Connected sockets send keep-alive probes.
    int keepalive = 0;
    socklen_t size = sizeof keepalive;
    ASSERT_EQ(getsockopt(static_cast<int>(sock), SOL_SOCKET, SO_KEEPALIVE, &keepalive, &size), 0);
    EXPECT_EQ(keepalive, 1);
    uint32_t local = 0;
    ASSERT_TRUE(tcp_local_address(sock, &local));
    EXPECT_EQ(local, htonl(INADDR_LOOPBACK));
    int32_t back_port = 0;
    int64_t listener = tcp_listen(0, &back_port, local);
    ASSERT_GE(listener, 0);
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    ASSERT_EQ(getsockname(static_cast<int>(listener), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK)) << "not every interface";
    EXPECT_EQ(ntohs(bound.sin_port), back_port);
    EXPECT_FALSE(tcp_local_address(listener + 1000, &local));
    tcp_close(listener, 0);
    tcp_close(sock, 0);
    tcp_close(server, 0);
}
