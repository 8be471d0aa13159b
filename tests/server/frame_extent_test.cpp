// Whether a whole request is buffered: the test that decides between answering on and writing the
// replies held so far. Calling a partial request whole would make the server wait for its rest
// while replies are held back.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "net/conn.h"
#include "wire/frame.h"

namespace {

std::string header(const std::string& cmd, const std::string& length) {
    std::string h = "       1" + std::string(8, ' ') + std::string(8, ' ') + cmd;
    h.resize(32, ' ');
    return h + std::string(8 - length.size(), ' ') + length;
}

TEST(FrameExtent, WholeRequestsOnly) {
    const std::string getrow = header("GETROWN", "0");
    const std::string latin = header("EXECUTE", "3") + "a\xC3\xA9" + "\xE2\x82\xAC";  // a, é, €: 3 characters
    struct Case {
        const char* what;
        std::string bytes;
        size_t extent;
    } cases[] = {
        {"nothing", "", 0},
        {"a header without data", getrow, 40},
        {"a header cut short", getrow.substr(0, 39), 0},
        {"a second request after the first", getrow + getrow.substr(0, 10), 40},
        {"keep-alives before a request", "ALIVEACKALIVEACK" + getrow, 56},
        {"a keep-alive alone", "ALIVEACK", 0},
        {"characters of two and three bytes", latin, latin.size()},
        {"cut inside the last character", latin.substr(0, latin.size() - 1), 0},
        {"one character short", latin.substr(0, latin.size() - 3), 0},
        {"a bad length field fails at once", header("EXECUTE", "1x") + "abc", 40},
        {"a length over the limit fails at once", header("EXECUTE", "2000"), 40},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            qd::frame_extent(reinterpret_cast<const unsigned char*>(c.bytes.data()), c.bytes.size(), 1000),
            c.extent)
            << c.what;
    }
}

// After a batch the server looks for the next requests for a while before it sleeps: it must see
// what arrives within the window, and give up (without reading anything) when nothing does.
TEST(PollBriefly, SeesInputThatArrivesWithinTheWindow) {
    int fds[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    qd::Conn conn(fds[0], "local");
    using clock = std::chrono::steady_clock;

    EXPECT_FALSE(conn.poll_briefly(0));
    const auto start = clock::now();
    EXPECT_FALSE(conn.poll_briefly(3000));
    EXPECT_GE(clock::now() - start, std::chrono::microseconds(3000)) << "gave up before its time";

    std::thread later([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_EQ(write(fds[1], "x", 1), 1);
    });
    EXPECT_TRUE(conn.poll_briefly(10'000'000));
    later.join();
    EXPECT_TRUE(conn.poll_briefly(1)) << "what arrived stays there to be read";
    ASSERT_EQ(conn.fill(1, 0), qd::Conn::Io::Ok);
    EXPECT_EQ(conn.data()[0], 'x');
    close(fds[1]);
}

}  // namespace
