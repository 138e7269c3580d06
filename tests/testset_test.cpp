// testset, run as a black box from its built path. Every expected test is a
// direct run of its program; every expected digest is sha256sum's over the
// expected bytes. This process collects orphans (it is a child subreaper),
// so a child that outlived testset shows up as its own child.
#include "testset_util.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Words = std::vector<std::string>;

// The plan of the round trip, with the line of each run.
static const std::string PLAN = "# two small runs, a refusal, and a large one\n"
                                "funnel 9 7 # the smallest\n"
                                "\n"
                                "  seesaw 1000 -1\n"
                                "staircase 89444 1 refused\n"
                                "staircase 89443 2147483647\n";

// One run of a plan that is expected to make a test. The words stay strings because they go
// unchanged into a direct run, an index row and a progress line. Refused runs get no entry, since
// they make no file.
struct Expected {
    // `name` is the file name in the set. `desc` is the text after the '#' on the plan line,
    // without the '#' or the blanks around it, and is empty when the line has no comment.
    std::string name, prog, size, seed, desc;
    int line;
};
static const std::vector<Expected> PLAN_TESTS = {{"01", "funnel", "9", "7", "the smallest", 2},
                                                 {"02", "seesaw", "1000", "-1", "", 4},
                                                 {"03", "staircase", "89443", "2147483647", "", 6}};

// Builds the text of INDEX, one row per test in plan order. The first row for PLAN is "01 2 funnel
// 9 7 # the smallest"; a test without a description ends after its seed, with no '#'.
static std::string index_of(const std::vector<Expected>& tests)
{
    std::string t;
    for (auto& e : tests)
        t += e.name + " " + std::to_string(e.line) + " " + e.prog + " " + e.size + " " + e.seed +
             (e.desc.empty() ? "" : " # " + e.desc) + "\n";
    return t;
}

// The manifest of a set of these tests, written with the line end `crlf`.
static std::string sums_of(const std::vector<Expected>& tests, const std::string& plan, bool to_crlf = false)
{
    std::string t;
    for (auto& e : tests) {
        // The generator is run again here, so the digest rests on the program's own stream and not
        // on the file testset wrote. The cost is one more run per test at each call.
        std::string bytes = direct(e.prog, e.size, e.seed);
        // Two blanks between digest and name are the form that sha256sum prints and reads back
        // with -c.
        t += sha(to_crlf ? crlf(bytes) : bytes) + "  " + e.name + "\n";
    }
    // PLAN and INDEX are hashed as they are, whatever `to_crlf` says: the line end applies to
    // tests alone. The order matters too, because callers compare the whole manifest as one
    // string.
    return t + sha(plan) + "  PLAN\n" + sha(index_of(tests)) + "  INDEX\n";
}

TEST(Testset, MakesTheTestsOfDirectRunsWithAnIndexAndAManifest)
{
    Tmp t;
    spit(t / "plan", PLAN);
    Result r = testset({t / "plan", t / "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // Comparing the whole listing, and not just looking for the names, also catches a stray file
    // left inside the set.
    EXPECT_EQ(listing(t / "set"), (std::set<std::string>{"01", "02", "03", "INDEX", "PLAN", "SHA256SUMS"}));
    // Summed from the direct runs, so that the totals line is checked against a number testset had
    // no part in.
    long long bytes = 0;
    for (auto& e : PLAN_TESTS) {
        std::string want = direct(e.prog, e.size, e.seed);
        EXPECT_EQ(slurp(t / "set/" + e.name), want) << e.name;
        bytes += static_cast<long long>(want.size());
    }
    EXPECT_EQ(slurp(t / "set/PLAN"), PLAN);
    EXPECT_EQ(slurp(t / "set/INDEX"), index_of(PLAN_TESTS));
    EXPECT_EQ(slurp(t / "set/SHA256SUMS"), sums_of(PLAN_TESTS, PLAN));
    // The word "sh" becomes $0 and the set's path $1. The cd is needed because the manifest holds
    // bare file names, which sha256sum looks up from the current directory.
    EXPECT_EQ(run("/bin/sh", {"-c", "cd \"$1\" && " SHA256SUM " -c --quiet SHA256SUMS", "sh", t / "set"}).status, 0);
    // umask can be read only by setting it, so it is set to 0 and put back at once. With a mask of
    // 022 the set's directory must have mode 0755, as a plain mkdir would give.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(fs::status(t / "set").permissions(), fs::perms(0777 & ~mask));

    // Away from a terminal: a line "k/3 NAME RUN: SUMMARY" as each test is
    // done, k counting the tests done so far, with the validator's summary,
    // in the order the tests are done; a line for the refusal; then the
    // totals.
    std::vector<std::string> got = lines(r.err), want;
    // Three tests, one refusal and the totals make five lines. This is an ASSERT because
    // `got.back()` below needs a line to be there.
    ASSERT_EQ(got.size(), 5u) << r.err;
    // `rfind(text, 0) == 0` asks whether the line starts with the text. What follows the byte
    // count is left unchecked.
    EXPECT_EQ(got.back().rfind(t / "set: 3 tests, " + std::to_string(bytes) + " bytes, ", 0), 0u) << got.back();
    // The totals line goes, so that what remains can be sorted and compared as a whole.
    got.pop_back();
    int done = 0;
    // Tests may be done in any order, but their counts must still read 1/3, 2/3, 3/3 from top to
    // bottom. The count is checked here and cut off, so the rest of the line no longer depends on
    // the order. A refusal carries no count and does not move `done`.
    for (auto& g : got)
        if (g.rfind("refused as expected: ", 0) != 0) {
            std::string k = std::to_string(++done) + "/3 ";
            EXPECT_EQ(g.rfind(k, 0), 0u) << g;
            g.erase(0, k.size());
        }
    // Guards against a summary that is missing and a refusal printed twice, which would still give
    // five lines.
    EXPECT_EQ(done, 3);
    // The first line the validator prints for the same bytes is the summary expected after the
    // colon.
    for (auto& e : PLAN_TESTS)
        want.push_back(e.name + " " + e.prog + " " + e.size + " " + e.seed + ": " +
                       lines(run(VALIDATOR, {}, Out::pipe, direct(e.prog, e.size, e.seed)).out)[0]);
    want.push_back("refused as expected: staircase 89444 1: too large number");
    // With the counts gone, sorting both sides makes the comparison independent of which run ended
    // first.
    std::sort(got.begin(), got.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
}

TEST(Testset, ChecksASetAgainstItsPlanAndRegeneratesIt)
{
    Tmp t;
    spit(t / "plan", PLAN);
    ASSERT_EQ(testset({t / "plan", t / "set1"}).status, 0);
    // File name to contents, taken before the check. Comparing two such maps shows a file that was
    // added, removed or changed.
    std::map<std::string, std::string> before;
    for (auto& n : listing(t / "set1"))
        before[n] = slurp(t / "set1/" + n);
    // The set's own PLAN serves as the plan here, so a set can be checked with nothing but what it
    // holds.
    Result r = testset({"-c", t / "set1/PLAN", t / "set1"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, t / "set1: 3 tests verified\n");
    EXPECT_EQ(r.err, "");
    std::map<std::string, std::string> after;
    for (auto& n : listing(t / "set1"))
        after[n] = slurp(t / "set1/" + n);
    EXPECT_EQ(before, after) << "-c wrote into DIR";

    // One run at a time, against the default number for set1. The manifest holds a digest for each
    // test, PLAN and INDEX, so equal manifests mean that the number of runs at once had no effect
    // on the bytes.
    ASSERT_EQ(testset({"-j", "1", t / "set1/PLAN", t / "set2"}).status, 0);
    EXPECT_EQ(slurp(t / "set1/SHA256SUMS"), slurp(t / "set2/SHA256SUMS"));
}

// Each change to a made set, and the lines -c must print for it.
TEST(Testset, CheckNamesEveryFileThatDiffers)
{
    Tmp t;
    spit(t / "plan", PLAN);
    ASSERT_EQ(testset({t / "plan", t / "good"}).status, 0);
    // The undamaged bytes of test 01, from which the damaged forms and the expected messages are
    // derived.
    std::string test1 = direct("funnel", "9", "7");
    std::vector<std::string> l1 = lines(test1);
    std::string changed = test1;
    changed.replace(changed.find(l1[2]), l1[2].size(), "FIND");
    std::string sums = slurp(t / "good/SHA256SUMS");
    std::string resummed = sums;
    // A SHA-256 digest is 64 hex digits, so this swaps one digest for another in place. The
    // manifest then agrees with the changed file, and the change can be found only by regenerating
    // the test.
    resummed.replace(resummed.find(sha(test1)), 64, sha(changed));
    // Where the archived bytes first differ from the regenerated ones.
    auto byte = [](const std::string& archived, const std::string& regenerated) {
        // Comparing over the shorter length keeps both iterators in range. If one text is the
        // start of the other, the result is that shorter length: "ab" against "abc" gives byte 2.
        // Offsets count from 0, while the line numbers in the messages count from 1.
        size_t n = std::min(archived.size(), regenerated.size());
        size_t i = static_cast<size_t>(std::mismatch(archived.begin(), archived.begin() + static_cast<long>(n),
                                                     regenerated.begin())
                                           .first -
                                       archived.begin());
        return ", byte " + std::to_string(i);
    };
    const std::string manifest_differs = "SHA256SUMS: differs from the manifest the plan makes";
    // One kind of damage and the complete report it must give. `change` receives the path of a
    // fresh copy of the good set and alters it in place.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> change;
        std::vector<std::string> lines; // without "testset: DIR/"
        std::string tally;              // after "DIR: not verified: "
    };
    std::vector<Case> cases = {
        {"a line changed", [&](auto d) { spit(d + "/01", changed); },
         {"01: does not match SHA256SUMS", "01: differs from the regenerated test: line 3" + byte(changed, test1) +
                                               ": archived \"FIND\\n\", regenerated \"" + l1[2] + "\\n\""},
         "1 test differs, 1 difference from SHA256SUMS"},
        {"a line changed and the manifest with it",
         [&](auto d) { spit(d + "/01", changed), spit(d + "/SHA256SUMS", resummed); },
         {"01: differs from the regenerated test: line 3" + byte(changed, test1) +
              ": archived \"FIND\\n\", regenerated \"" + l1[2] + "\\n\"",
          manifest_differs},
         "1 test differs, 1 difference from SHA256SUMS"},
        {"a line added", [&](auto d) { spit(d + "/01", test1 + "FIND\n"); },
         {"01: does not match SHA256SUMS", "01: differs from the regenerated test: line 11" +
                                               byte(test1 + "FIND\n", test1) +
                                               ": archived \"FIND\\n\", regenerated (end of file)"},
         "1 test differs, 1 difference from SHA256SUMS"},
        {"CR LF line ends", [&](auto d) { spit(d + "/01", crlf(test1)); },
         {"01: does not match SHA256SUMS", "01: differs from the regenerated test: line 1" + byte(crlf(test1), test1) +
                                               ": archived \"" + l1[0] + "\\r\\n\", regenerated \"" + l1[0] +
                                               "\\n\""},
         "1 test differs, 1 difference from SHA256SUMS"},
        {"a test removed", [&](auto d) { fs::remove(d + "/02"); }, {"02: missing"}, "1 file missing"},
        {"a file added", [&](auto d) { spit(d + "/notes", "x\n"); }, {"notes: not made by the plan"},
         "1 file not made by the plan"},
        {"the plan changed", [&](auto d) { spit(d + "/PLAN", PLAN + "\n"); },
         {"PLAN: does not match SHA256SUMS", "PLAN: differs from the plan"}, "PLAN differs, 1 difference from SHA256SUMS"},
        {"the index changed", [&](auto d) { spit(d + "/INDEX", "01\n"); },
         {"INDEX: does not match SHA256SUMS", "INDEX: differs from the plan's index"},
         "INDEX differs, 1 difference from SHA256SUMS"},
        {"the manifest lost a line", [&](auto d) { spit(d + "/SHA256SUMS", sums.substr(sums.find('\n') + 1)); },
         {"01: not listed in SHA256SUMS", manifest_differs}, "2 differences from SHA256SUMS"},
        {"the manifest removed", [&](auto d) { fs::remove(d + "/SHA256SUMS"); },
         {"SHA256SUMS: missing", "01: not listed in SHA256SUMS", "02: not listed in SHA256SUMS",
          "03: not listed in SHA256SUMS", "PLAN: not listed in SHA256SUMS", "INDEX: not listed in SHA256SUMS"},
         "6 differences from SHA256SUMS"},
        {"a line of the manifest broken", [&](auto d) { spit(d + "/SHA256SUMS", "x\n" + sums); },
         {"SHA256SUMS: line 1 is not a digest line", manifest_differs}, "2 differences from SHA256SUMS"},
    };
    for (auto& c : cases) {
        std::string d = t / "bad";
        // Without a fresh start the damage of one case would show up in the report of the next.
        fs::remove_all(d);
        // Without options, `fs::copy` on a directory copies the files directly in it, which is
        // enough because a set has no subdirectories.
        fs::copy(t / "good", d);
        c.change(d);
        // The plan outside the set is used, not the copy in `d`; otherwise the case that changes
        // PLAN would be compared with itself.
        Result r = testset({"-c", t / "plan", d});
        // The whole of stderr is compared, so this fixes the order of the lines and rules out any
        // further ones. The tally comes last.
        std::string want;
        for (auto& l : c.lines)
            want += "testset: " + d + "/" + l + "\n";
        want += "testset: " + d + ": not verified: " + c.tally + "\n";
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "") << c.what;
        EXPECT_EQ(r.err, want) << c.what;
    }
}

// Plans that must be refused before anything runs, and what testset says:
// each leaves no directory, runs no command, and -n refuses them alike.
TEST(Testset, RefusesAFaultyPlanBeforeAnythingRuns)
{
    Tmp t;
    // `mark` is the file that a plan line would create if some shell ran its words. `copy` is an
    // existing program given by a path with a slash, so the solution lines that use it fail for
    // their limits or their place and not for the program.
    std::string mark = t / "ran", copy = HELPERS "/helper_copy";
    // Written without the mode 0755 that this file gives its runnable scripts: ./notes exists, yet
    // cannot be run.
    spit(t / "notes", "#!/bin/sh\n");
    struct Case {
        std::string plan, msg;
    };
    // Words are split at blanks before they are judged, so "seesaw 8 $(touch ...)" has four words
    // and fails on their number, while "1;touch" is one word and fails as a seed. One byte-order
    // mark is skipped; a second one belongs to the first word. That literal is split before
    // "funnel" because the 'f' is a hex digit and would extend the escape \xBF.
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
        // Removed before each case, so that the check for its absence speaks for this plan and not
        // for an earlier one.
        fs::remove_all(t / "set");
        Result r = testset({t / "plan", t / "set"});
        EXPECT_EQ(r.status, 1) << c.plan;
        EXPECT_EQ(r.err, "testset: " + c.msg + "\n") << c.plan;
        EXPECT_FALSE(fs::exists(t / "set")) << c.plan;
        // Listing must refuse the same plan with the same words, and print nothing of the runs
        // that come before the faulty line.
        Result n = testset({"-n", t / "plan"});
        EXPECT_EQ(n.status, 1) << c.plan;
        EXPECT_EQ(n.out, "") << c.plan;
        EXPECT_EQ(n.err, r.err) << c.plan;
    }
    // One look after the loop covers all the cases, as nothing in the loop removes the file.
    EXPECT_FALSE(fs::exists(mark)) << "a plan ran a command";
    EXPECT_EQ(leftovers(t.path), Words{});

    // A plan that cannot be opened is reported with the system's own reason and without a line
    // number.
    Result r = testset({t / "absent", t / "set"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "testset: cannot read the plan: " + t / "absent: No such file or directory\n");
}

// What the plan language holds that people write: comments whose first word
// starts with '#', blank lines, lines counted from 1 with both, blanks and
// tabs between words, a last line without a line end, and a plan saved with
// CR LF line ends or a byte-order mark.
TEST(Testset, ReadsPlansAsPeopleWriteThem)
{
    Tmp t;
    std::string plan = "#word comment\n\t\n# another\nfunnel\t9  7 #  tab and blanks  \n\n"
                       "staircase 89444 1 refused # refused\nseesaw 8 0";
    // Hence the line numbers 4 and 7. The blanks on both sides of the description are dropped,
    // those inside it stay.
    std::vector<Expected> tests = {{"01", "funnel", "9", "7", "tab and blanks", 4}, {"02", "seesaw", "8", "0", "", 7}};
    struct Case {
        const char* what;
        std::string text;
    };
    std::string with_crlf = crlf(plan);
    // Four ways of saving one plan. They must give the same tests and the same index; only PLAN
    // and its digest differ.
    for (auto& c : {Case{"LF", plan}, Case{"CR LF", with_crlf}, Case{"mark", "\xEF\xBB\xBF" + plan},
                    Case{"mark and CR LF", "\xEF\xBB\xBF" + with_crlf}}) {
        fs::remove_all(t / "set");
        spit(t / "plan", c.text);
        Result r = testset({t / "plan", t / "set"});
        ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
        // PLAN is kept byte for byte, with its mark and carriage returns, although both are
        // skipped when the plan is read.
        EXPECT_EQ(slurp(t / "set/PLAN"), c.text) << c.what;
        EXPECT_EQ(slurp(t / "set/INDEX"), index_of(tests)) << c.what;
        EXPECT_EQ(slurp(t / "set/SHA256SUMS"), sums_of(tests, c.text)) << c.what;
        // -n lists the index, with the refusal in its place among the runs.
        Result n = testset({"-n", t / "plan"});
        EXPECT_EQ(n.status, 0) << c.what;
        EXPECT_EQ(n.out, index_of({tests[0]}) + "refused 6 staircase 89444 1\n" + index_of({tests[1]})) << c.what;
    }
}

TEST(Testset, NamesTestsWithThreeDigitsFromAHundredOn)
{
    Tmp t;
    std::string plan;
    std::vector<Expected> tests;
    // A hundred is the smallest count whose last name needs three digits. All names then have
    // three, from 001 to 100, and so sort in plan order. `k` is the seed and, as there are no
    // other lines, also the plan line.
    for (int k = 1; k <= 100; ++k) {
        plan += "funnel 3 " + std::to_string(k) + "\n";
        char name[8];
        std::snprintf(name, sizeof name, "%03d", k);
        tests.push_back({name, "funnel", "3", std::to_string(k), "", k});
    }
    spit(t / "plan", plan);
    Result r = testset({t / "plan", t / "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The manifest covers each name, the bytes of each test and the index, so this one comparison
    // checks them all.
    EXPECT_EQ(slurp(t / "set/SHA256SUMS"), sums_of(tests, plan));
}

// With line-end crlf every test is its run's stream with each LF made CR LF,
// as a text-mode platform writes it; line-end lf is the default.
TEST(Testset, WritesThePlansLineEnd)
{
    Tmp t;
    std::string body = "funnel 9 7\nseesaw 1000 -1\n";
    std::vector<Expected> tests = {{"01", "funnel", "9", "7", "", 2}, {"02", "seesaw", "1000", "-1", "", 3}};
    for (bool to_crlf : {false, true}) {
        std::string plan = std::string("line-end ") + (to_crlf ? "crlf" : "lf") + "\n" + body;
        std::string set = t / (to_crlf ? "crlf" : "lf");
        spit(t / "plan", plan);
        Result r = testset({t / "plan", set});
        ASSERT_EQ(r.status, 0) << r.err;
        for (auto& e : tests) {
            std::string want = direct(e.prog, e.size, e.seed);
            EXPECT_EQ(slurp(set + "/" + e.name), to_crlf ? crlf(want) : want);
        }
        // `to_crlf` affects the digests of the tests; PLAN and INDEX are expected with LF in both
        // rounds.
        EXPECT_EQ(slurp(set + "/SHA256SUMS"), sums_of(tests, plan, to_crlf));
        // The check has to apply the plan's line end to what it regenerates as well, or the tests
        // of the crlf set would all differ.
        EXPECT_EQ(testset({"-c", t / "plan", set}).status, 0);
    }
}

TEST(Testset, FailsWhenAGeneratorsStreamIsRejected)
{
    Tmp t;
    std::string ts = with_standins(t, {{"funnel", "printf '1\\nFIND\\nFIND\\n'\n"}});
    spit(t / "plan", "seesaw 8 1\nfunnel 9 7\n");
    Result r = testset({t / "plan", t / "set"}, ts);
    EXPECT_EQ(r.status, 1);
    // A search and not a comparison, because the seesaw run may have been reported before the
    // failure. The text spans two lines, so it also fixes that the reason comes directly before
    // the closing line.
    EXPECT_NE(r.err.find("testset: plan line 2 (funnel 9 7): the validator rejected the test: line 3: more command "
                         "lines than the header announces\ntestset: stopped; no test set was made\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(t / "set"));
    EXPECT_EQ(leftovers(t.path), Words{});
}

TEST(Testset, NeedsItsProgramsBesideIt)
{
    Tmp t;
    // Only testset itself is copied, so the new directory holds none of the programs it looks for;
    // funnel is the first one it names.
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

TEST(Testset, TakesOnlyANewOrEmptyDirectory)
{
    Tmp t;
    spit(t / "plan", "funnel 9 7\n");
    fs::create_directory(t / "dotted");
    // A directory whose one entry has a leading dot must count as not empty.
    spit(t / "dotted/.keep", "");
    spit(t / "file", "x");
    struct Case {
        std::string dir, msg;
    };
    for (auto& c : {Case{t / "dotted", "refusing to write into a directory that is not empty: " + t / "dotted"},
                    Case{t / "file", "not a directory: " + t / "file"}}) {
        Result r = testset({t / "plan", c.dir});
        EXPECT_EQ(r.status, 1) << c.dir;
        EXPECT_EQ(r.err, "testset: " + c.msg + "\n");
    }
    // Neither refusal may have touched what was there before.
    EXPECT_EQ(listing(t / "dotted"), std::set<std::string>{".keep"});
    EXPECT_EQ(slurp(t / "file"), "x");

    // An empty directory is taken, and a new one is made with its parents.
    fs::create_directory(t / "empty");
    EXPECT_EQ(testset({t / "plan", t / "empty"}).status, 0);
    EXPECT_TRUE(fs::exists(t / "empty/SHA256SUMS"));
    EXPECT_EQ(testset({t / "plan", t / "a/b/set"}).status, 0);
    EXPECT_TRUE(fs::exists(t / "a/b/set/SHA256SUMS"));
    // A failed run leaves no parent it made.
    spit(t / "plan", "funnel 9 7\nfunnel 9 7 refused\n");
    EXPECT_EQ(testset({t / "plan", t / "c/d/set"}).status, 1);
    // Neither c nor c/d existed before, so both must be gone again.
    EXPECT_FALSE(fs::exists(t / "c"));
    EXPECT_EQ(leftovers(t.path), Words{});
}

TEST(Testset, GivesStatus2ForAUsageError)
{
    Tmp t;
    spit(t / "plan", "funnel 9 7\n");
    std::string p = t / "plan", d = t / "set";
    // Too few and too many operands for each mode, modes that exclude each other, an unknown
    // option, and bad counts for -j: zero, negative, trailing letters, too large, or given twice.
    // In {"-j", p, d} the plan's path is taken as the count.
    for (const Words& args : std::vector<Words>{{},
                                                {p},
                                                {p, d, d},
                                                {"-n"},
                                                {"-n", p, d},
                                                {"-c", p},
                                                {"-c", "-n", p},
                                                {"-x", p, d},
                                                {"-j", p, d},
                                                {"-j", "0", p, d},
                                                {"-j", "-1", p, d},
                                                {"-j", "2x", p, d},
                                                {"-j", "99999", p, d},
                                                {"-j1", "-j", "1", p, d},
                                                {"-n", "-j", "2", p}}) {
        Result r = testset(args);
        std::string shown;
        for (auto& a : args)
            shown += a + " ";
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.err, USAGE) << shown;
        // Checked after each call, so a usage error must be found before the directory is made.
        EXPECT_FALSE(fs::exists(d)) << shown;
    }
    // The count may be attached to the option or be a word of its own, and "--" ends the options.
    // The second call checks the set that the first one made, so their order matters.
    EXPECT_EQ(testset({"-j2", p, d}).status, 0);
    EXPECT_EQ(testset({"-c", "-j", "3", "--", p, d}).status, 0);
}

// A run failing in mid-plan, with large runs and runs that never end going
// on beside it: testset stops them all and leaves DIR as it was.
TEST(Testset, StopsEveryRunWhenOneFails)
{
    // Without this setting an orphan would pass to another process, and `no_child_left` would have
    // nothing to find even if a run had outlived testset.
    ASSERT_TRUE(subreaper);
    Tmp t;
    std::string ts = blocking_standins(t);
    spit(t / "plan", "seesaw -77 1\nseesaw 252639 1\nstaircase -77 1\nfunnel 100000000000 1\n"
                     "staircase 89443 1\nfunnel -77 1\nseesaw 252639 2\n");
    // The second round starts with an empty directory in place, which must remain and still be
    // empty; in the first round none may appear.
    for (bool exists : {false, true}) {
        if (exists)
            fs::create_directory(t / "set");
        // Seven runs and seven slots. With three or fewer, the runs that block could take them all
        // and the failing run might not start.
        pid_t pid = start_testset(ts, {"-j", "7", t / "plan", t / "set"}, t / "out", t / "err");
        EXPECT_EQ(status_of(pid), 1);
        EXPECT_NE(slurp(t / "err").find("testset: plan line 4 (funnel 100000000000 1): funnel failed with status 1: "
                                        "funnel: size argument out of range: 100000000000\n"
                                        "testset: stopped; no test set was made\n"),
                  std::string::npos)
            << slurp(t / "err");
        // Read after testset has ended: a run it failed to stop would by now be a child of this
        // process.
        EXPECT_TRUE(no_child_left());
        EXPECT_EQ(fs::exists(t / "set"), exists);
        if (exists) {
            EXPECT_EQ(listing(t / "set"), std::set<std::string>{});
        }
        EXPECT_EQ(leftovers(t.path), Words{});
    }
}

// SIGINT to testset's process group, and SIGTERM and SIGHUP to testset
// alone, each as it starts, while every run goes, and when some tests are
// done and the rest go: DIR is then absent and nothing is left behind.
TEST(Testset, StopsForASignalLeavingNothing)
{
    ASSERT_TRUE(subreaper);
    Tmp t;
    std::string ts = blocking_standins(t);
    spit(t / "plan", "funnel 9 7\nseesaw 1000 1\nstaircase 100 1\nfunnel -77 1\nseesaw -77 1\n");
    // `group` sends the signal to the whole process group, as Ctrl-C on a terminal does; otherwise
    // testset alone gets it and has to stop its runs itself.
    struct Sig {
        int sig;
        bool group;
        const char* name;
    };
    // Point 0 sends the signal without waiting, point 1 once two runs block and no test can be
    // done, point 2 once the three runs that end have been reported and the other two block.
    for (auto s : {Sig{SIGINT, true, "SIGINT"}, Sig{SIGTERM, false, "SIGTERM"}, Sig{SIGHUP, false, "SIGHUP"}})
        for (int point : {0, 1, 2}) {
            // Each blocking run leaves an entry in marks, and the waits below count them, so
            // entries of an earlier round must go.
            fs::remove_all(t / "marks");
            fs::create_directory(t / "marks");
            // At point 1 only the runs that never end go, one at a time.
            Words args = {t / "plan", t / "set"};
            // Two runs that block fill both slots, so the funnel run behind them has to wait and
            // no test is done when the signal comes.
            if (point == 1)
                args = {"-j", "2", t / "plan2", t / "set"}, spit(t / "plan2", "funnel -77 1\nseesaw -77 2\nfunnel 9 7\n");
            pid_t pid = start_testset(ts, args, t / "out", t / "err");
            if (point == 1) {
                EXPECT_TRUE(eventually([&] { return listing(t / "marks").size() == 2; }));
            } else if (point == 2) {
                // Two marks show that both blocking runs have begun, and three lines on stderr
                // that the other three tests are done.
                EXPECT_TRUE(eventually([&] { return listing(t / "marks").size() == 2 && count_lines(t / "err") == 3; }));
            }
            // A negative number addresses the process group, which requires that testset leads a
            // group of its own. Otherwise the signal could not be aimed at it without reaching
            // this process too.
            kill(s.group ? -pid : pid, s.sig);
            std::string what = std::string(s.name) + " at point " + std::to_string(point);
            // The shell's way of telling a death by signal: 130 for SIGINT, 143 for SIGTERM and
            // 129 for SIGHUP.
            EXPECT_EQ(status_of(pid), 128 + s.sig) << what;
            // At point 0 the signal may arrive before testset is ready to report it, so no message
            // is asked for; the status and the cleanup are still checked.
            if (point > 0) {
                EXPECT_NE(slurp(t / "err").find(std::string("testset: stopped by ") + s.name +
                                                "; no test set was made\n"),
                          std::string::npos)
                    << what << ": " << slurp(t / "err");
            }
            EXPECT_TRUE(no_child_left()) << what;
            EXPECT_FALSE(fs::exists(t / "set")) << what;
            EXPECT_EQ(leftovers(t.path), Words{}) << what;
        }
}

// Killed as it starts, while its runs go, and once some tests are done: no
// child is left, DIR is absent, and at most the temporary directory stays,
// named for what it is; once a run has begun, it is there.
TEST(Testset, LeavesOnlyItsTemporaryDirectoryWhenKilled)
{
    ASSERT_TRUE(subreaper);
    Tmp t;
    std::string ts = blocking_standins(t);
    spit(t / "plan", "funnel 9 7\nseesaw -77 1\nstaircase -77 1\n");
    for (int point : {0, 1, 2}) {
        fs::remove_all(t / "marks");
        fs::create_directory(t / "marks");
        // A killed testset cannot clean up, so the round before may have left a directory, which
        // would spoil the count below.
        for (auto& n : leftovers(t.path))
            fs::remove_all(t / n);
        pid_t pid = start_testset(ts, {t / "plan", t / "set"}, t / "out", t / "err");
        if (point == 1) {
            EXPECT_TRUE(eventually([&] { return !listing(t / "marks").empty(); }));
        } else if (point == 2) {
            // The funnel run is the only one of the three that ends, hence a single line, while
            // the other two have left their marks.
            EXPECT_TRUE(eventually([&] { return listing(t / "marks").size() == 2 && count_lines(t / "err") == 1; }));
        }
        // SIGKILL cannot be caught, so testset gets no chance to stop its runs; they have to end
        // without its help.
        kill(pid, SIGKILL);
        EXPECT_EQ(status_of(pid), 128 + SIGKILL);
        EXPECT_TRUE(no_child_left()) << point;
        EXPECT_FALSE(fs::exists(t / "set")) << point;
        // Killed as it starts, it may not have made its directory yet.
        Words left = leftovers(t.path);
        // A run has begun by points 1 and 2, so exactly one directory is expected; at point 0
        // there may be none.
        if (point > 0) {
            EXPECT_EQ(left.size(), 1u) << point;
        }
        EXPECT_LE(left.size(), 1u) << point;
        for (auto& n : left)
            EXPECT_EQ(n.rfind("set.testset-unfinished-", 0), 0u) << n;
    }
}

// A full disk, met by the generators, by the set's own files or by
// neither: the set is then whole, or DIR is absent and nothing is left.
TEST(Testset, LeavesAWholeSetOrNoneOnAFullDisk)
{
    Tmp t;
    std::string disk = t / "disk";
    fs::create_directory(disk);
    // Mounting takes privileges that an ordinary user lacks, so the test is skipped there. A limit
    // of 64k is 16 pages of 4 KiB.
    if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs: " << std::strerror(errno);
    int made = 0, failed = 0;
    // Each test takes a page of the 16; from 13 tests on the disk fills,
    // first at the manifest, then the index and the plan, then the tests.
    for (int n : {1, 12, 13, 14, 15, 16, 18}) {
        std::string plan;
        for (int k = 0; k < n; ++k)
            plan += "funnel 9 " + std::to_string(k) + "\n";
        spit(t / "plan", plan);
        Result r = testset({t / "plan", disk + "/set"});
        std::string what = std::to_string(n) + " tests: " + r.err;
        // Which sizes fit is not fixed here: for each plan either outcome is accepted, but its
        // result must be complete. The counts after the loop make sure that both outcomes were
        // met.
        if (r.status == 0) {
            ++made;
            // Regenerating the tests shows that the set is whole, which status 0 alone would not
            // prove.
            EXPECT_EQ(testset({"-c", t / "plan", disk + "/set"}).status, 0) << what;
            // Frees the pages for the next plan and lets the listing below be empty after a
            // success as well.
            fs::remove_all(disk + "/set");
        } else {
            ++failed;
            EXPECT_EQ(r.status, 1) << what;
            EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << what;
            EXPECT_NE(r.err.find("testset: stopped; no test set was made\n"), std::string::npos) << what;
        }
        // An unfinished directory would show here too, since it would lie beside the set on the
        // same disk.
        EXPECT_EQ(listing(disk), std::set<std::string>{}) << what;
    }
    // This has to come before `t` goes out of scope, because a directory that something is mounted
    // on cannot be removed.
    umount(disk.c_str());
    EXPECT_GT(made, 0);
    EXPECT_GT(failed, 0);

    // A file-size limit that a test passes, and one that the manifest does.
    struct Case {
        const char* plan;
        const char* msg;
    };
    // One block is 512 bytes to a POSIX shell. In the second plan the tests are small, but the
    // manifest has eight lines of 69 bytes, one of 71 and one of 72, which is 695. The generator
    // dies of the signal that a file too large raises, while testset reports the failed write.
    for (auto c : {Case{"seesaw 1000 1\n", "seesaw was killed by signal 25 (SIGXFSZ)"},
                   Case{"funnel 3 1\nfunnel 3 2\nfunnel 3 3\nfunnel 3 4\nfunnel 3 5\nfunnel 3 6\nfunnel 3 7\n"
                        "funnel 3 8\n",
                        "SHA256SUMS: File too large"}}) {
        spit(t / "plan", c.plan);
        // $0 is testset's path and "$@" its two arguments. With exec the limit carries over to
        // testset, and the status is testset's own.
        Result r = run("/bin/sh", {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", TESTSET, t / "plan", t / "set"});
        EXPECT_EQ(r.status, 1) << c.plan;
        EXPECT_NE(r.err.find(c.msg), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(t / "set"));
        EXPECT_EQ(leftovers(t.path), Words{});
    }
}

// Stand-ins that count how many of them run at once: each waits up to 20 s
// for `want` of them to be running, then records how many it saw.
static std::string counting_standins(const Tmp& t, int want)
{
    fs::create_directory(t / "running");
    std::string s = "d=\"" + t / "running" + "\"\n: >\"$d/$$\"\ni=0\n"
                    "while n=$(ls \"$d\" | wc -l) && [ \"$n\" -lt " + std::to_string(want) +
                    " ] && [ $i -lt 2000 ]; do sleep 0.01; i=$((i + 1)); done\n"
                    "echo \"$n\" >>\"" + t / "counts" + "\"\n"
                    "sleep 0.1\nrm \"$d/$$\"\nexec \"" + (fs::path(TESTSET).parent_path() / "funnel").string() +
                    "\" \"$@\"\n";
    return with_standins(t, {{"funnel", s}});
}

static std::set<int> counts(const Tmp& t)
{
    std::set<int> c;
    std::istringstream in(slurp(t / "counts"));
    for (int n; in >> n;)
        c.insert(n);
    return c;
}

// As many runs at once as -j says, and by default as many as the processors
// this process may run on.
TEST(Testset, RunsAsManyAtOnceAsItMay)
{
    // Six runs divide evenly by 3 and by 2, the two numbers tried, so the last group is full and
    // does not wait out its 20 s.
    std::string plan;
    for (int k = 0; k < 6; ++k)
        plan += "funnel 9 " + std::to_string(k) + "\n";
    {
        Tmp t;
        std::string ts = counting_standins(t, 3);
        spit(t / "plan", plan);
        EXPECT_EQ(testset({"-j", "3", t / "plan", t / "set"}, ts).status, 0);
        EXPECT_EQ(counts(t), std::set<int>{3});
    }
    cpu_set_t all, two;
    // Kept to choose processors from, and to restore afterwards.
    sched_getaffinity(0, sizeof all, &all);
    // With one processor the default cannot be told apart from running one test at a time.
    if (CPU_COUNT(&all) < 2)
        GTEST_SKIP() << "one processor";
    // Takes the two lowest processors that this process may use. The loop ends because at least
    // two are set, as checked above.
    CPU_ZERO(&two);
    for (int cpu = 0, n = 0; n < 2; ++cpu)
        if (CPU_ISSET(cpu, &all))
            CPU_SET(cpu, &two), ++n;
    Tmp t;
    std::string ts = counting_standins(t, 2);
    spit(t / "plan", plan);
    // A child inherits this, so testset sees two processors whatever the machine has. It is undone
    // right after the run, before any check, so that later tests are not held to two.
    sched_setaffinity(0, sizeof two, &two);
    Result r = testset({t / "plan", t / "set"}, ts);
    sched_setaffinity(0, sizeof all, &all);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(counts(t), std::set<int>{2});
}

// On a terminal, progress is one line rewritten in place.
TEST(Testset, RewritesOneStatusLineOnATerminal)
{
    Tmp t;
    spit(t / "plan", "funnel 9 7\nseesaw 1000 1\nstaircase 89444 1 refused\n");
    // O_NOCTTY keeps the new terminal from becoming the controlling terminal of this process.
    int pty = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(grantpt(pty), 0);
    ASSERT_EQ(unlockpt(pty), 0);
    // Copied into a string, since ptsname returns a buffer that a later call may overwrite.
    std::string side = ptsname(pty);
    pid_t pid = fork();
    if (pid == 0) {
        int s = open(side.c_str(), O_RDWR);
        int o = open("/dev/null", O_WRONLY);
        // Only stderr is the terminal and stdout is not, so the choice of the one-line form has to
        // depend on stderr.
        dup2(s, 2), dup2(o, 1);
        std::string plan = t / "plan", set = t / "set";
        execl(TESTSET, TESTSET, plan.c_str(), set.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. `_exit` leaves at once, so the forked copy does not go on
        // running the tests.
        _exit(127);
    }
    // The output is read only after testset has ended, which works because it is small enough for
    // the terminal to hold; with much more, testset would block on its writes.
    EXPECT_EQ(status_of(pid), 0);
    std::string got;
    char buf[4096];
    // Poll with no timeout ends the loop once nothing is waiting. If the closed side is reported
    // as a hang-up instead, the next read fails and ends it.
    for (ssize_t n; (n = read(pty, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<size_t>(n));
        pollfd p{pty, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
    }
    close(pty);
    // The terminal shows LF as CR LF. The last status has the whole count.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
    // The carriage return before the count is what takes the cursor back to rewrite the line. The
    // refusal is not counted, so the total is 2 although the plan has three runs.
    EXPECT_NE(got.find("\r2/2 tests, 0.0 MB, "), std::string::npos) << got;
    // Neither the line for a refusal nor the validator's summaries may appear among the rewrites.
    EXPECT_EQ(got.find("refused as expected"), std::string::npos) << got;
    EXPECT_EQ(got.find("header"), std::string::npos) << got;
}

// One plan for a whole problem, in a folder whose name has blanks, made
// from elsewhere: samples, the setter's own generator and a refusal of it,
// the three generators and a refusal, and a solution that copies its input,
// so that each answer is its test.
TEST(Testset, MakesAWholeProblemsSetWithAnswers)
{
    Tmp t;
    std::string dir = t / "a problem";
    fs::create_directories(dir + "/samples");
    fs::create_directories(dir + "/gen");
    spit(dir + "/samples/1.txt", "3\nADD 5\nFIND\nDEL 5\n");
    // A sample with CR LF line ends, which must arrive in the set with LF, the plan's default.
    spit(dir + "/samples/2.txt", "1\r\nFIND\r\n");
    // The header is N + 1 because one FIND follows the N values: "rise 4" announces 5 commands.
    spit(dir + "/gen/rise", "#!/bin/sh\n# N values in rising order, then FIND\necho $(($1 + 1))\n"
                            "i=1; while [ $i -le $1 ]; do echo \"ADD $i\"; i=$((i + 1)); done\necho FIND\n",
         0755);
    // Prints its reason on stderr and fails, which is what a run marked "refused" has to do; the
    // reason is repeated in the report.
    spit(dir + "/gen/never", "#!/bin/sh\necho 'too large' >&2\nexit 1\n", 0755);
    helper("copy", dir + "/bin/copy");
    // The paths are relative to the plan's folder and not to where testset is started. The
    // solution gets 2 seconds and 256 megabytes.
    std::string plan = "# a whole problem\nsolution bin/copy 2 256\n"
                       "file samples/1.txt # the first sample\nfile samples/2.txt\n\n"
                       "gen/rise 4 # rising\ngen/never 5 refused\n"
                       "funnel 9 7\nseesaw 16 3\nstaircase 11 5\nstaircase 89444 1 refused\n";
    spit(dir + "/plan", plan);
    // `bytes` serves as test and as answer, since the solution copies its input. `index` is the
    // whole row, as these runs do not all have the size and seed that `index_of` needs.
    struct Test {
        std::string name, bytes, index;
    };
    std::vector<Test> tests = {
        {"01", "3\nADD 5\nFIND\nDEL 5\n", "01 3 file samples/1.txt # the first sample"},
        {"02", "1\nFIND\n", "02 4 file samples/2.txt"},
        {"03", "5\nADD 1\nADD 2\nADD 3\nADD 4\nFIND\n", "03 6 gen/rise 4 # rising"},
        {"04", direct("funnel", "9", "7"), "04 8 funnel 9 7"},
        {"05", direct("seesaw", "16", "3"), "05 9 seesaw 16 3"},
        {"06", direct("staircase", "11", "5"), "06 10 staircase 11 5"},
    };
    // Makes sure that the text typed in above is what the script writes, so that a later mismatch
    // points at testset.
    EXPECT_EQ(run(dir + "/gen/rise", {"4"}).out, tests[2].bytes);
    Result r = testset({dir + "/plan", t / "set"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string index, sums;
    std::set<std::string> names = {"INDEX", "PLAN", "SHA256SUMS"};
    for (auto& e : tests) {
        EXPECT_EQ(slurp(t / "set/" + e.name), e.bytes) << e.name;
        EXPECT_EQ(slurp(t / "set/" + e.name + ".a"), e.bytes) << e.name;
        index += e.index + "\n";
        // An answer follows its test in the manifest. The index has no row for it.
        sums += sha(e.bytes) + "  " + e.name + "\n" + sha(e.bytes) + "  " + e.name + ".a\n";
        names.insert({e.name, e.name + ".a"});
    }
    EXPECT_EQ(listing(t / "set"), names);
    EXPECT_EQ(slurp(t / "set/INDEX"), index);
    EXPECT_EQ(slurp(t / "set/SHA256SUMS"), sums + sha(plan) + "  PLAN\n" + sha(index) + "  INDEX\n");
    std::vector<std::string> err = lines(r.err);
    // The figure is checked only up to its leading 0, as the time differs from run to run; a copy
    // of such small inputs takes well under a second.
    EXPECT_NE(err.back().find("; the solution's slowest test: 0"), std::string::npos) << err.back();
    EXPECT_NE(r.err.find("refused as expected: gen/never 5: too large\n"), std::string::npos) << r.err;

    // -n lists each refusal in its place among the tests.
    std::vector<std::string> listed = lines(index);
    listed.insert(listed.begin() + 3, "refused 7 gen/never 5");
    listed.push_back("refused 11 staircase 89444 1");
    std::string list;
    for (auto& l : listed)
        list += l + "\n";
    Result n = testset({"-n", dir + "/plan"});
    EXPECT_EQ(n.out, list);
    Result c = testset({"-c", dir + "/plan", t / "set"});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(c.out, t / "set: 6 tests verified\n");
    // -c runs the solution again and compares its answers.
    // The archived answer is the first 2 bytes of the regenerated one.
    spit(t / "set/03.a", "5\n");
    c = testset({"-c", dir + "/plan", t / "set"});
    EXPECT_EQ(c.status, 1);
    EXPECT_EQ(c.err, "testset: " + t / "set/03.a: does not match SHA256SUMS\ntestset: " + t /
                         "set/03.a: differs from the regenerated answer: line 2, byte 2: archived (end of file), "
                         "regenerated \"ADD 1\\n\"\ntestset: " + t /
                         "set: not verified: 1 answer differs, 1 difference from SHA256SUMS\n");
}

// Each way a solution can fail, with the reason given.
TEST(Testset, FailsTheSetWhenTheSolutionFails)
{
    // `no_child_left` below needs it, to see a solution that was not stopped together with
    // testset.
    ASSERT_TRUE(subreaper);
    Tmp t;
    // `limits` holds the words that follow the solution's path in the plan: seconds, and megabytes
    // if given.
    struct Case {
        const char* helper;
        const char* limits;
        std::string reason;
    };
    // A sleeping program uses next to no CPU time, so only the limit on wall time can stop it; for
    // 0.25 s of CPU time that limit is 1.5 s. The last two fail by themselves, well within 5 s.
    for (auto& c : {Case{"spin", "1", "exceeded its CPU time limit of 1 s"},
                    Case{"sleep", "0.25", "exceeded its wall time limit of 1.5 s"},
                    Case{"alloc", "5 64", "exceeded its memory limit of 64 MB"},
                    Case{"exit3", "5", "failed with status 3"},
                    Case{"killself", "5", "was killed by signal 9 (SIGKILL)"}}) {
        // Each round puts another program at the same path, so the plan differs only in its
        // limits.
        helper(c.helper, t / "bin/sol");
        spit(t / "plan", std::string("solution bin/sol ") + c.limits + "\nseesaw 8 1\nfunnel 9 7\n");
        Result r = testset({t / "plan", t / "set"});
        EXPECT_EQ(r.status, 1) << c.helper;
        EXPECT_NE(r.err.find(": test 0"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": the solution " + c.reason + "\n"), std::string::npos) << c.helper << ": " << r.err;
        // The fault names the test the solution failed on, with its run.
        std::string tail = ": the solution " + c.reason + "\n";
        EXPECT_TRUE(r.err.find("testset: plan line 2 (seesaw 8 1): test 01" + tail) != std::string::npos ||
                    r.err.find("testset: plan line 3 (funnel 9 7): test 02" + tail) != std::string::npos)
            << c.helper << ": " << r.err;
        EXPECT_NE(r.err.find("testset: stopped; no test set was made\n"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(t / "set")) << c.helper;
        EXPECT_EQ(leftovers(t.path), Words{}) << c.helper;
        EXPECT_TRUE(no_child_left()) << c.helper;
    }
}

// A setter's generator that fails, is killed, or writes a stream that the
// checker rejects, fails the set, naming the plan line.
TEST(Testset, FailsTheSetWhenASettersGeneratorFails)
{
    Tmp t;
    struct Case {
        const char* script;
        const char* msg;
    };
    for (auto& c : {Case{"printf '2\\nFIND\\nADD 01\\n'\n",
                         "the validator rejected the test: line 3: value is not a canonical 32-bit integer"},
                    Case{"echo 'no room' >&2\nexit 4\n", "gen/x failed with status 4: no room"},
                    Case{"kill -9 $$\n", "gen/x was killed by signal 9 (SIGKILL)"},
                    Case{"exit 0\n", "the validator rejected the test: line 1: no input"}}) {
        fs::create_directories(t / "gen");
        spit(t / "gen/x", std::string("#!/bin/sh\n") + c.script, 0755);
        // The second run has a word that is not a number: a setter's program may take any words,
        // unlike the three generators.
        spit(t / "plan", "funnel 9 7\ngen/x 3 a\n");
        Result r = testset({t / "plan", t / "set"});
        EXPECT_EQ(r.status, 1) << c.script;
        EXPECT_NE(r.err.find(std::string("testset: plan line 2 (gen/x 3 a): ") + c.msg + "\n"), std::string::npos)
            << r.err;
        EXPECT_FALSE(fs::exists(t / "set"));
    }
}

// Words that a shell would take apart reach the setter's program as they
// are written, from a plan in a folder whose name has blanks.
TEST(Testset, PassesEveryWordToTheProgramAsItIs)
{
    Tmp t;
    std::string dir = t / "my problem's folder";
    // This helper writes the words it receives to args.txt, one to a line in brackets, and a small
    // valid test to its output.
    helper("echo_args", dir + "/bin/echo");
    // None of these holds a blank, because blanks separate words in a plan, and none starts with
    // '#', which would begin a comment.
    Words words = {"\"q\"", "it's", "$HOME", "*", ";", "a\\b", "end\\", "\\\\", "a\"b\\\"", "$(ls)", "%PATH%", "|&"};
    std::string line = "bin/echo", want;
    for (auto& w : words)
        line += " " + w, want += "[" + w + "]\n";
    spit(dir + "/plan", line + "\n");
    // testset is started inside the folder with the bare names "plan" and "set", so relative paths
    // are covered as well.
    Result r = run("/bin/sh", {"-c", "cd \"$1\" && exec \"$0\" plan set", TESTSET, dir});
    ASSERT_EQ(r.status, 0) << r.err;
    // The brackets show where each word starts and ends, so a word that was split, joined or
    // expanded would be seen.
    EXPECT_EQ(slurp(dir + "/args.txt"), want);
    EXPECT_EQ(slurp(dir + "/set/01"), "1\nFIND\n");
    // The index quotes a word that holds a double quote or a backslash and puts a backslash before
    // each of these, so `end\` becomes "end\\" in quotes. The others, such as it's and $HOME,
    // stand as they are.
    EXPECT_EQ(slurp(dir + "/set/INDEX"), "01 1 " + line.substr(0, line.find(" \"q\"")) + " \"\\\"q\\\"\" it's $HOME * ; "
                                         "\"a\\\\b\" \"end\\\\\" \"\\\\\\\\\" \"a\\\"b\\\\\\\"\" $(ls) %PATH% |&\n");
}

TEST(Testset, WarnsOfTwoTestsWithTheSameBytes)
{
    Tmp t;
    spit(t / "plan", "funnel 9 7\nseesaw 8 1\n# once more\nfunnel 9 7 # the same\n");
    Result r = testset({t / "plan", t / "set"});
    // A repeated test is only a warning: the set is made all the same.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("testset: warning: tests 01 (plan line 1) and 03 (plan line 4) have the same bytes\n"),
              std::string::npos)
        << r.err;
    // The repeated test must not keep the set from being verified later.
    EXPECT_EQ(testset({"-c", t / "plan", t / "set"}).status, 0);
}
