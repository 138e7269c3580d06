// What every generator shares: argument errors and failed writes.
#include "run.h"

#include <gtest/gtest.h>

#include <csignal>

struct Program {
    const char* name;
    const char* path;
};

static const Program programs[] = {{"funnel", FUNNEL}, {"seesaw", SEESAW}, {"staircase", STAIRCASE}};

TEST(AllPrograms, ArgumentErrors)
{
    struct Case {
        std::vector<std::string> args;
        const char* err; // after "NAME"
    };
    const Case cases[] = {
        {{}, "usage: %s SIZE SEED\n"},
        {{"9"}, "usage: %s SIZE SEED\n"},
        {{"99999999999", "1"}, "%s: size argument out of range: 99999999999\n"},
        {{"4294967295", "1"}, "%s: size argument out of range: 4294967295\n"},
        {{"-2147483649", "1"}, "%s: size argument out of range: -2147483649\n"},
        {{"9", "99999999999abc"}, "%s: seed argument out of range: 99999999999abc\n"},
    };
    for (const Program& p : programs) {
        for (const Case& c : cases) {
            Result r = run(p.path, c.args);
            char want[128];
            std::snprintf(want, sizeof want, c.err, p.name);
            EXPECT_EQ(r.status, 1) << p.name;
            EXPECT_EQ(r.out, "") << p.name;
            EXPECT_EQ(r.err, want) << p.name;
        }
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
