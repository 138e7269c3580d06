#include "checker.h"
#include "run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

static Result validate(const std::string& in) { return run(VALIDATOR, {}, Out::pipe, in); }

// Every stream of the table of faults: status 1, nothing on standard
// output, and the first fault alone on standard error.
TEST(Validator, RejectsTheFirstFault)
{
    for (const Fault& c : fault_table(FAULTS_TABLE)) {
        Result r = validate(c.in);
        EXPECT_EQ(r.status, 1) << c.row;
        EXPECT_EQ(r.out, "") << c.row;
        EXPECT_EQ(r.err, "line " + std::to_string(c.line) + ": " + c.reason + "\n") << c.row;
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
        // Values on DEL lines alone still make the range.
        {"3\nDEL 4\nFIND\nDEL -3\n", "header 3: 0 ADD, 2 DEL, 1 FIND; values -3..4; 2 DEL of an absent value\n"},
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

// With FAILREAD preloaded, every read of standard input after the first
// fails: the first read gives a whole piece of a longer stream, or all of a
// short one, and the read after it, which would have found the end, fails.
// A fault within what was read comes first, in a whole piece or in a short
// one.
TEST(Validator, ReportsAReadErrorAfterSomeInput)
{
    std::string fill;
    while (fill.size() < 3 * CHECK_PIECE)
        fill += "FIND\n";
    const size_t finds = fill.size() / 5;
    struct Case {
        std::string in;
        const char* err;
    };
    const Case cases[] = {
        {std::to_string(finds) + "\n" + fill, "validator: read error: Input/output error\n"},
        {"1\nFIND\n", "validator: read error: Input/output error\n"},
        {"1\nFIND\n\n" + fill, "line 3: blank line\n"},
        {"1\nFIND\n\n", "line 3: blank line\n"},
    };
    const char* script =
        "LD_PRELOAD=\"$1\" ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0\" exec \"$0\"";
    for (const Case& c : cases) {
        Result r = run("/bin/sh", {"-c", script, VALIDATOR, FAILREAD}, Out::pipe, c.in);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Validator, ReportsAWriteError)
{
    Result r = run(VALIDATOR, {}, Out::dev_full, "1\nFIND\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "validator: write error: No space left on device\n");
}

TEST(Validator, FindsFaultsInLinesThatCrossAPieceEnd)
{
    // Input is read in pieces of CHECK_PIECE bytes; move each faulty line
    // across the end of the first piece and of the third a byte at a time,
    // with a line after it and as the unfinished last line.
    using namespace std::string_literals;
    struct Fault {
        std::string line;
        const char* reason;      // with a line after it
        const char* reason_last; // as the unfinished last line
    };
    const Fault faults[] = {
        {"ADD 12345678901234567", "line too long", "line too long"},
        {"ADD 1234567890123", "line too long", "line too long"},
        {"ADD 123456\r7890123", "CR not followed by LF", "CR not followed by LF"},
        {"ADD 12\0"s, "NUL byte", "NUL byte"},
        {"ADD 1\r2", "CR not followed by LF", "CR not followed by LF"},
        {"ADD 01", "value is not a canonical 32-bit integer", "bytes after the last line end"},
        {"", "blank line", nullptr},
    };
    for (size_t piece : {size_t{1}, size_t{3}})
        for (const Fault& f : faults)
            for (bool last : {false, true}) {
                const char* reason = last ? f.reason_last : f.reason;
                if (!reason)
                    continue;
                for (size_t pad = 0; pad < 24; ++pad) {
                    // "9999999\n", then FIND lines and one ADD line of the
                    // pad's length, so that the faulty line begins pad
                    // bytes before the end of the piece.
                    size_t end = piece * CHECK_PIECE;
                    std::string in = "9999999\n";
                    int64_t n = 2;
                    while (in.size() + 5 + 5 < end - pad) {
                        in += "FIND\n";
                        ++n;
                    }
                    std::string filler = "ADD " + std::string(end - pad - in.size() - 5, '7');
                    if (filler.size() < 5)
                        filler = "FIND";
                    in += filler + "\n";
                    ++n;
                    in += f.line + (last ? "" : "\nFIND\n");
                    Result r = validate(in);
                    ASSERT_EQ(r.status, 1) << pad << " " << reason;
                    EXPECT_EQ(r.err, "line " + std::to_string(n) + ": " + reason + "\n")
                        << "piece " << piece << ", pad " << pad << (last ? ", last" : "");
                }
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

// Streams with no command line: the header alone. A size below one whole
// round of lines (seesaw writes a multiple of 8, funnel of 3) gives header
// 0; a negative size is the header as it is.
TEST(Validator, AcceptsHeaderOnlyStreams)
{
    struct Case {
        const char* prog;
        int32_t size, round;
    };
    const Case cases[] = {{SEESAW, 7, 8}, {SEESAW, INT32_MIN, 8}, {FUNNEL, 2, 3}, {FUNNEL, -5, 3}};
    for (const Case& c : cases) {
        int32_t header = c.size >= 0 ? c.size - c.size % c.round : c.size;
        Result r = validate(run(c.prog, {std::to_string(c.size), "1"}).out);
        EXPECT_EQ(r.status, 0) << c.prog << " " << c.size;
        EXPECT_EQ(r.out, "header " + std::to_string(header) +
                             ": 0 ADD, 0 DEL, 0 FIND; values none; 0 DEL of an absent value\n");
    }
}
