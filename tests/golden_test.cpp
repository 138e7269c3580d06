// Every golden run writes exactly the bytes archived for it, and every run
// that must fail gives its status and messages. The table
// tests/golden/digests holds one run a line, with the SHA-256 of its output;
// a few small runs also have their whole text beside it. The table
// tests/golden/errors holds the failing runs; the Windows checks read both.
#include "run.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <sstream>

namespace {

struct Golden {
    std::string prog, size, seed, digest;
    std::string text; // the whole output, where the golden has it
    bool has_text;
};

// The lines of a table in the golden directory that are neither blank nor
// comments; throws, failing the test, when it cannot be read or holds none.
std::vector<std::string> table(const char* name) { return table_rows(std::string(GOLDEN_DIR "/") + name); }

std::vector<Golden> goldens()
{
    std::vector<Golden> v;
    for (const std::string& l : table("digests")) {
        Golden g;
        std::string rest;
        std::istringstream in(l);
        if (!(in >> g.prog >> g.size >> g.seed >> g.digest) || in >> rest || g.digest.size() != 64)
            throw std::runtime_error("not PROGRAM SIZE SEED DIGEST: " + l);
        std::ifstream f(GOLDEN_DIR "/" + g.prog + "_" + g.size + "_" + g.seed + ".txt", std::ios::binary);
        g.has_text = f.good();
        g.text.assign(std::istreambuf_iterator<char>(f), {});
        v.push_back(g);
    }
    return v;
}

struct Failure {
    std::string prog;
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

// The field with its blanks trimmed and each \n made a line end.
std::string field(std::string s)
{
    size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    s = b == std::string::npos ? "" : s.substr(b, e - b + 1);
    for (size_t q; (q = s.find("\\n")) != std::string::npos;)
        s.replace(q, 2, "\n");
    return s;
}

std::vector<Failure> failures()
{
    std::vector<Failure> v;
    for (const std::string& l : table("errors")) {
        std::vector<std::string> f;
        for (size_t p = 0;;) {
            size_t q = l.find('|', p);
            f.push_back(field(l.substr(p, q - p)));
            if (q == std::string::npos)
                break;
            p = q + 1;
        }
        if (f.size() != 4 || f[1].empty() || f[1].find_first_not_of("0123456789") != std::string::npos)
            throw std::runtime_error("not PROGRAM [ARG...] | STATUS | OUT | ERR: " + l);
        Failure c{{}, {}, std::stoi(f[1]), f[2], f[3]};
        std::istringstream words(f[0]);
        words >> c.prog;
        for (std::string a; words >> a;)
            c.args.push_back(a);
        v.push_back(c);
    }
    return v;
}

std::string path(const std::string& prog)
{
    if (prog != "funnel" && prog != "seesaw" && prog != "staircase")
        throw std::runtime_error("no program " + prog);
    return prog == "funnel" ? FUNNEL : prog == "seesaw" ? SEESAW : STAIRCASE;
}

std::string sha256(const std::string& bytes)
{
    Result r = run(SHA256SUM, {}, Out::pipe, bytes);
    if (r.status != 0 || r.out.size() < 64)
        throw std::runtime_error("sha256sum failed: " + r.err);
    return r.out.substr(0, 64);
}

// The number (from 1) and the text of the first line where the streams part.
std::string first_difference(const std::string& want, const std::string& got, const char* source)
{
    size_t p = 0, n = 1;
    for (; p < want.size() && p < got.size() && want[p] == got[p]; ++p)
        n += want[p] == '\n';
    size_t b = p == 0 ? std::string::npos : want.rfind('\n', p - 1);
    b = b == std::string::npos ? 0 : b + 1;
    auto text = [&](const std::string& s) {
        if (b >= s.size())
            return std::string("(end of stream)");
        return '"' + s.substr(b, s.find('\n', b) - b) + '"';
    };
    std::ostringstream m;
    m << "first line that differs: line " << n << ", " << source << " " << text(want) << ", written "
      << text(got);
    return m.str();
}

} // namespace

TEST(Golden, TableCoversEveryProgramAndTheSeedExtremes)
{
    auto gs = goldens();
    ASSERT_FALSE(gs.empty());
    for (const char* prog : {"funnel", "seesaw", "staircase"})
        for (const char* seed : {"0", "1", "-1"}) {
            bool found = false;
            for (const Golden& g : gs)
                found |= g.prog == prog && g.seed == seed;
            EXPECT_TRUE(found) << prog << " has no golden run with seed " << seed;
        }
}

TEST(Golden, EveryRunWritesItsArchivedBytes)
{
    for (const Golden& g : goldens()) {
        std::string name = g.prog + " " + g.size + " " + g.seed;
        SCOPED_TRACE(name);
        Result r = run(path(g.prog), {g.size, g.seed});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        // The model must agree with the archive, or it could not be trusted
        // to point at the line that went wrong.
        std::string model = model_stream(g.prog, std::stoi(g.size), std::stoi(g.seed));
        EXPECT_EQ(sha256(model), g.digest) << "the test's model of " << name << " disagrees with the golden";
        if (g.has_text) {
            EXPECT_EQ(sha256(g.text), g.digest) << "the golden text of " << name << " does not match its digest";
            if (r.out != g.text)
                ADD_FAILURE() << name << ": output differs from the golden text; "
                              << first_difference(g.text, r.out, "golden");
        } else if (sha256(r.out) != g.digest) {
            ADD_FAILURE() << name << ": digest of the output differs from the golden, which holds a digest"
                          << " only; against the model, " << first_difference(model, r.out, "model");
        }
    }
}

TEST(Golden, EveryFailingRunGivesItsStatusAndMessages)
{
    for (const Failure& c : failures()) {
        std::string name = c.prog;
        for (const std::string& a : c.args)
            name += " " + a;
        SCOPED_TRACE(name);
        Result r = run(path(c.prog), c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

TEST(Golden, ShortAndInterruptedWritesStillWriteTheGoldenBytes)
{
    // With the write(2) of standard output failing once with EINTR and then
    // taking at most three bytes a call, each run must still write its
    // golden text whole and succeed: a line of k bytes takes ceil(k / 3)
    // calls, and the interrupted call one more.
    auto gs = goldens(); // before the file, which a throw would leave
    char log[] = "/tmp/generator-slow-write.XXXXXX";
    int fd = mkstemp(log);
    ASSERT_GE(fd, 0);
    close(fd);
    int runs = 0;
    for (const Golden& g : gs) {
        if (!g.has_text)
            continue;
        std::string name = g.prog + " " + g.size + " " + g.seed;
        SCOPED_TRACE(name);
        ++runs;
        // A sanitizer's runtime would otherwise insist on being loaded first.
        Result r = run("/usr/bin/env", {"LD_PRELOAD=" SLOW_WRITE, std::string("SLOW_WRITE_LOG=") + log,
                                        "ASAN_OPTIONS=verify_asan_link_order=0", path(g.prog), g.size, g.seed});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        if (r.out != g.text)
            ADD_FAILURE() << "output differs from the golden text; " << first_difference(g.text, r.out, "golden");
        long want = 1, calls = -1;
        for (const std::string& l : lines(g.text))
            want += static_cast<long>(l.size() + 1 + 2) / 3;
        std::ifstream(log) >> calls;
        EXPECT_EQ(calls, want) << "write(2) calls on standard output";
    }
    unlink(log);
    EXPECT_GE(runs, 3) << "every program needs a golden text";
}
