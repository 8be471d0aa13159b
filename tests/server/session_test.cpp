// Sessions: both connect flows, log-in checks, keep-alive, malformed input, many sessions, TLS.
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include "server_fixture.h"

namespace qdtest {

TEST_F(ServerTest, HelloAnswersVersionSix) {
    Client c;
    // A nullptr TLS context makes this a plain connection, and HELLO is answered before any START
    // or CONNECT.
    ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
    Reply r = c.exchange("HELLO");
    EXPECT_EQ(r.code, OK);
    EXPECT_EQ(r.data, "Kelo QD 6.1.0");
    // The sequence field is echoed byte for byte on every reply.
    EXPECT_FALSE(c.exchange("HELLO").failed);
}

TEST_F(ServerTest, ServerConnectsBackToListeningClient) {
    Login login;
    // START names a port the client listens on, so the server opens the session connection towards
    // the client.
    login.server_connects_back = true;
    Reply connect;
    std::string why;
    auto s = open_session(server_.port(), login, nullptr, &connect, &why);
    ASSERT_TRUE(s) << why;
    EXPECT_EQ(connect.data.size(), 8u);  // no keep-alive asked by default
    EXPECT_EQ(s->exchange("DISCNCT").code, OK);
}

TEST_F(ServerTest, ClientConnectsToPortNamedByStart) {
    Login login;
    login.server_connects_back = false;
    auto s = session(login);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
    EXPECT_EQ(s->exchange("DISCNCT").code, OK);
}

// A wrong password and an unknown user get the same code, so the reply does not tell which one was
// wrong; the log checks make sure neither password appears in the server's log.
TEST_F(ServerTest, WrongPasswordIsRefusedWith28000) {
    Login login;
    login.password = "WRONG";
    Reply connect;
    std::string why;
    EXPECT_FALSE(open_session(server_.port(), login, nullptr, &connect, &why));
    EXPECT_EQ(connect.code, "ERR28000");
    login.user = "NOBODY";
    login.password = "KESTRELZ";
    EXPECT_FALSE(open_session(server_.port(), login, nullptr, &connect, &why));
    EXPECT_EQ(connect.code, "ERR28000");
    EXPECT_EQ(server_.log().find("KESTRELZ"), std::string::npos);
    EXPECT_EQ(server_.log().find("WRONG"), std::string::npos);
}

// The lower-case user logs in with the right password; with the lower-case password the same user
// is refused.
TEST_F(ServerTest, UserNameIgnoresCaseButPasswordDoesNot) {
    Login login;
    login.user = "defaultuser";
    EXPECT_TRUE(session(login));
    login.password = "kestrelz";
    Reply connect;
    EXPECT_FALSE(open_session(server_.port(), login, nullptr, &connect, nullptr));
}

// A bare connection without START and CONNECT gets the same refusal for every statement command.
TEST_F(ServerTest, StatementsNeedALogin) {
    Client c;
    ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
    EXPECT_EQ(c.exchange("EXECUTE", "SELECT 1").code, "ERR08003");
    EXPECT_EQ(c.exchange("GETROWN ", "", "1").code, "ERR08003");
}

TEST_F(ServerTest, StartRefusesUnreachablePort) {
    Client c;
    ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
    // Port 1 on loopback has no listener: the server says so instead of leaving the client waiting.
    EXPECT_EQ(c.exchange("START", "1 DEFAULTUSER").code, "ERR08001");
    // A port that is not a number is refused with the same code as one nobody listens on.
    EXPECT_EQ(c.exchange("START", "x DEFAULTUSER").code, "ERR08001");
}

TEST_F(ServerTest, MalformedFrameEndsOnlyThatSession) {
    {
        Client c;
        ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
        // A frame whose fields do not parse: the server ends this connection, not the server
        // process.
        ASSERT_TRUE(c.send_raw("       1                HELLO   xx     12"));
        EXPECT_TRUE(c.closed_by_peer(5000));
    }
    {
        Client c;  // a length beyond any request
        ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
        ASSERT_TRUE(c.send_raw("       1                EXECUTE 99999999"));
        EXPECT_TRUE(c.closed_by_peer(5000));
    }
    {
        Client c;  // vanishes inside a frame
        ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
        // The client is destroyed at the end of this scope with its frame half sent.
        ASSERT_TRUE(c.send_raw("       1                EXECUTE       50SELECT"));
    }
    // After the three bad connections a new session still works, and the log names the malformed
    // request.
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
    EXPECT_NE(server_.log().find("malformed request"), std::string::npos);
}

// Forty connections in a burst, each closed at once: under load the server may not yet have seen
// them close when the next arrive, and every one of them is to reach the request parser.
class BurstTest : public ServerTest {
  protected:
    std::vector<std::string> extra_args() override { return {"--max-unauthenticated", "64"}; }
};

TEST_F(BurstTest, RandomBytesNeverStopTheServer) {
    // A fixed seed makes the junk the same on every run, so a failure can be repeated.
    unsigned seed = 12345;
    // A linear congruential step; the result keeps bits 16 to 23 of the new seed, so it is always
    // in 0..255.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0xFF; };
    for (int i = 0; i < 40; ++i) {
        Client c;
        ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
        std::string junk;
        // next() % 200 lies in 0..199, so each connection sends between 1 and 200 bytes.
        size_t n = 1 + next() % 200;
        for (size_t k = 0; k < n; ++k) junk.push_back(static_cast<char>(next()));
        // Every odd connection starts its junk with the same 8 characters as the well-formed
        // frames in this file, so its bytes reach the fields after the first.
        if (i % 2) junk.replace(0, std::min<size_t>(junk.size(), 8), "       1");
        // The result is not checked: the test needs only that the server survives, and it may
        // already have closed the connection.
        c.send_raw(junk);
    }
    // Logged in: requests with random statement ids, offsets and texts.
    auto s = session();
    ASSERT_TRUE(s);
    const char* cmds[] = {"GETROWN",  "GETROWA",  "GETROWR", "GETROWCT", "DISCARD",
                          "PSUPDATE", "PSDELETE", "EXECUTE", "EXECNONE", "CATALOG"};
    // 200 requests cycle through the ten commands with statement ids 0 to 3 and 0 to 39 random
    // bytes of data.
    for (int i = 0; i < 200; ++i) {
        std::string data, id = std::to_string(next() % 4);
        for (size_t k = 0, n = next() % 40; k < n; ++k) data.push_back(static_cast<char>(next()));
        Reply r = s->exchange(cmds[i % 10], data, id);
        // Any error code is accepted; only a request that gets no reply fails the test.
        ASSERT_FALSE(r.failed) << i;
    }
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
    // A further login after all the junk shows the server still accepts sessions.
    EXPECT_TRUE(session());
}

TEST_F(ServerTest, UnknownCommandGetsAnErrorReply) {
    auto s = session();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->exchange("BOGUS").code, "ERRHYC00");
    // The unknown command leaves the session usable for the next statement.
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 2").code, SET);
}

TEST_F(ServerTest, ManySessionsAtOnce) {
    std::vector<std::thread> threads;
    // Atomic because all eight threads increment it.
    std::atomic<int> good{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            Login login;
            // Even threads have the server connect back, odd ones connect to the port it names, so
            // both flows run at the same time.
            login.server_connects_back = t % 2 == 0;
            auto s = open_session(server_.port(), login, nullptr, nullptr, nullptr);
            if (!s) return;
            bool ok = true;
            for (int i = 0; i < 20; ++i) {
                // Each thread writes its own ids: for t = 3 and i = 5, v is "305", the row id is
                // 1305 and the name is "n305", so no two threads touch the same row.
                std::string v = std::to_string(t * 100 + i);
                // Results are gathered in ok rather than asserted inside the thread; the main
                // thread checks that all eight succeeded.
                ok &= s->exchange("EXECUTE", "INSERT INTO customers (id, name) VALUES (" +
                                                 std::to_string(1000 + t * 100 + i) + ", 'n" + v + "')")
                          .data == "1";
                Reply q = s->exchange(
                    "EXECUTE", "SELECT name FROM customers WHERE id = " + std::to_string(1000 + t * 100 + i));
                Desc d = parse_desc(q.data);
                ok &= q.code == SET && d.count == "1";
                Reply row = s->exchange("GETROWN", "", d.id);
                // The row data begins with the stored name, so only its first v.size() + 1
                // characters are compared.
                ok &= row.code == OK && row.data.substr(0, v.size() + 1) == "n" + v;
                // The statement is discarded every round, so at most one result set per session
                // stays open.
                ok &= s->exchange("DISCARD", "", d.id).code == OK;
            }
            // A thread counts only when every one of its 20 rounds passed and DISCNCT was
            // accepted.
            if (ok && s->exchange("DISCNCT").code == OK) ++good;
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 8) << server_.log();
}

TEST_F(ServerTest, StopEndsOpenSessionsCleanly) {
    auto s = session();
    ASSERT_TRUE(s);
    // The result set is left open and unread when the server is told to stop.
    Reply q = s->exchange("EXECUTE", "SELECT * FROM series");
    ASSERT_EQ(q.code, SET);
    EXPECT_EQ(server_.stop(), 0) << server_.log();
    EXPECT_TRUE(s->closed_by_peer(5000));
    // A fresh server is needed because TearDown expects to stop one with status 0.
    ASSERT_TRUE(server_.start());  // TearDown stops this one
}

class KeepAliveTest : public ServerTest {
  protected:
    std::vector<std::string> extra_args() override { return {"--keepalive", "2"}; }
};

TEST_F(KeepAliveTest, ConnectReplyCarriesIntervalAndAliveackIsAccepted) {
    Reply connect;
    std::string why;
    auto s = open_session(server_.port(), {}, nullptr, &connect, &why);
    ASSERT_TRUE(s) << why;
    // With --keepalive the CONNECT reply carries the interval as a second 8-character field.
    ASSERT_EQ(connect.data.size(), 16u);
    EXPECT_EQ(connect.data.substr(8), "       2");
    // ALIVEACK is sent unasked, alone and twice in one write; the statement after them must still
    // get its own SET.
    ASSERT_TRUE(s->send_raw("ALIVEACK"));
    ASSERT_TRUE(s->send_raw("ALIVEACKALIVEACK"));
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
    // 2.1 seconds is past one 2-second interval, after which one more ALIVEACK and DISCNCT must
    // still work.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
    ASSERT_TRUE(s->send_raw("ALIVEACK"));
    EXPECT_EQ(s->exchange("DISCNCT").code, OK);
}

class ShortKeepAliveTest : public ServerTest {
  protected:
    std::vector<std::string> extra_args() override { return {"--keepalive", "1"}; }
};

TEST_F(ShortKeepAliveTest, SilentSessionEndsAfterThreeIntervalsAndTenSeconds) {
    auto s = session();
    ASSERT_TRUE(s);
    // Three seconds of silence with a 1-second interval must not end the session yet.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);  // a short silence is allowed
    // The silence is timed from the last reply, so the sleep before it does not count.
    auto last = std::chrono::steady_clock::now();
    EXPECT_TRUE(s->closed_by_peer(30000));
    auto silent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last);
    EXPECT_GE(silent.count(), 12500);  // 3 x 1 s + 10 s
    // The upper bound catches a time-out that comes far later than the 13 seconds expected.
    EXPECT_LT(silent.count(), 25000);
    EXPECT_NE(server_.log().find("idle time-out"), std::string::npos) << server_.log();
}

class UsersFileTest : public ServerTest {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        std::string users = dir_ + "/users";
        // The users file is made by the server's own --hash-password mode, reading the password
        // from standard input, and made readable by its owner only so that the start accepts it.
        ASSERT_EQ(
            run_command("echo 'open sesame' | " QDSERVER_PATH " --hash-password alice --iterations 2000 > " +
                        users + " && chmod 600 " + users),
            0);
        // The line must hold the user, the scheme and the 2000 iterations asked for.
        ASSERT_EQ(run_command("grep -q '^alice:pbkdf2-sha256:2000:' " + users), 0);
        ASSERT_NE(run_command("grep -q 'sesame' " + users), 0);  // never in the clear
        // The base SetUp runs last because extra_args reads dir_, which must be set by then.
        ServerTest::SetUp();
    }
    std::vector<std::string> extra_args() override { return {"--users", dir_ + "/users"}; }
    std::string dir_;
};

TEST_F(UsersFileTest, OnlyTheUsersOfTheFileLogIn) {
    Login alice;
    alice.user = "alice";
    alice.password = "open sesame";  // a blank: quoted from the blank on
    EXPECT_TRUE(session(alice));
    Reply connect;
    // Given a users file, the default login is refused even though it works without one.
    EXPECT_FALSE(open_session(server_.port(), {}, nullptr, &connect, nullptr));
    EXPECT_EQ(connect.code, "ERR28000");
}

TEST_F(UsersFileTest, GroupWritableFileStopsTheStart) {
    // The fixture's server has already started with the file at 0600; only the second start sees
    // it group-writable.
    ASSERT_EQ(chmod((dir_ + "/users").c_str(), 0660), 0);
    ServerProcess refused;
    // The same arguments that worked for the fixture's server now keep this one from starting, and
    // its log gives the reason.
    EXPECT_FALSE(refused.start({"--users", dir_ + "/users"}));
    EXPECT_NE(refused.log().find("is writable by group or others"), std::string::npos) << refused.log();
}

class TlsTest : public ServerTest {
  protected:
    void SetUp() override {
        dir_ = make_temp_dir();
        // A throw-away CA and a server certificate for localhost, made at test time.
        std::string d = dir_;
        // Each openssl step runs only if the one before it succeeded, so the exit status of the
        // whole chain decides the ASSERT; their output is discarded.
        std::string cmd =
            "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
            "-subj /CN=qdtest-ca >/dev/null 2>&1 && "
            "openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj /CN=localhost "
            ">/dev/null 2>&1 && "
            "printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\\n' > ext.cnf && "
            "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days "
            "2 "
            "-extfile ext.cnf >/dev/null 2>&1";
        ASSERT_EQ(run_command(cmd), 0);
        // The client trusts only the CA made here, so a handshake succeeds only with the server
        // certificate it signed.
        tls_ = client_tls(d + "/ca.pem");
        ASSERT_TRUE(tls_);
        // Last, since extra_args names files that the command above creates.
        ServerTest::SetUp();
    }
    void TearDown() override {
        // The server is stopped before the context is freed and the certificate files are removed.
        ServerTest::TearDown();
        SSL_CTX_free(tls_);
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::vector<std::string> extra_args() override {
        return {"--tls-cert", dir_ + "/server.pem", "--tls-key", dir_ + "/server.key"};
    }
    std::string dir_;
    SSL_CTX* tls_ = nullptr;
};

TEST_F(TlsTest, BothConnectFlowsSpeakTlsOnEveryConnection) {
    // The same steps run once for each connect flow, so every connection of both flows goes over
    // TLS.
    for (bool back : {true, false}) {
        Login login;
        login.server_connects_back = back;
        std::string why;
        auto s = open_session(server_.port(), login, tls_, nullptr, &why);
        ASSERT_TRUE(s) << why << server_.log();
        Reply q = s->exchange("EXECUTE", "SELECT name FROM customers WHERE id = 3");
        ASSERT_EQ(q.code, SET);
        Reply row = s->exchange("GETROWN", "", parse_desc(q.data).id);
        // Reply data is ISO 8859-1, so each e with acute accent is the single byte 0xE9 and the
        // name is 11 bytes long.
        EXPECT_EQ(row.data.substr(0, 11), "Chlo\xE9 Dupr\xE9");
        EXPECT_EQ(s->exchange("DISCNCT").code, OK);
    }
}

class ShortLoginTlsTest : public TlsTest {
  protected:
    std::vector<std::string> extra_args() override {
        auto args = TlsTest::extra_args();
        // A half-second login time-out added to the TLS arguments.
        args.insert(args.end(), {"--login-timeout", "0.5"});
        return args;
    }
};

TEST_F(ShortLoginTlsTest, HandshakeThatNeverComesEndsAtTheLoginTime) {
    Client c;
    ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
    // The opening bytes of a TLS record with nothing after them, so the handshake never completes.
    ASSERT_TRUE(c.send_raw("\x16\x03\x01"));  // the start of a record, no more
    EXPECT_TRUE(c.closed_by_peer(3000));
    std::string why;
    auto s = open_session(server_.port(), {}, tls_, nullptr, &why);
    ASSERT_TRUE(s) << why;
    // 700 ms is past the 0.5-second login time, yet the logged-in session keeps working: the
    // time-out covers only the time before login.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
}

TEST_F(TlsTest, PlainClientIsTurnedAway) {
    Client c;
    ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
    Reply r = c.exchange("HELLO");
    // A plain HELLO on a TLS port gets no usable reply, and a TLS session right after it still
    // opens.
    EXPECT_TRUE(r.failed);
    std::string why;
    EXPECT_TRUE(open_session(server_.port(), {}, tls_, nullptr, &why)) << why;
}

}  // namespace qdtest
