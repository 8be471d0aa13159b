// Log-in limits: failed log-ins per session and per address, connections that have not logged in,
// the time allowed to log in, and the documented defaults of these limits.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "server_fixture.h"

namespace qdtest {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// A second client address: Linux answers for all of 127.0.0.0/8 on the loopback interface.
const char* const OTHER_ADDRESS = "127.0.0.2";

long long ms_since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

Reply login(Client& c, const std::string& user, const std::string& password) {
    return c.exchange("CONNECT", quote_token(user) + " " + quote_token(password) + " DATABASE " +
                                     quote_token("DEFAULT") + " CLIENT");
}

// A server whose users file holds alice with few iterations, so that a check costs little beside
// the delays under test.
class LoginTest : public ::testing::Test {
  protected:
    void start(std::vector<std::string> args) {
        dir_ = make_temp_dir();
        std::string users = dir_ + "/users";
        ASSERT_EQ(run_command("echo secret | " QDSERVER_PATH " --hash-password alice --iterations 1000 > " +
                              users + " && chmod 600 " + users),
                  0);
        args.insert(args.end(), {"--users", users});
        ASSERT_TRUE(server_.start(args)) << server_.log();
    }
    void TearDown() override {
        EXPECT_EQ(server_.stop(), 0) << server_.log();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    std::unique_ptr<Client> raw(const char* from = nullptr) {
        auto c = std::make_unique<Client>();
        EXPECT_TRUE(c->connect_to(server_.port(), nullptr, from));
        return c;
    }

    // Milliseconds until a failed log-in from `from` is answered.
    long long failed_login_ms(const char* from = nullptr) {
        auto c = raw(from);
        auto start = Clock::now();
        Reply r = login(*c, "alice", "wrong");
        long long took = ms_since(start);
        EXPECT_EQ(r.code, "ERR28000");
        return took;
    }

    ServerProcess server_;
    std::string dir_;
};

}  // namespace

TEST_F(LoginTest, ThirdFailedLoginEndsTheSession) {
    start({"--login-delay", "0"});
    auto c = raw();
    EXPECT_EQ(login(*c, "alice", "one").code, "ERR28000");
    EXPECT_EQ(login(*c, "alice", "two").code, "ERR28000");
    EXPECT_FALSE(c->closed_by_peer(100));
    EXPECT_EQ(login(*c, "alice", "three").code, "ERR28000");
    EXPECT_TRUE(c->closed_by_peer(3000));

    // Two failures still leave the third try.
    auto d = raw();
    EXPECT_EQ(login(*d, "alice", "one").code, "ERR28000");
    EXPECT_EQ(login(*d, "nobody", "two").code, "ERR28000");
    EXPECT_EQ(login(*d, "alice", "secret").code, OK);
    EXPECT_EQ(d->exchange("EXECUTE", "SELECT 1").code, SET);
}

TEST_F(LoginTest, FailuresFromOneAddressDoubleItsDelayUpToTheCap) {
    start({"--login-delay", "0.1", "--login-delay-max", "0.8"});
    // Each attempt on a connection of its own: closing a session must not reset the count.
    for (long long expected : {100, 200, 400, 800, 800}) {
        long long took = failed_login_ms();
        EXPECT_GE(took, expected);
        EXPECT_LT(took, expected + 1500);
    }
    // Another address has failures of its own.
    long long other = failed_login_ms(OTHER_ADDRESS);
    EXPECT_GE(other, 100);
    EXPECT_LT(other, 700);
    // A log-in from the address clears its count.
    auto ok = raw();
    EXPECT_EQ(login(*ok, "alice", "secret").code, OK);
    long long after = failed_login_ms();
    EXPECT_GE(after, 100);
    EXPECT_LT(after, 700);
}

TEST_F(LoginTest, QuietTimeForgivesFailures) {
    start({"--login-delay", "0.05", "--login-delay-max", "0.4"});
    for (int i = 0; i < 4; ++i) failed_login_ms();    // 50, 100, 200, 400 ms
    EXPECT_GE(failed_login_ms(), 400);                // at the cap
    std::this_thread::sleep_for(milliseconds(2200));  // five quiet periods of the cap
    long long took = failed_login_ms();
    EXPECT_GE(took, 50);
    EXPECT_LT(took, 350);
}

TEST_F(LoginTest, WaitingFailedLoginHoldsUpNoOtherSession) {
    start({"--login-delay", "2", "--login-delay-max", "2"});
    auto s = open_session(server_.port(), {"alice", "secret"}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(s) << server_.log();
    auto guesser = raw();
    auto start = Clock::now();
    ASSERT_TRUE(guesser->send_request("CONNECT", quote_token("alice") + " wrong DATABASE DEFAULT CLIENT"));
    for (int i = 0; i < 20; ++i) ASSERT_EQ(s->exchange("EXECUTE", "SELECT 1").code, SET);
    auto others = open_session(server_.port(), {"alice", "secret"}, nullptr, nullptr, nullptr);
    EXPECT_TRUE(others);
    EXPECT_FALSE(guesser->reply_ready(0)) << "the guess was answered after " << ms_since(start) << " ms";
    EXPECT_EQ(guesser->read_reply().code, "ERR28000");
    EXPECT_GE(ms_since(start), 2000);
}

TEST_F(LoginTest, ConnectionsWithoutLoginAreLimitedPerAddress) {
    start({"--max-unauthenticated", "3", "--login-delay", "0"});
    std::vector<std::unique_ptr<Client>> waiting;
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(raw());
        ASSERT_EQ(waiting.back()->exchange("HELLO").code, OK);
    }
    auto refused = raw();
    EXPECT_TRUE(refused->exchange("HELLO").failed);
    auto other = raw(OTHER_ADDRESS);
    EXPECT_EQ(other->exchange("HELLO").code, OK);

    // A log-in gives its place back at once, a closed connection once its session has ended.
    ASSERT_EQ(login(*waiting[0], "alice", "secret").code, OK);
    auto fourth = raw();
    EXPECT_EQ(fourth->exchange("HELLO").code, OK);
    EXPECT_TRUE(raw()->exchange("HELLO").failed);
    waiting[1]->close_now();
    bool admitted = false;
    for (auto start = Clock::now(); !admitted && ms_since(start) < 5000;) {
        admitted = !raw()->exchange("HELLO").failed;
        if (!admitted) std::this_thread::sleep_for(milliseconds(50));
    }
    EXPECT_TRUE(admitted);
    EXPECT_NE(server_.log().find("have not logged in"), std::string::npos);
}

TEST_F(LoginTest, NoLoginInTimeClosesTheConnection) {
    start({"--login-timeout", "0.5"});
    auto logged_in = open_session(server_.port(), {"alice", "secret"}, nullptr, nullptr, nullptr);
    ASSERT_TRUE(logged_in);
    auto start = Clock::now();
    auto silent = raw();
    auto partial = raw();
    ASSERT_TRUE(partial->send_raw("       1        "));  // stops inside a frame
    auto chatty = raw();
    bool answered = true;
    while (answered && ms_since(start) < 5000) {
        answered = !chatty->exchange("HELLO").failed;  // requests do not extend the time
        std::this_thread::sleep_for(milliseconds(50));
    }
    long long chatty_ms = ms_since(start);
    EXPECT_FALSE(answered);
    EXPECT_GE(chatty_ms, 450);
    EXPECT_LT(chatty_ms, 3000);
    EXPECT_TRUE(silent->closed_by_peer(3000));
    EXPECT_TRUE(partial->closed_by_peer(3000));
    // A session that logged in has no such limit.
    EXPECT_EQ(logged_in->exchange("EXECUTE", "SELECT 1").code, SET);
    EXPECT_NE(server_.log().find("no log-in from 127.0.0.1 in time"), std::string::npos);
}

// The option table of the README against the defaults that --help prints, and the first delay
// measured on a server started without options.
TEST_F(ServerTest, LoginLimitDefaultsAreTheDocumentedOnes) {
    FILE* p = popen(QDSERVER_PATH " --help", "r");
    ASSERT_TRUE(p);
    std::string help;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) help.append(buf, n);
    ASSERT_EQ(pclose(p), 0);
    std::ifstream readme(QDSERVER_README);
    ASSERT_TRUE(readme);
    std::map<std::string, std::string> documented;
    const std::regex row(R"(^\| `(?:-\w, )?(--[\w-]+)[^|]*\| ([0-9.]+) \|)");
    for (std::string line; std::getline(readme, line);) {
        std::smatch m;
        if (std::regex_search(line, m, row)) documented[m[1]] = m[2];
    }
    const std::map<std::string, std::string> expected = {{"--login-timeout", "10"},
                                                         {"--login-delay", "0.5"},
                                                         {"--login-delay-max", "8"},
                                                         {"--max-unauthenticated", "16"}};
    for (const auto& [option, value] : expected) EXPECT_EQ(documented[option], value) << option;
    for (const auto& [option, value] : documented) {
        std::smatch m;
        ASSERT_TRUE(std::regex_search(help, m, std::regex(option + " [^=\n]*=(\\S+)"))) << option;
        EXPECT_EQ(m[1], value) << option;
    }

    Client c;
    ASSERT_TRUE(c.connect_to(server_.port(), nullptr));
    auto start = Clock::now();
    EXPECT_EQ(login(c, "DEFAULTUSER", "WRONG").code, "ERR28000");
    EXPECT_GE(ms_since(start), 500);
}

}  // namespace qdtest
