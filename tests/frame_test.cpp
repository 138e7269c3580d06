#include "frame.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

TEST(Draws, KnownSequence)
{
    seed_draws(1);
    for (int32_t want : {41, 18467, 6334, 26500, 19169})
        EXPECT_EQ(draw(), want);
}

TEST(Draws, FollowTheModelForEverySeed)
{
    // Seed -1 is state 0xFFFFFFFF: 0xFFFFFFFF * 214013 + 2531011 is
    // -214013 + 2531011 = 2316998 modulo 2^32, and 2316998 >> 16 is 35.
    seed_draws(-1);
    EXPECT_EQ(draw(), 35);
    // A draw is bits 16..30 of the state, and those depend on its bits
    // 0..30 alone: another shift or mask, another multiplier or increment, or
    // a state that loses any of those bits, parts from the model within
    // these runs; seeds at both ends of int32 keep their bits.
    for (int32_t seed : {1, 12345, -1, INT32_MIN, INT32_MAX}) {
        seed_draws(seed);
        Draws d{static_cast<uint32_t>(seed)};
        for (int k = 1; k <= 200000; ++k)
            ASSERT_EQ(draw(), d.next()) << "seed " << seed << ", draw " << k;
    }
}

TEST(Args, ConvertsAsAtoi)
{
    struct Case {
        const char* text;
        int32_t want;
    };
    const Case cases[] = {
        {"12", 12},          {"12abc", 12},   {"abc", 0},         {"", 0},
        {"-5", -5},          {"+3", 3},       {"-", 0},           {"+-3", 0},
        {" \t\n\v\f\r7", 7}, {"1 2", 1},      {"-0", 0},          {"0000000000012", 12},
        {"2147483647", INT32_MAX},            {"-2147483648", INT32_MIN},
        {"  -2147483648x", INT32_MIN},
    };
    for (const Case& c : cases) {
        int32_t v = 99;
        EXPECT_TRUE(parse_int(c.text, v)) << c.text;
        EXPECT_EQ(v, c.want) << c.text;
    }
}

TEST(Args, RefusesNumbersOutsideInt32)
{
    for (const char* text : {"2147483648", "-2147483649", "4294967295", "99999999999",
                             "99999999999abc", "-99999999999999999999999999"}) {
        int32_t v = 99;
        EXPECT_FALSE(parse_int(text, v)) << text;
        EXPECT_EQ(v, 99) << text;
    }
}

// After the calls under test, the next draw shows how many were taken.
static void expect_next_draw(uint32_t seed, int k)
{
    EXPECT_EQ(draw(), nth_draw(seed, k)) << "expected draw " << k << " next";
}

TEST(Accounting, PairIndexTakesTwoDrawsAndReducesTheirProduct)
{
    for (int32_t len : {1, 2, 7, 29000, 1000000}) {
        seed_draws(5);
        int32_t want = nth_draw(5, 1) * nth_draw(5, 2) % len;
        EXPECT_EQ(pair_index(len), want) << len;
        expect_next_draw(5, 3);
    }
}

TEST(Accounting, ShuffleTakesFourDrawsPerPass)
{
    struct Case {
        int32_t len;
        int64_t passes;
        int next; // number of the next draw
    };
    // A length of 1 makes every pass swap an entry with itself.
    const Case cases[] = {{1, 5, 21}, {3, 15, 61}, {200, 100, 401},
                          {5, 0, 1},  {5, -7, 1},  {5, INT64_C(-10737418240), 1}};
    for (const Case& c : cases) {
        std::iota(a, a + c.len, 100);
        seed_draws(7);
        swap_shuffle(c.len, c.passes);
        expect_next_draw(7, c.next);
        std::vector<int32_t> got(a, a + c.len);
        std::sort(got.begin(), got.end());
        for (int32_t i = 0; i < c.len; ++i)
            ASSERT_EQ(got[i], 100 + i) << "shuffle lost an entry";
        if (c.passes <= 0 || c.len == 1) {
            for (int32_t i = 0; i < c.len; ++i)
                ASSERT_EQ(a[i], 100 + i) << "table moved";
        }
    }
}

TEST(Accounting, PassSwapsTheTwoDrawnIndices)
{
    const int32_t len = 10;
    for (uint32_t seed : {1u, 2u, 3u, 4u}) {
        std::iota(a, a + len, 0);
        int32_t i = nth_draw(seed, 1) * nth_draw(seed, 2) % len;
        int32_t j = nth_draw(seed, 3) * nth_draw(seed, 4) % len;
        std::vector<int32_t> want(len);
        std::iota(want.begin(), want.end(), 0);
        std::swap(want[i], want[j]);
        seed_draws(static_cast<int32_t>(seed));
        swap_shuffle(len, 1);
        EXPECT_EQ(std::vector<int32_t>(a, a + len), want) << seed;
    }
}

TEST(Coin, EvenDrawMeansBaseFirst)
{
    // Seed 1 draws 41, 18467, 6334, 26500, 19169.
    seed_draws(1);
    for (bool want : {false, false, true, true, false})
        EXPECT_EQ(coin(), want);
    expect_next_draw(1, 6);
}
