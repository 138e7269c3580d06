// The checker and its value table in process, under fixed seeds, so that a
// fault in either shows on every run rather than under some seeds only.
#include "checker.h"
#include "run.h"
#include "table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

using namespace std::string_literals;

// Seeds that place values differently; 0 leaves the mix alone.
const uint64_t SEEDS[] = {0, 1, 0x9e3779b97f4a7c15u, 0xffffffffffffffffu, 0x00000001deadbeefu};

struct Tab {
    Table t;
    explicit Tab(uint64_t seed) { EXPECT_TRUE(table_init(t, seed)); }
    ~Tab() { table_free(t); }
    uint64_t slots() const { return t.mask + 1; }
};

// `count` values, from `from` up, whose probe begins at slot h.
static std::vector<int32_t> homed_at(const Table& t, uint64_t h, int count, int32_t from = 0)
{
    std::vector<int32_t> vs;
    for (int32_t v = from; static_cast<int>(vs.size()) < count; ++v)
        if (table_home(t, v) == h)
            vs.push_back(v);
    return vs;
}

// Every value of the model has its count in the table, and the table holds
// one slot for each.
static void expect_counts(const Table& t, const std::map<int32_t, uint32_t>& model, const std::string& when)
{
    for (auto [v, n] : model)
        ASSERT_EQ(table_count(t, v), n) << "value " << v << " " << when;
    ASSERT_EQ(t.used, model.size()) << when;
}

// Runs of slots that cross the end of the table: values whose probes begin
// at the last two slots and at the first two, added in both orders. Added
// last, those of the last slots wrap past the end, onto and beyond slots
// that hold values whose probes begin there; added first, they push those
// of the first slots along. Deleting any one value, then the rest, must
// leave every other one reachable with its count.
TEST(Table, DeletesFromARunAcrossTheEnd)
{
    for (uint64_t seed : SEEDS) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::vector<int32_t> low, high;
        {
            Tab probe(seed);
            uint64_t last = probe.slots() - 1;
            for (auto [h, k] : {std::pair{last - 1, 3}, {last, 2}})
                for (int32_t v : homed_at(probe.t, h, k))
                    high.push_back(v);
            for (auto [h, k] : {std::pair<uint64_t, int>{0, 3}, {1, 1}})
                for (int32_t v : homed_at(probe.t, h, k))
                    low.push_back(v);
        }
        for (bool low_first : {true, false}) {
            std::vector<int32_t> run = low_first ? low : high;
            for (int32_t v : low_first ? high : low)
                run.push_back(v);
            for (size_t first = 0; first < run.size(); ++first) {
                Tab tab(seed);
                std::map<int32_t, uint32_t> model;
                for (int32_t v : run) {
                    ASSERT_TRUE(table_add(tab.t, v));
                    ++model[v];
                }
                ASSERT_EQ(tab.slots(), uint64_t{1} << TABLE_BITS);
                expect_counts(tab.t, model, "after adding");
                std::vector<int32_t> order = run;
                std::rotate(order.begin(), order.begin() + static_cast<long>(first), order.end());
                for (int32_t v : order) {
                    ASSERT_TRUE(table_del(tab.t, v));
                    model.erase(v);
                    expect_counts(tab.t, model, "after deleting " + std::to_string(v));
                    EXPECT_FALSE(table_del(tab.t, v));
                }
            }
        }
    }
}

// A value with several copies keeps its slot until the last goes.
TEST(Table, CountsCopies)
{
    for (uint64_t seed : SEEDS) {
        Tab tab(seed);
        const int32_t vs[] = {INT32_MIN, -1, 0, 1, INT32_MAX};
        for (int copies = 1; copies <= 3; ++copies)
            for (int32_t v : vs)
                ASSERT_TRUE(table_add(tab.t, v));
        for (int left = 3; left > 0; --left) {
            EXPECT_EQ(tab.t.used, 5u);
            for (int32_t v : vs) {
                EXPECT_EQ(table_count(tab.t, v), static_cast<uint32_t>(left)) << seed << " " << v;
                EXPECT_TRUE(table_del(tab.t, v));
            }
        }
        for (int32_t v : vs)
            EXPECT_FALSE(table_del(tab.t, v)) << seed << " " << v;
        EXPECT_EQ(tab.t.used, 0u);
    }
}

// The table doubles when one more value would fill more than 3/4 of it: the
// last value before that leaves it alone, the next doubles it, and every
// value, a wrapped run's too, is still found with its count, before and
// after, and when values are deleted from the full table.
TEST(Table, GrowsJustPastADoubling)
{
    for (uint64_t seed : SEEDS) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Tab tab(seed);
        uint64_t slots = tab.slots(), last = slots - 1;
        std::map<int32_t, uint32_t> model;
        for (int32_t v : homed_at(tab.t, last, 4)) {
            ASSERT_TRUE(table_add(tab.t, v));
            ASSERT_TRUE(table_add(tab.t, v));
            model[v] = 2;
        }
        // Then values spread over int32, by a bijection of it, up to the
        // fill that the next value would pass.
        for (uint32_t i = 1; model.size() < 3 * slots / 4; ++i) {
            auto v = static_cast<int32_t>(i * 2654435761u);
            ASSERT_TRUE(table_add(tab.t, v));
            ++model[v];
        }
        ASSERT_EQ(tab.slots(), slots);
        expect_counts(tab.t, model, "before the doubling");
        // In the full table the runs are long: free each slot of the
        // wrapped run in turn, then fill it again.
        for (int32_t v : homed_at(tab.t, last, 4)) {
            ASSERT_TRUE(table_del(tab.t, v));
            ASSERT_TRUE(table_del(tab.t, v));
            model.erase(v);
            expect_counts(tab.t, model, "with " + std::to_string(v) + " deleted from the full table");
            ASSERT_TRUE(table_add(tab.t, v));
            ASSERT_TRUE(table_add(tab.t, v));
            model[v] = 2;
        }
        ASSERT_EQ(tab.slots(), slots);
        int32_t next = homed_at(tab.t, last, 1, 1 << 30)[0];
        ASSERT_TRUE(table_add(tab.t, next));
        ++model[next];
        ASSERT_EQ(tab.slots(), 2 * slots);
        expect_counts(tab.t, model, "after the doubling");
        for (auto [v, n] : model)
            for (uint32_t k = 0; k < n; ++k)
                ASSERT_TRUE(table_del(tab.t, v)) << v;
        EXPECT_EQ(tab.t.used, 0u);
    }
}

// A value deleted frees its slot: a long run of values each added and
// deleted again never grows the table.
TEST(Table, FreesTheSlotOfEachValueDeleted)
{
    for (uint64_t seed : SEEDS) {
        Tab tab(seed);
        for (uint32_t i = 0; i < 1000000; ++i) {
            auto v = static_cast<int32_t>(i * 2654435761u);
            ASSERT_TRUE(table_add(tab.t, v));
            ASSERT_TRUE(table_del(tab.t, v));
        }
        EXPECT_EQ(tab.t.used, 0u) << seed;
        EXPECT_EQ(tab.slots(), uint64_t{1} << TABLE_BITS) << seed;
    }
}

// Random adds and deletes against a count kept here, over values that share
// low bits, consecutive values and values over all of int32, through
// several doublings and back down to an empty table.
TEST(Table, MatchesACountOverRandomUpdates)
{
    for (uint64_t seed : SEEDS) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Tab tab(seed);
        std::map<int32_t, uint32_t> model;
        uint64_t r = 88172645463325252u ^ seed;
        auto next = [&r] {
            r ^= r << 13;
            r ^= r >> 7;
            r ^= r << 17;
            return r;
        };
        for (int i = 0; i < 300000; ++i) {
            int32_t v;
            switch (next() % 3) {
            case 0: v = static_cast<int32_t>((next() % 20000) << 16); break;
            case 1: v = static_cast<int32_t>(next() % 20000); break;
            default: v = static_cast<int32_t>(static_cast<uint32_t>(next() % 20000) * 2654435761u); break;
            }
            // Mostly adds at first, mostly deletes later.
            if (next() % 100 < (i < 150000 ? 70u : 30u)) {
                ASSERT_TRUE(table_add(tab.t, v));
                ++model[v];
            } else {
                bool present = model.count(v) > 0;
                ASSERT_EQ(table_del(tab.t, v), present) << v;
                if (present && --model[v] == 0)
                    model.erase(v);
            }
            ASSERT_EQ(table_count(tab.t, v), model.count(v) ? model[v] : 0) << v;
        }
        expect_counts(tab.t, model, "at the end");
        for (auto [v, n] : model)
            for (uint32_t k = 0; k < n; ++k)
                ASSERT_TRUE(table_del(tab.t, v));
        EXPECT_EQ(tab.t.used, 0u);
    }
}

struct Verdict {
    bool ok;
    int64_t line;
    std::string reason;
    std::string summary;
};

// Checks a stream fed in the given pieces, under the seed.
static Verdict check(const std::string& in, const std::vector<size_t>& cuts, uint64_t seed = 1)
{
    Checker* c = check_new(seed);
    EXPECT_NE(c, nullptr);
    bool ok = true;
    size_t at = 0;
    for (size_t cut : cuts) {
        if (ok)
            ok = check_feed(c, in.data() + at, cut - at);
        at = cut;
    }
    ok = ok && check_feed(c, in.data() + at, in.size() - at) && check_end(c);
    Verdict v{ok, 0, "", ""};
    if (ok)
        v.summary = summary_text(check_summary(c));
    else if (!check_nomem(c))
        v = {false, check_line(c), check_reason(c), ""};
    check_free(c);
    return v;
}

// Every stream of the table of faults, fed whole, in two pieces cut at
// every byte and one byte at a time: the fault found is the same wherever
// pieces end. Fed a byte at a time, the checker finds it within the faulty
// line, by the byte that ends it.
TEST(Checker, FindsTheFirstFaultWhereverPiecesEnd)
{
    for (const Fault& c : fault_table(FAULTS_TABLE)) {
        SCOPED_TRACE(c.row);
        // Cut 0 feeds the stream whole, the empty one too.
        for (size_t cut = 0; cut < std::max<size_t>(c.in.size(), 1); ++cut) {
            Verdict v = check(c.in, cut ? std::vector<size_t>{cut} : std::vector<size_t>{});
            ASSERT_FALSE(v.ok) << "cut at " << cut;
            EXPECT_EQ(v.line, c.line) << "cut at " << cut;
            EXPECT_EQ(v.reason, c.reason) << "cut at " << cut;
        }
        // The faulty line's bytes, its LF included: from after the LF of
        // the line before it to its own LF or the end of the input.
        size_t first = 0;
        for (int64_t l = 1; l < c.line; ++l)
            first = c.in.find('\n', first) + 1;
        size_t last = std::min(c.in.find('\n', first), c.in.size());
        Checker* k = check_new(1);
        size_t at = 0;
        while (at < c.in.size() && check_feed(k, &c.in[at], 1))
            ++at;
        bool found = at < c.in.size() || !check_end(k);
        EXPECT_TRUE(found && !check_nomem(k));
        EXPECT_GE(at, first);
        EXPECT_LE(at, last);
        EXPECT_EQ(check_line(k), c.line);
        EXPECT_STREQ(check_reason(k), c.reason.c_str());
        check_free(k);
    }
}

// An unfinished line carried from one piece to the next is at fault as soon
// as a piece brings the byte that decides it: each case's pieces but the
// last are accepted, the last is refused, with the line and reason.
TEST(Checker, FindsAFaultInACarriedLineOnThePieceThatDecidesIt)
{
    struct Case {
        std::vector<std::string> pieces;
        const char* reason;
    };
    const Case cases[] = {
        // A NUL decides at once, however few bytes are held.
        {{"1\nFI", "\0"s}, "NUL byte"},
        // A CR alone may yet be the CR of CR LF; the byte after it decides.
        {{"1\nFI", "\r", "N"}, "CR not followed by LF"},
        // The 16th byte, not a CR.
        {{"1\nADD 12345678901", "2"}, "line too long"},
        // The 16th byte a CR, then a 17th that is not LF.
        {{"1\nADD -214748364", "8", "\r", "x"}, "CR not followed by LF"},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const std::string& p : c.pieces)
            all += p;
        SCOPED_TRACE(all);
        Checker* k = check_new(1);
        ASSERT_NE(k, nullptr);
        for (size_t i = 0; i + 1 < c.pieces.size(); ++i)
            EXPECT_TRUE(check_feed(k, c.pieces[i].data(), c.pieces[i].size())) << "piece " << i;
        EXPECT_FALSE(check_feed(k, c.pieces.back().data(), c.pieces.back().size()));
        EXPECT_FALSE(check_nomem(k));
        EXPECT_EQ(check_line(k), 2);
        EXPECT_STREQ(check_reason(k), c.reason);
        check_free(k);
    }
}

// A stream of lines of every length a valid line has, in both line ends:
// the same summary wherever pieces end.
TEST(Checker, SummarisesWhereverPiecesEnd)
{
    for (const char* end : {"\n", "\r\n"}) {
        std::string in;
        for (const char* l : {"6", "ADD -2147483648", "DEL 7", "FIND", "ADD 2147483647", "DEL -2147483648", "DEL 0"})
            in += l + std::string(end);
        const std::string want =
            "header 6: 2 ADD, 3 DEL, 1 FIND; values -2147483648..2147483647; 2 DEL of an absent value";
        EXPECT_EQ(check(in, {}).summary, want);
        std::vector<size_t> bytes;
        for (size_t i = 1; i < in.size(); ++i) {
            EXPECT_EQ(check(in, {i}).summary, want) << "cut at " << i;
            bytes.push_back(i);
        }
        EXPECT_EQ(check(in, bytes).summary, want);
    }
}

// After the first fault nothing more changes the verdict.
TEST(Checker, KeepsTheFirstFault)
{
    Checker* c = check_new(7);
    ASSERT_NE(c, nullptr);
    EXPECT_TRUE(check_feed(c, "2\nFIND\n", 7));
    EXPECT_FALSE(check_feed(c, "\n", 1));
    EXPECT_FALSE(check_feed(c, "FIND\n", 5));
    EXPECT_FALSE(check_end(c));
    EXPECT_FALSE(check_nomem(c));
    EXPECT_EQ(check_line(c), 3);
    EXPECT_STREQ(check_reason(c), "blank line");
    check_free(c);
}

// Streams that add and delete many values, some many times, under fixed
// seeds, against a summary kept here.
TEST(Checker, SummarisesManyValuesUnderFixedSeeds)
{
    struct Case {
        const char* name;
        int64_t step; // values are multiples of step, over a range of 2 * span
        int64_t span;
    };
    const Case cases[] = {{"consecutive", 1, 40000},
                          {"multiples of 65536", 65536, 32767},
                          {"multiples of 1048576", 1048576, 2047},
                          {"spread over int32", 1, 2147483647}};
    for (const Case& c : cases) {
        uint64_t r = 88172645463325252u;
        auto next = [&r] {
            r ^= r << 13;
            r ^= r >> 7;
            r ^= r << 17;
            return r;
        };
        std::map<int64_t, int64_t> live;
        std::string body;
        Summary want{0, 0, 0, 0, INT32_MAX, INT32_MIN, 0};
        for (int i = 0; i < 120000; ++i) {
            int64_t v = (static_cast<int64_t>(next() % (2 * c.span + 1)) - c.span) * c.step;
            v = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
            // Mostly ADD early on, mostly DEL later, so the table grows and
            // then empties through long runs of deletions; a FIND now and then.
            uint64_t roll = next() % 100;
            if (roll >= 95) {
                body += "FIND\n";
                ++want.finds;
                continue;
            }
            bool add = roll < (i < 60000 ? 75u : 25u);
            body += (add ? "ADD " : "DEL ") + std::to_string(v) + "\n";
            want.lo = std::min(want.lo, static_cast<int32_t>(v));
            want.hi = std::max(want.hi, static_cast<int32_t>(v));
            if (add) {
                ++want.adds;
                ++live[v];
            } else {
                ++want.dels;
                if (live.count(v) && --live[v] == 0)
                    live.erase(v);
                else if (!live.count(v))
                    ++want.absent;
            }
        }
        want.header = static_cast<int32_t>(want.adds + want.dels + want.finds);
        std::string in = std::to_string(want.header) + "\n" + body;
        std::vector<size_t> pieces;
        for (size_t at = CHECK_PIECE; at < in.size(); at += CHECK_PIECE)
            pieces.push_back(at);
        for (uint64_t seed : SEEDS) {
            Verdict v = check(in, pieces, seed);
            ASSERT_TRUE(v.ok) << c.name << " seed " << seed << ": line " << v.line << ": " << v.reason;
            EXPECT_EQ(v.summary, summary_text(want)) << c.name << " seed " << seed;
        }
    }
}

TEST(Checker, WritesTheSummary)
{
    EXPECT_EQ(summary_text({-5, 0, 0, 0, INT32_MAX, INT32_MIN, 0}),
              "header -5: 0 ADD, 0 DEL, 0 FIND; values none; 0 DEL of an absent value");
    EXPECT_EQ(summary_text({2147483647, 1, 2, 2147483644, INT32_MIN, INT32_MAX, 2}),
              "header 2147483647: 1 ADD, 2 DEL, 2147483644 FIND; values -2147483648..2147483647; 2 DEL of an "
              "absent value");
}
