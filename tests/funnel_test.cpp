#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>

static Result funnel(const std::string& size, const std::string& seed)
{
    return run(FUNNEL, {size, seed});
}

// The pair at position k of `L` pairs, on lines 1 + 3k ..: two ADD lines
// holding a multiple of 34,000 and that value plus L - k, then FIND. Returns
// the base value; base_first tells which ADD line held it.
static int32_t check_pair(const std::vector<std::string>& v, int32_t L, int32_t k, bool& base_first)
{
    size_t at = 1 + 3 * static_cast<size_t>(k);
    int32_t x = value_of(v.at(at), "ADD"), y = value_of(v.at(at + 1), "ADD");
    EXPECT_EQ(v.at(at + 2), "FIND");
    int32_t base = std::min(x, y);
    EXPECT_EQ(base % 34000, 0) << v[at];
    EXPECT_EQ(std::max(x, y) - base, L - k) << "offset of pair " << k;
    base_first = x == base;
    return base;
}

TEST(Funnel, TypicalRun)
{
    Result r = funnel("9", "7");
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    auto v = lines(r.out);
    ASSERT_EQ(v.size(), 10u);
    EXPECT_EQ(v[0], "9");
    std::vector<int32_t> bases;
    for (int32_t k = 0; k < 3; ++k) {
        bool base_first;
        bases.push_back(check_pair(v, 3, k, base_first));
        // Fifteen passes take draws 1..60; the coins are draws 61..63.
        EXPECT_EQ(base_first, nth_draw(7, 61 + k) % 2 == 0) << "pair " << k;
    }
    std::sort(bases.begin(), bases.end());
    EXPECT_EQ(bases, (std::vector<int32_t>{34000, 68000, 102000}));
}

TEST(Funnel, SinglePairOrderComesFromDrawTwentyOne)
{
    for (uint32_t seed : {0u, 1u, 2u, 3u, 7u, 4000000000u}) {
        Result r = funnel("3", std::to_string(static_cast<int32_t>(seed)));
        ASSERT_EQ(r.status, 0);
        std::string want = nth_draw(seed, 21) % 2 == 0 ? "3\nADD 34000\nADD 34001\nFIND\n"
                                                       : "3\nADD 34001\nADD 34000\nFIND\n";
        EXPECT_EQ(r.out, want) << seed;
    }
}

TEST(Funnel, SizeIsCappedThenRoundedToWholePairs)
{
    struct Case {
        const char* size;
        int32_t header;
    };
    const Case cases[] = {{"87000", 87000}, {"87001", 87000}, {"2147483647", 87000},
                          {"86999", 86997}, {"10", 9},        {"5", 3}};
    for (const Case& c : cases) {
        Result r = funnel(c.size, "1");
        ASSERT_EQ(r.status, 0) << c.size;
        auto v = lines(r.out);
        ASSERT_EQ(v.size(), static_cast<size_t>(c.header) + 1) << c.size;
        EXPECT_EQ(v[0], std::to_string(c.header));
        int32_t L = c.header / 3;
        std::vector<bool> seen(static_cast<size_t>(L) + 1);
        for (int32_t k = 0; k < L; ++k) {
            bool base_first;
            int32_t b = check_pair(v, L, k, base_first) / 34000;
            ASSERT_TRUE(b >= 1 && b <= L && !seen[b]) << "base " << b * 34000;
            seen[b] = true;
        }
    }
}

TEST(Funnel, SameArgumentsSameBytes)
{
    Result one = funnel("3000", "42"), two = funnel("3000", "42");
    ASSERT_EQ(one.status, 0);
    EXPECT_EQ(one.out, two.out);
    // Text after the digits is ignored, as is a third argument.
    EXPECT_EQ(run(FUNNEL, {"3000abc", " 42", "extra"}).out, one.out);
}

TEST(Funnel, OtherSeedMovesValuesButKeepsTheirSets)
{
    auto v1 = lines(funnel("3000", "1").out), v2 = lines(funnel("3000", "2").out);
    ASSERT_EQ(v1.size(), v2.size());
    EXPECT_EQ(v1[0], v2[0]);
    // Base values and offsets are the same sets; which goes with which, and
    // the order within pairs, come from the draws.
    std::vector<int32_t> b1, b2;
    for (int32_t k = 0; k < 1000; ++k) {
        bool f1, f2;
        b1.push_back(check_pair(v1, 1000, k, f1));
        b2.push_back(check_pair(v2, 1000, k, f2));
    }
    EXPECT_NE(v1, v2);
    EXPECT_NE(b1, b2);
    std::sort(b1.begin(), b1.end());
    std::sort(b2.begin(), b2.end());
    EXPECT_EQ(b1, b2);
}
