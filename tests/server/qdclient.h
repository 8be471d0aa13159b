// A small protocol client for the server tests: framing, text mode and TLS written anew here,
// so that the tests check qdserver against the protocol rather than against its own code.
#pragma once

#include <openssl/ssl.h>
#include <sys/types.h>

#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qdtest {

struct Reply {
    std::string code;  // 8 characters, e.g. "OK      ", "ERR42000"
    std::string data;  // driver characters (ISO 8859-1)
    bool failed = false;
};

class Client {
  public:
    ~Client();
    // `from`: the local address to connect from (another loopback address is another client).
    bool connect_to(int port, SSL_CTX* tls, const char* from = nullptr);
    bool adopt(int fd, SSL_CTX* tls);  // a socket the server opened towards us
    Reply exchange(std::string_view cmd, std::string_view data = {}, std::string_view stmt = {});
    bool send_request(std::string_view cmd, std::string_view data = {}, std::string_view stmt = {});
    // The wire bytes of the next request, counted as sent: frames joined and written with one
    // send_raw are a pipelined batch, whose replies read_reply takes in order.
    std::string frame(std::string_view cmd, std::string_view data = {}, std::string_view stmt = {});
    bool reply_ready(int timeout_ms);  // something to read within the time, without reading it
    bool send_raw(std::string_view wire);
    Reply read_reply();
    void close_now();
    bool closed_by_peer(int timeout_ms);  // true when the server ends the connection
    int fd() const { return fd_; }

  private:
    bool write_all(const char* p, size_t n);
    int read_some(char* p, size_t n);
    bool read_chars(std::string& out, size_t n);
    int fd_ = -1;
    SSL* ssl_ = nullptr;
    int seq_ = 0;
    std::deque<int> unanswered_;  // sequence numbers sent whose replies were not read yet
    std::string raw_;
};

std::string quote_token(std::string_view value);
std::string to_wire(std::string_view chars);  // text mode

struct Login {
    std::string user = "DEFAULTUSER";
    std::string password = "KESTRELZ";
    bool server_connects_back = true;  // START with a listening port, else with 0
};

// HELLO, START, the session connection and CONNECT, each on its own connection as the driver does.
std::unique_ptr<Client> open_session(int port, const Login& login, SSL_CTX* tls, Reply* connect_reply,
                                     std::string* why);

SSL_CTX* client_tls(const std::string& ca_file);

// One qdserver process on a fresh sample database and a free port.
class ServerProcess {
  public:
    ~ServerProcess();
    bool start(const std::vector<std::string>& extra = {});
    int stop();  // SIGTERM; returns the exit status (-1 if it did not stop)
    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    std::string log() const;

  private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::string dir_;
};

std::string make_temp_dir();
int run_command(const std::string& cmd);

}  // namespace qdtest
