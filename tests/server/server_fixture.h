/*
 * A gtest fixture that starts one qdserver per test in SetUp and expects it to exit with status 0
 * in TearDown, plus a parser for result-set descriptions and the blank-padded reply codes the
 * tests compare with. Subclasses change the command line by overriding extra_args, which SetUp
 * reads; session() logs in over plain connections and reports the reason and the server log when
 * it cannot.
 */
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "qdclient.h"

namespace qdtest {

// Parsed result-set description.
struct Desc {
    std::string id, access, count;
    int columns = 0;
    std::vector<std::string> names, entries;  // entries: the text inside each "(...)"
};

// Reads id, access and count as words and the column count as a number, then takes each name up to
// the next '(' and its entry up to the first ')' not after a backslash; for "1 R 2 2 id(I)
// name(T)" the names are "id" and " name", since later names keep what stands after the previous
// ')'.
inline Desc parse_desc(const std::string& text) {
    Desc d;
    std::istringstream in(text);
    in >> d.id >> d.access >> d.count >> d.columns;
    std::string rest;
    std::getline(in, rest);
    size_t i = rest.find_first_not_of(' ');
    while (i != std::string::npos && i < rest.size()) {
        size_t open = rest.find('(', i);
        if (open == std::string::npos) break;
        size_t close = open + 1;
        while (close < rest.size() && !(rest[close] == ')' && rest[close - 1] != '\\')) ++close;
        d.names.push_back(rest.substr(i, open - i));
        d.entries.push_back(rest.substr(open + 1, close - open - 1));
        i = close + 1;
    }
    return d;
}

inline std::string stmt_id(const Desc& d) {
    return d.id;
}

const std::string OK = "OK      ";
const std::string SET = "SET     ";
const std::string NONE = "NONE    ";
const std::string NOROW = "SQL20000";

class ServerTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(server_.start(extra_args())) << server_.log(); }
    void TearDown() override { EXPECT_EQ(server_.stop(), 0) << server_.log(); }
    virtual std::vector<std::string> extra_args() { return {}; }

    // Failure is an EXPECT, not an ASSERT, so the caller gets a null pointer back and must check
    // it.
    std::unique_ptr<Client> session(const Login& login = {}) {
        std::string why;
        auto s = open_session(server_.port(), login, nullptr, nullptr, &why);
        EXPECT_TRUE(s) << why << "\n" << server_.log();
        return s;
    }

    ServerProcess server_;
};

}  // namespace qdtest
