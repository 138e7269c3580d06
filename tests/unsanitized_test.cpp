// Runs of the validator that cannot be made under the sanitizers: one too
// long for them, one under a memory limit, which they cannot start under.
#include "run.h"

#include <gtest/gtest.h>

// The largest header and all of its 2,147,483,647 lines: a valid stream of
// 2^31 lines in all, numbered past any 32-bit count. About ten gigabytes
// through a pipe.
TEST(Validator, AcceptsAllTheLinesOfTheLargestHeader)
{
    Result r = run("/bin/sh", {"-c", "{ echo 2147483647; yes FIND | head -n 2147483647; } | exec \"$0\"", VALIDATOR});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "header 2147483647: 0 ADD, 0 DEL, 2147483647 FIND; values none; 0 DEL of an absent value\n");
    EXPECT_EQ(r.err, "");
}

// The table of 2^24 slots of 8 bytes holds 3 * 2^22 values; one more doubles
// it, which needs 384 MB at once. Under a limit of 300 MB that ADD finds no
// memory, and it comes before the blank line after it.
TEST(Validator, ReportsOutOfMemoryWhereItHappens)
{
    const uint32_t fill = 3u << 22;
    std::string in = std::to_string(fill + 2) + "\n";
    for (uint32_t i = 1; i <= fill + 1; ++i)
        in += "ADD " + std::to_string(static_cast<int32_t>(i * 2654435761u)) + "\n";
    in += "\n";
    Result r = run("/bin/sh", {"-c", "ulimit -v 307200 && exec \"$0\"", VALIDATOR}, Out::pipe, in);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "validator: out of memory\n");
}
