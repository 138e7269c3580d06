// What testset tells its user, testset run as a black box: the usage, and
// progress on a terminal.
#include "testset_util.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(TestsetMessages, GivesStatus2ForAUsageError)
{
    Tmp t;
    spit(t / "plan", "funnel 9 7\n");
    std::string p = t / "plan", d = t / "set";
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
        EXPECT_FALSE(fs::exists(d)) << shown;
    }
    EXPECT_EQ(testset({"-j2", p, d}).status, 0);
    EXPECT_EQ(testset({"-c", "-j", "3", "--", p, d}).status, 0);
}

// On a terminal, progress is one line rewritten in place.
TEST(TestsetMessages, RewritesOneStatusLineOnATerminal)
{
    Tmp t;
    spit(t / "plan", "funnel 9 7\nseesaw 1000 1\nstaircase 89444 1 refused\n");
    int pty = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(pty, 0);
    ASSERT_EQ(grantpt(pty), 0);
    ASSERT_EQ(unlockpt(pty), 0);
    std::string side = ptsname(pty);
    pid_t pid = fork();
    if (pid == 0) {
        int s = open(side.c_str(), O_RDWR);
        int o = open("/dev/null", O_WRONLY);
        dup2(s, 2), dup2(o, 1);
        std::string plan = t / "plan", set = t / "set";
        execl(TESTSET, TESTSET, plan.c_str(), set.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_EQ(status_of(pid), 0);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = read(pty, buf, sizeof buf)) > 0;) {
        got.append(buf, static_cast<size_t>(n));
        pollfd p{pty, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
    }
    close(pty);
    // The terminal shows LF as CR LF. The last status has the whole count.
    EXPECT_EQ(std::count(got.begin(), got.end(), '\n'), 1) << got;
    EXPECT_NE(got.find("\r2/2 tests, 0.0 MB, "), std::string::npos) << got;
    EXPECT_EQ(got.find("refused as expected"), std::string::npos) << got;
    EXPECT_EQ(got.find("header"), std::string::npos) << got;
}
