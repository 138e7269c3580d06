#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>

static Result validate(const std::string& in) { return run(VALIDATOR, {}, Out::pipe, in); }

TEST(Validator, RejectsTheFirstFault)
{
    using namespace std::string_literals;
    struct Case {
        std::string in;
        const char* err;
    };
    const Case cases[] = {
        {"", "line 1: no input"},
        {"x\n", "line 1: header is not a canonical 32-bit integer"},
        {"+1\nFIND\n", "line 1: header is not a canonical 32-bit integer"},
        {"01\nFIND\n", "line 1: header is not a canonical 32-bit integer"},
        {"-0\n", "line 1: header is not a canonical 32-bit integer"},
        {"2147483648\n", "line 1: header is not a canonical 32-bit integer"},
        {"1 \nFIND\n", "line 1: header is not a canonical 32-bit integer"},
        {"2\nFIND\n", "line 3: input ends before the header's count of command lines"},
        {"1\nFIND\nFIND\n", "line 3: more command lines than the header announces"},
        {"-1\nFIND\n", "line 2: more command lines than the header announces"},
        {"1\r\nFIND\n", "line 2: LF line end in a CR LF stream"},
        {"2\nFIND\r\nFIND\n", "line 2: CR LF line end in an LF stream"},
        {"1\nFI\rND\n", "line 2: CR not followed by LF"},
        {"1\nFIND\r", "line 2: bytes after the last line end"},
        {"2\nFIND\n\nFIND\n", "line 3: blank line"},
        {"2\r\nFIND\r\n\r\nFIND\r\n", "line 3: blank line"},
        {"1\nFI\0ND\n"s, "line 2: NUL byte"},
        {"1\nFIND", "line 2: bytes after the last line end"},
        {"1\nFIND\nx", "line 3: bytes after the last line end"},
        {"1\nADD 01\n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nDEL -0\n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nADD +5\n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nADD 2147483648\n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nDEL -2147483649\n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nADD  5\n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nADD 5 \n", "line 2: value is not a canonical 32-bit integer"},
        {"1\nADD 123456789012345\n", "line 2: line too long"},
        {"1\nADD\n", "line 2: not a command: expected \"ADD v\", \"DEL v\" or \"FIND\""},
        {"1\nFIND \n", "line 2: not a command: expected \"ADD v\", \"DEL v\" or \"FIND\""},
        {"1\nfind\n", "line 2: not a command: expected \"ADD v\", \"DEL v\" or \"FIND\""},
        // The largest header wants 2^31 lines in all, past any int32 count.
        {"2147483647\nFIND\n", "line 3: input ends before the header's count of command lines"},
        {"2147483647\n", "line 2: input ends before the header's count of command lines"},
        {"2147483647\r\n", "line 2: input ends before the header's count of command lines"},
        {"-2147483648\nFIND\n", "line 2: more command lines than the header announces"},
        // 16 bytes before the LF: too long, unless the last is the CR of CR LF.
        {"1\nADD -21474836480\n", "line 2: line too long"},
        {"1\r\nADD -21474836480\r\n", "line 2: line too long"},
        {"1\nADD 1234567890123\n", "line 2: line too long"},
        // The first byte at which a line goes wrong decides its reason: a
        // NUL, a CR not followed by LF, or a 16th byte that does not begin
        // the line end.
        {"1\nADD 1234567\r8901\n", "line 2: CR not followed by LF"},
        {"1\nADD 1234567\r89012\n", "line 2: CR not followed by LF"},
        {"2\nFIND\nADD 1\r2\n", "line 3: CR not followed by LF"},
        {"0\nFI\rND\n", "line 2: CR not followed by LF"},
        {"1\r\n\r\r\n", "line 2: CR not followed by LF"},
        {"1\nFI\rN\0D\n"s, "line 2: CR not followed by LF"},
        {"1\nFI\0N\rD\n"s, "line 2: NUL byte"},
        {"1\nADD 1234567890\0\n"s, "line 2: NUL byte"},
        {"1\nADD 12345678901\0\n"s, "line 2: NUL byte"},
        {"1\nADD 123456789012\0\n"s, "line 2: line too long"},
        {"1\nADD 1234567890123\0\n"s, "line 2: line too long"},
        {"2\nFI\rND\r\n", "line 2: CR not followed by LF"},
        {"1\r\nADD 123456789012\n", "line 2: line too long"},
        {"1\nADD 123456789012", "line 2: line too long"},
        {"1\nADD -2147483648\r", "line 2: bytes after the last line end"},
        {"1\nFI\rND", "line 2: CR not followed by LF"},
        {"1\nFI\0"s, "line 2: NUL byte"},
    };
    for (const Case& c : cases) {
        Result r = validate(c.in);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "") << c.err;
        EXPECT_EQ(r.err, std::string(c.err) + "\n");
    }
}

TEST(Validator, SummarisesAValidStream)
{
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {
        {"0\n", "header 0: 0 ADD, 0 DEL, 0 FIND; values none; 0 DEL of an absent value\n"},
        {"-5\n", "header -5: 0 ADD, 0 DEL, 0 FIND; values none; 0 DEL of an absent value\n"},
        {"3\r\nADD 1\r\nDEL 1\r\nFIND\r\n", "header 3: 1 ADD, 1 DEL, 1 FIND; values 1..1; 0 DEL of an absent value\n"},
        {"4\nADD -2147483648\nADD 2147483647\nDEL 2147483647\nDEL 0\n",
         "header 4: 2 ADD, 2 DEL, 0 FIND; values -2147483648..2147483647; 1 DEL of an absent value\n"},
        // The longest valid line, in both line ends.
        {"1\nADD -2147483648\n", "header 1: 1 ADD, 0 DEL, 0 FIND; values -2147483648..-2147483648; 0 DEL of an absent value\n"},
        {"1\r\nADD -2147483648\r\n", "header 1: 1 ADD, 0 DEL, 0 FIND; values -2147483648..-2147483648; 0 DEL of an absent value\n"},
        // The range covers DEL values too, present or not.
        {"3\nDEL -7\nADD 5\nDEL 9\n", "header 3: 1 ADD, 2 DEL, 0 FIND; values -7..9; 2 DEL of an absent value\n"},
        // Values are counted: a second DEL removes the second copy, a third
        // finds none left.
        {"5\nADD 3\nADD 3\nDEL 3\nDEL 3\nDEL 3\n", "header 5: 2 ADD, 3 DEL, 0 FIND; values 3..3; 1 DEL of an absent value\n"},
    };
    for (const Case& c : cases) {
        Result r = validate(c.in);
        EXPECT_EQ(r.status, 0) << c.in;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST(Validator, ReportsAReadError)
{
    // A directory opens, but cannot be read.
    Result r = run("/bin/sh", {"-c", "exec \"$0\" < /", VALIDATOR});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "validator: read error: Is a directory\n");
}

TEST(Validator, FindsFaultsInLinesThatCrossABlock)
{
    // Input is read in blocks of 65,536 bytes; move a faulty line across
    // the first boundary a byte at a time.
    using namespace std::string_literals;
    const std::pair<std::string, const char*> faults[] = {
        {"ADD 12345678901234567", "line too long"}, {"ADD 12\0"s, "NUL byte"},
        {"ADD 1\r2", "CR not followed by LF"},      {"ADD 01", "value is not a canonical 32-bit integer"},
        {"", "blank line"},
    };
    for (const auto& [bad, reason] : faults)
        for (size_t pad = 0; pad < 24; ++pad) {
            // "9999999\n", then FIND lines and one ADD line of the pad's
            // length, so that the faulty line begins pad bytes before the
            // boundary.
            std::string in = "9999999\n";
            int64_t n = 2;
            while (in.size() + 5 + 5 < 65536 - pad) {
                in += "FIND\n";
                ++n;
            }
            std::string filler = "ADD " + std::string(65536 - pad - in.size() - 5, '7');
            if (filler.size() < 5)
                filler = "FIND";
            in += filler + "\n";
            ++n;
            in += bad + "\nFIND\n";
            Result r = validate(in);
            ASSERT_EQ(r.status, 1) << pad << " " << reason;
            EXPECT_EQ(r.err, "line " + std::to_string(n) + ": " + reason + "\n") << "pad " << pad;
        }
}

// Streams that add and delete many values, some many times, against a
// count kept here: the summary's count of DEL lines that found nothing.
TEST(Validator, CountsAbsentDeletesOverManyValues)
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
        int64_t lines = 0, absent = 0;
        for (int i = 0; i < 120000; ++i) {
            int64_t v = (static_cast<int64_t>(next() % (2 * c.span + 1)) - c.span) * c.step;
            v = std::max<int64_t>(INT32_MIN, std::min<int64_t>(INT32_MAX, v));
            // Mostly ADD early on, mostly DEL later, so the table grows and
            // then empties through long runs of deletions.
            bool add = next() % 100 < (i < 60000 ? 75u : 25u);
            body += (add ? "ADD " : "DEL ") + std::to_string(v) + "\n";
            ++lines;
            if (add)
                ++live[v];
            else if (live.count(v) && --live[v] == 0)
                live.erase(v);
            else if (!live.count(v))
                ++absent;
        }
        Result res = validate(std::to_string(lines) + "\n" + body);
        ASSERT_EQ(res.status, 0) << c.name << ": " << res.err;
        std::string tail = "; " + std::to_string(absent) + " DEL of an absent value\n";
        ASSERT_GE(res.out.size(), tail.size());
        EXPECT_EQ(res.out.substr(res.out.size() - tail.size()), tail) << c.name << ": " << res.out;
    }
}

TEST(Validator, RefusesArguments)
{
    Result r = run(VALIDATOR, {"file"}, Out::pipe, "0\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "usage: validator < STREAM\n");
}

// Every generator's stream passes, with the counts its shape implies.
TEST(Validator, AcceptsEveryGeneratorStream)
{
    struct Case {
        const char* prog;
        const char* size;
        int32_t header;
        int64_t adds, dels, finds;
        int64_t lo, hi_min, hi_max; // hi_min < largest value <= hi_max
    };
    // seesaw: L = n / 4 pairs, each two ADD, FIND and DEL; the largest base
    // is 34000 L and the largest offset L. funnel: L = n / 3 pairs, no DEL.
    // staircase: h = size / 2; the sentinel plus h values, h FIND.
    auto seesaw = [](const char* size, int32_t n) {
        int64_t L = n / 4;
        return Case{SEESAW, size, n, 2 * L, L, L, 34000, 34000 * L, 34001 * L};
    };
    auto funnel = [](const char* size, int32_t n) {
        int64_t L = n / 3;
        return Case{FUNNEL, size, n, 2 * L, 0, L, 34000, 34000 * L, 34001 * L};
    };
    auto staircase = [](const char* size, int32_t h) {
        return Case{STAIRCASE, size, 2 * h + 1, h + 1, 0, h, 1, 999999998, 999999999};
    };
    const Case cases[] = {
        seesaw("8", 8),           seesaw("100", 96),       seesaw("117648", 117648),
        seesaw("136000", 136000), seesaw("252639", 252632), funnel("3", 3),
        funnel("9", 9),           funnel("86999", 86997),  funnel("2147483647", 87000),
        staircase("2", 1),        staircase("11", 5),      staircase("89443", 44721),
    };
    for (const Case& c : cases) {
        for (const char* seed : {"1", "-7"}) {
            SCOPED_TRACE(std::string(c.prog) + " " + c.size + " " + seed);
            Result g = run(c.prog, {c.size, seed});
            ASSERT_EQ(g.status, 0);
            Result r = validate(g.out);
            ASSERT_EQ(r.status, 0) << r.err;
            int header;
            long long adds, dels, finds, lo, hi, absent;
            ASSERT_EQ(std::sscanf(r.out.c_str(),
                                  "header %d: %lld ADD, %lld DEL, %lld FIND; values %lld..%lld; %lld DEL",
                                  &header, &adds, &dels, &finds, &lo, &hi, &absent),
                      7)
                << r.out;
            EXPECT_EQ(header, c.header);
            EXPECT_EQ(adds, c.adds);
            EXPECT_EQ(dels, c.dels);
            EXPECT_EQ(finds, c.finds);
            EXPECT_EQ(absent, 0);
            EXPECT_EQ(lo, c.lo);
            EXPECT_GT(hi, c.hi_min);
            EXPECT_LE(hi, c.hi_max);
        }
    }
}

// Streams with no command line: the header alone.
TEST(Validator, AcceptsHeaderOnlyStreams)
{
    const std::pair<const char*, const char*> cases[] = {
        {SEESAW, "7"}, {SEESAW, "-2147483648"}, {FUNNEL, "2"}, {FUNNEL, "-5"}};
    for (auto [prog, size] : cases) {
        Result r = validate(run(prog, {size, "1"}).out);
        EXPECT_EQ(r.status, 0) << prog << " " << size;
        EXPECT_EQ(r.out.rfind("header ", 0), 0u) << r.out;
    }
}
