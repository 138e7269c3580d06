// What every generator shares: argument errors and failed writes.
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <fstream>

struct Program {
    const char* name;
    const char* path;
};

static const Program programs[] = {{"funnel", FUNNEL}, {"seesaw", SEESAW}, {"staircase", STAIRCASE}};

// Argument errors and refused sizes are in the table tests/golden/errors,
// which the Windows checks read too.

TEST(PairPrograms, SmallAndNegativeSizesWriteTheHeaderAlone)
{
    // No whole pair: funnel rounds down to a multiple of 3 and seesaw to a
    // multiple of 8, and neither rounds a negative size, which stays the
    // header.
    struct Case {
        const char* path;
        const char* size;
        const char* out;
    };
    const Case cases[] = {{FUNNEL, "0", "0\n"},   {FUNNEL, "1", "0\n"},   {FUNNEL, "2", "0\n"},
                          {FUNNEL, "-1", "-1\n"}, {FUNNEL, "-5", "-5\n"}, {FUNNEL, "-2147483648", "-2147483648\n"},
                          {SEESAW, "0", "0\n"},   {SEESAW, "1", "0\n"},   {SEESAW, "7", "0\n"},
                          {SEESAW, "-5", "-5\n"}, {SEESAW, "-8", "-8\n"}, {SEESAW, "-2147483648", "-2147483648\n"}};
    for (const Case& c : cases) {
        Result r = run(c.path, {c.size, "1"});
        EXPECT_EQ(r.status, 0) << c.path << " " << c.size;
        EXPECT_EQ(r.out, c.out) << c.path << " " << c.size;
        EXPECT_EQ(r.err, "") << c.path << " " << c.size;
    }
}

TEST(AllPrograms, FailedWriteIsAnError)
{
    for (const Program& p : programs) {
        std::string name = p.name;
        Result full = run(p.path, {"87000", "1"}, Out::dev_full);
        EXPECT_EQ(full.status, 1) << name;
        EXPECT_EQ(full.err, name + ": write error: No space left on device\n");
        Result closed = run(p.path, {"9", "1"}, Out::closed);
        EXPECT_EQ(closed.status, 1) << name;
        EXPECT_EQ(closed.err, name + ": write error: Bad file descriptor\n");
    }
}

TEST(AllPrograms, BrokenPipeEndsTheRunBySignal)
{
    // As with any filter, a reader that goes away stops the generator
    // quietly, by the default action of SIGPIPE.
    for (const Program& p : programs) {
        Result r = run(p.path, {"87000", "1"}, Out::no_reader);
        EXPECT_EQ(r.status, 128 + SIGPIPE) << p.name;
        EXPECT_EQ(r.err, "") << p.name;
    }
}

TEST(AllPrograms, EveryLineEndsWithALineEnd)
{
    for (const Program& p : programs) {
        Result r = run(p.path, {"100", "3"});
        ASSERT_EQ(r.status, 0) << p.name;
        ASSERT_FALSE(r.out.empty());
        EXPECT_EQ(r.out.back(), '\n') << p.name;
        EXPECT_EQ(r.out.find("\n\n"), std::string::npos) << p.name;
        EXPECT_EQ(r.out.find('\r'), std::string::npos) << p.name;
    }
}

TEST(AllPrograms, WriteEachLineInOneSystemCall)
{
    // Each line is out before the next is begun, and in one piece: strace
    // shows one write(2) per line, holding exactly that line.
    if (std::string(STRACE).empty())
        GTEST_SKIP() << "strace is not installed";
    char log[] = "/tmp/generator-strace.XXXXXX";
    int fd = mkstemp(log);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Program& p : programs) {
        // LeakSanitizer, in a sanitized build, cannot run under a tracer.
        Result r = run(STRACE, {"-e", "trace=write", "-e", "signal=none", "-E", "ASAN_OPTIONS=detect_leaks=0", "-o",
                                log, p.path, "100", "3"});
        ASSERT_EQ(r.status, 0) << p.name << ": " << r.err;
        std::ifstream f(log);
        std::vector<std::string> writes;
        for (std::string l; std::getline(f, l);) {
            if (l.rfind("write(1, \"", 0) != 0)
                continue;
            size_t end = l.find("\", ");
            ASSERT_NE(end, std::string::npos) << l;
            std::string s = l.substr(10, end - 10);
            for (size_t q; (q = s.find("\\n")) != std::string::npos;)
                s.replace(q, 2, "\n");
            writes.push_back(s);
        }
        auto want = lines(r.out);
        ASSERT_EQ(writes.size(), want.size()) << p.name;
        for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(writes[i], want[i] + "\n") << p.name << ", write " << i + 1;
    }
    unlink(log);
}

TEST(AllPrograms, LineCutByAFileSizeLimitStaysAndIsAnError)
{
    // The system takes the part of a line that fits under the limit, then
    // refuses the rest: the bytes taken stay, and the run fails.
    char file[] = "/tmp/generator-limit.XXXXXX";
    int fd = mkstemp(file);
    ASSERT_GE(fd, 0);
    close(fd);
    for (const Program& p : programs) {
        std::string name = p.name;
        // dash counts the limit in blocks of 512 bytes.
        Result r = run("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 2; exec \"$0\" 87000 1 > \"$1\"", p.path, file});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.err, name + ": write error: File too large\n");
        std::ifstream f(file, std::ios::binary);
        std::string got(std::istreambuf_iterator<char>(f), {});
        std::string full = run(p.path, {"87000", "1"}).out;
        ASSERT_EQ(got.size(), 1024u) << name;
        EXPECT_EQ(got, full.substr(0, 1024)) << name;
        EXPECT_NE(got.back(), '\n') << name << ": the limit should cut a line";
    }
    unlink(file);
}
