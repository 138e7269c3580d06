// testset's plans as a black box: the plan language as people write it, the
// plans refused before anything runs, and -n, which lists what a plan makes.
#include "testset_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

// Plans that must be refused before anything runs, and what testset says:
// each leaves no directory, runs no command, and -n refuses them alike.
TEST(TestsetPlan, RefusesAFaultyPlanBeforeAnythingRuns)
{
    Tmp t;
    std::string mark = t / "ran", copy = HELPERS "/helper_copy";
    spit(t / "notes", "#!/bin/sh\n");
    struct Case {
        std::string plan, msg;
    };
    std::vector<Case> cases = {
        {"funnel 9 7\nsh -c \"touch " + mark + "\" 1\n", "plan line 2: not a generator: sh (seesaw, funnel, staircase, or a path with a /)"},
        {"funnel 9 7 3\n", "plan line 1: expected PROGRAM SIZE SEED, or PROGRAM SIZE SEED refused: funnel 9 7 3"},
        {"funnel 9\n", "plan line 1: expected PROGRAM SIZE SEED, or PROGRAM SIZE SEED refused: funnel 9"},
        {"seesaw 12abc 1\n", "plan line 1: SIZE is not a decimal integer: 12abc"},
        {"seesaw 9-1 1\n", "plan line 1: SIZE is not a decimal integer: 9-1"},
        {"seesaw - 1\n", "plan line 1: SIZE is not a decimal integer: -"},
        {"seesaw 8 *\n", "plan line 1: SEED is not a decimal integer: *"},
        {"seesaw 8 $(touch " + mark + ")\n", "plan line 1: expected PROGRAM SIZE SEED, or PROGRAM SIZE SEED refused: "
                                             "seesaw 8 $(touch " + mark + ")"},
        {"seesaw 8 1;touch\n", "plan line 1: SEED is not a decimal integer: 1;touch"},
        {"# nothing\n\n", "the plan holds no run"},
        // Bytes that would not show are escaped, and the word is quoted.
        {"fun\x01nel 9 7\n", "plan line 1: not a generator: \"fun\\x01nel\" (seesaw, funnel, staircase, or a path with a /)"},
        {"funnel 9 \r7\n", "plan line 1: SEED is not a decimal integer: \"\\r7\""},
        {"funnel 9 7\xc2\xa0\n", "plan line 1: SEED is not a decimal integer: \"7\\xc2\\xa0\""},
        {"funnel 9 \"7\\\"\n", "plan line 1: SEED is not a decimal integer: \"\\\"7\\\\\\\"\""},
        {"\xEF\xBB\xBF\xEF\xBB\xBF" "funnel 9 7\n", "plan line 1: not a generator: \"\\xef\\xbb\\xbffunnel\" "
                                                    "(seesaw, funnel, staircase, or a path with a /)"},
        {"gen/none 1\n", "plan line 1: no such program: gen/none"},
        {"./notes 1\n", "plan line 1: not an executable program: ./notes"},
        {"./ 1\n", "plan line 1: not an executable program: ./"},
        {"file absent.txt # a sample\n", "plan line 1: no such file: absent.txt"},
        {"file .\n", "plan line 1: not a regular file: ."},
        {"file notes notes\n", "plan line 1: expected file PATH: file notes notes"},
        {"file\n", "plan line 1: expected file PATH: file"},
        {"solution " + copy + "\nfunnel 9 7\n", "plan line 1: expected solution PATH SECONDS [MEGABYTES]: solution " +
                                                 copy},
        {"solution " + copy + " 0\nfunnel 9 7\n", "plan line 1: SECONDS is not a positive number: 0"},
        {"solution " + copy + " 1x\nfunnel 9 7\n", "plan line 1: SECONDS is not a positive number: 1x"},
        {"solution " + copy + " -1\nfunnel 9 7\n", "plan line 1: SECONDS is not a positive number: -1"},
        {"solution " + copy + " 1 0\nfunnel 9 7\n", "plan line 1: MEGABYTES is not a positive whole number: 0"},
        {"solution " + copy + " 1 1.5\nfunnel 9 7\n", "plan line 1: MEGABYTES is not a positive whole number: 1.5"},
        {"solution helper_copy 1\nfunnel 9 7\n", "plan line 1: the solution is not a path: helper_copy (a path holds a /)"},
        {"solution gen/none 1\nfunnel 9 7\n", "plan line 1: no such program: gen/none"},
        {"funnel 9 7\nsolution " + copy + " 1\n", "plan line 2: solution must come before the first run"},
        {"solution " + copy + " 1\nsolution " + copy + " 1\nfunnel 9 7\n", "plan line 2: a second solution"},
        {"staircase 89444 1 refused\n", "the plan makes no test"},
        {"line-end cr\nfunnel 9 7\n", "plan line 1: expected line-end lf or line-end crlf: line-end cr"},
        {"line-end lf crlf\n", "plan line 1: expected line-end lf or line-end crlf: line-end lf crlf"},
        {"funnel 9 7\nline-end crlf\n", "plan line 2: line-end must come before the first run"},
        {"line-end crlf\nline-end crlf\nfunnel 9 7\n", "plan line 2: a second line-end"},
    };
    for (auto& c : cases) {
        spit(t / "plan", c.plan);
        fs::remove_all(t / "set");
        Result r = testset({t / "plan", t / "set"});
        EXPECT_EQ(r.status, 1) << c.plan;
        EXPECT_EQ(r.err, "testset: " + c.msg + "\n") << c.plan;
        EXPECT_FALSE(fs::exists(t / "set")) << c.plan;
        Result n = testset({"-n", t / "plan"});
        EXPECT_EQ(n.status, 1) << c.plan;
        EXPECT_EQ(n.out, "") << c.plan;
        EXPECT_EQ(n.err, r.err) << c.plan;
    }
    EXPECT_FALSE(fs::exists(mark)) << "a plan ran a command";
    EXPECT_EQ(leftovers(t.path), Words{});

    Result r = testset({t / "absent", t / "set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "testset: cannot read the plan: " + t / "absent: No such file or directory\n");
}

// What the plan language holds that people write: comments whose first word
// starts with '#', blank lines, lines counted from 1 with both, blanks and
// tabs between words, a last line without a line end, and a plan saved with
// CR LF line ends or a byte-order mark.
TEST(TestsetPlan, ReadsPlansAsPeopleWriteThem)
{
    Tmp t;
    std::string plan = "#word comment\n\t\n# another\nfunnel\t9  7 #  tab and blanks  \n\n"
                       "staircase 89444 1 refused # refused\nseesaw 8 0";
    std::vector<Expected> tests = {{"01", "funnel", "9", "7", "tab and blanks", 4}, {"02", "seesaw", "8", "0", "", 7}};
    struct Case {
        const char* what;
        std::string text;
    };
    std::string with_crlf = crlf(plan);
    for (auto& c : {Case{"LF", plan}, Case{"CR LF", with_crlf}, Case{"mark", "\xEF\xBB\xBF" + plan},
                    Case{"mark and CR LF", "\xEF\xBB\xBF" + with_crlf}}) {
        fs::remove_all(t / "set");
        spit(t / "plan", c.text);
        Result r = testset({t / "plan", t / "set"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(slurp(t / "set/PLAN"), c.text) << c.what;
        EXPECT_EQ(slurp(t / "set/INDEX"), index_of(tests)) << c.what;
        EXPECT_EQ(slurp(t / "set/SHA256SUMS"), sums_of(tests, c.text)) << c.what;
        // -n lists the index, with the refusal in its place among the runs.
        Result n = testset({"-n", t / "plan"});
        EXPECT_EQ(n.status, 0) << c.what;
        EXPECT_EQ(n.out, index_of({tests[0]}) + "refused 6 staircase 89444 1\n" + index_of({tests[1]})) << c.what;
    }
}

TEST(TestsetPlan, NeedsItsProgramsBesideIt)
{
    Tmp t;
    fs::copy_file(TESTSET, t / "testset");
    spit(t / "plan", "funnel 9 7\n");
    Result r = testset({t / "plan", t / "set"}, t / "testset");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "testset: no funnel beside " + t / "testset\n");
    // Listing a plan runs nothing, so it needs none of them.
    Result n = testset({"-n", t / "plan"}, t / "testset");
    EXPECT_EQ(n.status, 0) << n.err;
    EXPECT_EQ(n.out, "01 1 funnel 9 7\n");
}
