#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>

static Result staircase(const std::string& size, const std::string& seed)
{
    return run(STAIRCASE, {size, seed});
}

// The values of a stream of half h, in the order written: a header 2h + 1,
// the sentinel, then h couples of an ADD line and a FIND line.
static std::vector<int32_t> staircase_values(const std::string& out, int32_t h)
{
    auto v = lines(out);
    EXPECT_EQ(v.size(), 2 * static_cast<size_t>(h) + 2);
    EXPECT_EQ(v.at(0), std::to_string(2 * h + 1));
    EXPECT_EQ(v.at(1), "ADD 999999999");
    std::vector<int32_t> vals;
    for (size_t i = 2; i + 1 < v.size(); i += 2) {
        vals.push_back(value_of(v[i], "ADD"));
        EXPECT_EQ(v[i + 1], "FIND");
    }
    return vals;
}

// Before the shuffle a[h-1-k] = 1 + k(k+1)/2.
static std::vector<int32_t> unshuffled(int32_t h)
{
    std::vector<int32_t> t(static_cast<size_t>(h));
    for (int32_t k = 0; k < h; ++k)
        t[static_cast<size_t>(h - 1 - k)] = static_cast<int32_t>(1 + int64_t{k} * (k + 1) / 2);
    return t;
}

TEST(Staircase, HalfOneWritesASingleValue)
{
    for (const char* size : {"2", "3"})
        for (const char* seed : {"1", "-1", "77"}) {
            Result r = staircase(size, seed);
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "3\nADD 999999999\nADD 1\nFIND\n") << size << " " << seed;
        }
}

TEST(Staircase, ValuesAreTheStaircaseLightlyShuffled)
{
    // h = 5: the table 11, 7, 4, 2, 1, thoroughly mixed by 100 passes. For the
    // largest h, 100 passes move at most 200 entries and the rest keep their
    // places; the largest value is 1 + 44720 * 44721 / 2 = 999,961,561.
    for (int32_t h : {5, 300, 44721}) {
        SCOPED_TRACE(h);
        Result r = staircase(std::to_string(2 * h + 1), "5");
        ASSERT_EQ(r.status, 0);
        auto vals = staircase_values(r.out, h);
        auto want = unshuffled(h);
        size_t moved = 0;
        for (size_t i = 0; i < want.size(); ++i)
            moved += vals[i] != want[i];
        EXPECT_LE(moved, 200u);
        std::sort(vals.begin(), vals.end());
        std::sort(want.begin(), want.end());
        EXPECT_EQ(vals, want);
        EXPECT_EQ(std::adjacent_find(vals.begin(), vals.end()), vals.end()) << "repeated value";
        EXPECT_LT(vals.back(), 999999999);
        if (h == 44721) {
            EXPECT_EQ(vals.back(), 999961561) << "the largest value the limit lets through";
        }
    }
}

TEST(Staircase, OddSizeEqualsTheEvenBelow)
{
    for (int32_t h : {1, 5, 300, 44721}) {
        Result even = staircase(std::to_string(2 * h), "9");
        Result odd = staircase(std::to_string(2 * h + 1), "9");
        EXPECT_EQ(even.status, 0);
        EXPECT_EQ(even.out, odd.out) << h;
    }
}
