// The reader of the table of faulty streams, which the checker's tests and
// the validator's share: it gives each row's bytes exactly, and refuses,
// by throwing, a table it cannot read, one with no case and any row it
// cannot take whole, so that a broken table fails those tests instead of
// leaving them with fewer cases.
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <stdexcept>

using namespace std::string_literals;

namespace {

// A table file holding `text`, removed with the object.
struct TableFile {
    std::string path;
    explicit TableFile(const std::string& text)
    {
        char p[] = "/tmp/fault-table.XXXXXX";
        int fd = mkstemp(p);
        if (fd < 0)
            throw std::runtime_error("mkstemp");
        path = p;
        bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        close(fd);
        if (!ok)
            throw std::runtime_error("cannot write " + path);
    }
    ~TableFile() { unlink(path.c_str()); }
};

} // namespace

TEST(FaultTable, DecodesEachEscape)
{
    struct Case {
        const char* escaped;
        std::string bytes;
    };
    const Case cases[] = {
        {"", ""},
        {"FIND", "FIND"},
        {"1\\nFIND\\r\\n", "1\nFIND\r\n"},
        {"a\\\\nb", "a\\nb"}, // a backslash, then n
        {"\\\\\\\\", "\\\\"}, // two backslashes
        {"\\0", "\0"s},
        {"\\01", "\0"s + "1"}, // never octal
        {"\\x00\\x7c\\x20", "\0| "s},
        {"\\xff\\xFF\\x0a", "\xff\xff\n"},
        {"ADD \"5\"", "ADD \"5\""}, // quotes as they stand
    };
    for (const Case& c : cases)
        EXPECT_EQ(unescape(c.escaped), c.bytes) << c.escaped;
}

TEST(FaultTable, RefusesAnUnknownEscapeOrAnUnescapedByte)
{
    for (const char* s :
         {"\\", "a\\", "\\t", "\\N", "\\x", "\\x4", "\\xg0", "\\x4g", "a\tb", "a\rb", "\xc3\xa9", "\x7f"})
        EXPECT_THROW(unescape(s), std::runtime_error) << s;
}

TEST(FaultTable, ReadsRowsWithTheirFieldsTrimmed)
{
    TableFile t("# a comment | 1 | not a case\n"
                "\n"
                " 1\\x7c2 \\x20 |  12  |  a \"b\" c \n"
                "|1|no input\n");
    std::vector<Fault> v = fault_table(t.path);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].in, "1|2  ");
    EXPECT_EQ(v[0].line, 12);
    EXPECT_EQ(v[0].reason, "a \"b\" c");
    EXPECT_EQ(v[0].row, " 1\\x7c2 \\x20 |  12  |  a \"b\" c ");
    EXPECT_EQ(v[1].in, "");
    EXPECT_EQ(v[1].line, 1);
    EXPECT_EQ(v[1].reason, "no input");
}

TEST(FaultTable, RefusesATableItCannotTakeWhole)
{
    EXPECT_THROW(fault_table("/nonexistent/faults"), std::runtime_error);
    const char* tables[] = {
        "",
        "# comments and blank lines only\n\n",
        "1\\n | 2\n", // no reason
        "1\\n | 2 | \n", // an empty reason
        "1\\n | 2 | a | b\n", // a fourth field
        "1\\n | | a\n", // no line
        "1\\n | 0 | a\n", // lines count from 1
        "1\\n | 02 | a\n",
        "1\\n | -2 | a\n",
        "1\\n | 2x | a\n",
        "1\\n | 1234567890123456789 | a\n", // past any line a stream has
        "1\\q | 2 | a\n", // an unknown escape
        "1\\n | 2 | a\r\n", // a CR line end in the table
        "2\\nFIND\\n | 3 | a\n1\\n | 2 |\n", // a good row, then a bad one
    };
    for (const char* text : tables) {
        TableFile t(text);
        EXPECT_THROW(fault_table(t.path), std::runtime_error) << text;
    }
}
