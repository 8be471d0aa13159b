// The driver's cursor as the server follows it: which row each GETROW asks for and where the
// driver stands after a row was found or missed, with a known and with an unknown count.
#include "session/cursor.h"

#include <gtest/gtest.h>

#include <vector>

namespace qd {
namespace {

struct Step {
    Move move;
    int64_t arg;  // the offset of Absolute and Relative, the row count for Last and Count
    bool found;   // whether the result has the row asked for
    int64_t target, position, count;
};

struct Case {
    const char* what;
    bool count_known;
    int64_t total;
    std::vector<Step> steps;
};

TEST(ServerDriverCursor, FollowsTheDriversArithmetic) {
    const Case cases[] = {
        {"a known count: past either end and back",
         true,
         5,
         {{Move::Next, 0, true, 1, 1, 5},
          {Move::Last, 5, true, 5, 5, 5},
          {Move::Next, 0, false, 6, 6, 5},
          {Move::Prior, 0, true, 5, 5, 5},
          {Move::Relative, -10, false, -5, 0, 5},
          {Move::First, 0, true, 1, 1, 5},
          {Move::Relative, 2, true, 3, 3, 5}}},
        // After a miss the driver stands just behind the highest row it has seen.
        {"an unknown count grows with the rows seen",
         false,
         0,
         {{Move::Absolute, 20000, false, 20000, 0, -1},
          {Move::Next, 0, true, 1, 1, 1},
          {Move::Absolute, 3, true, 3, 3, 3},
          {Move::Absolute, 20000, false, 20000, 4, 3},
          {Move::Next, 0, true, 5, 5, 5},
          {Move::Prior, 0, true, 4, 4, 5}}},
        {"GETROWCT and GETROWL settle an unknown count",
         false,
         0,
         {{Move::Count, 7, true, 7, 7, 7}, {Move::Next, 0, false, 8, 8, 7}, {Move::Last, 7, true, 7, 7, 7}}},
        {"GETROWL of an empty result with an unknown count", false, 0, {{Move::Last, 0, false, 0, 0, -1}}},
        {"a known count holds the position to it", true, 5, {{Move::Absolute, 8, true, 8, 5, 5}}},
    };
    for (const Case& c : cases) {
        DriverCursor cursor = DriverCursor::described(c.count_known, c.total);
        EXPECT_EQ(cursor.position, 0) << c.what;
        EXPECT_EQ(cursor.count, c.count_known ? c.total : -1) << c.what;
        int n = 0;
        for (const Step& s : c.steps) {
            ++n;
            int64_t target = cursor.target(s.move, s.arg, s.arg);
            EXPECT_EQ(target, s.target) << c.what << ", step " << n;
            if (s.move == Move::Count)
                cursor = cursor.counted(s.arg);
            else if (s.found)
                cursor = cursor.landed(s.move, target, 1000 + target);
            else
                cursor = cursor.missed(s.move, target);
            EXPECT_EQ(cursor.position, s.position) << c.what << ", step " << n;
            EXPECT_EQ(cursor.count, s.count) << c.what << ", step " << n;
            if (s.move == Move::Count) continue;
            EXPECT_EQ(cursor.on_row, s.found) << c.what << ", step " << n;
            if (s.found) {
                EXPECT_EQ(cursor.rowid, 1000 + target) << c.what << ", step " << n;
            }
        }
    }
}

}  // namespace
}  // namespace qd
