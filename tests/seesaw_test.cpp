#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>

// Checks a whole seesaw stream of header n for the seed: L = n / 4 pairs in
// L / 2 steps; step k writes a pair with offset L - k, then one with offset
// k + 1. Each pair is two ADD lines holding a multiple of 34,000 and that
// value plus the offset, base first when its coin is even, then FIND, then
// DEL of the partner. The shuffle takes draws 1..20L, so the coin of the
// p-th pair (from 1) is draw 20L + p. Every base value appears once.
static void check_seesaw(const std::string& out, int32_t n, uint32_t seed)
{
    auto v = lines(out);
    ASSERT_EQ(v.size(), static_cast<size_t>(n) + 1);
    ASSERT_EQ(v[0], std::to_string(n));
    int32_t L = n / 4;
    Draws d{seed};
    d.skip(20LL * L);
    std::vector<bool> seen(static_cast<size_t>(L) + 1);
    size_t at = 1;
    for (int32_t k = 0; k < L / 2; ++k) {
        for (int32_t off : {L - k, k + 1}) {
            int32_t x = value_of(v[at], "ADD"), y = value_of(v[at + 1], "ADD");
            int32_t base = std::min(x, y);
            ASSERT_EQ(base % 34000, 0) << "line " << at;
            int32_t b = base / 34000;
            ASSERT_TRUE(b >= 1 && b <= L && !seen[b]) << "base " << base;
            seen[b] = true;
            ASSERT_EQ(std::max(x, y), base + off) << "line " << at;
            ASSERT_EQ(x == base, d.next() % 2 == 0) << "coin at line " << at;
            ASSERT_EQ(v[at + 2], "FIND");
            ASSERT_EQ(value_of(v[at + 3], "DEL"), base + off) << "line " << at + 3;
            at += 4;
        }
    }
}

TEST(Seesaw, StreamFollowsTheOffsetsAndCoins)
{
    struct Case {
        const char* size;
        int32_t n;
        uint32_t seed;
    };
    const Case cases[] = {{"8", 8, 1},     {"15", 8, 9},          {"100", 96, 7},
                          {"16", 16, 0},   {"1001", 1000, 4000000000u},
                          {"252639", 252632, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        Result r = run(SEESAW, {c.size, std::to_string(static_cast<int32_t>(c.seed))});
        ASSERT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        check_seesaw(r.out, c.n, c.seed);
    }
}

TEST(Seesaw, SizeEightWritesTwoPairs)
{
    // L = 2: ten passes take draws 1..40; the coins are draws 41 and 42.
    for (uint32_t seed : {1u, 2u, 5u, 6u}) {
        auto v = lines(run(SEESAW, {"8", std::to_string(seed)}).out);
        ASSERT_EQ(v.size(), 9u);
        int32_t b1 = std::min(value_of(v[1], "ADD"), value_of(v[2], "ADD"));
        int32_t b2 = std::min(value_of(v[5], "ADD"), value_of(v[6], "ADD"));
        ASSERT_EQ(b1 + b2, 34000 + 68000);
        auto pair = [](int32_t b, int32_t d, int32_t coin) {
            return coin % 2 == 0 ? "ADD " + std::to_string(b) + ";ADD " + std::to_string(b + d)
                                 : "ADD " + std::to_string(b + d) + ";ADD " + std::to_string(b);
        };
        EXPECT_EQ(v[1] + ";" + v[2], pair(b1, 2, nth_draw(seed, 41)));
        EXPECT_EQ(v[3], "FIND");
        EXPECT_EQ(v[4], "DEL " + std::to_string(b1 + 2));
        EXPECT_EQ(v[5] + ";" + v[6], pair(b2, 1, nth_draw(seed, 42)));
        EXPECT_EQ(v[7], "FIND");
        EXPECT_EQ(v[8], "DEL " + std::to_string(b2 + 1));
    }
}
