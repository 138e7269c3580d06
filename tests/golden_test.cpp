// Every golden run writes exactly the bytes archived for it. The table
// tests/golden/digests holds one run a line, with the SHA-256 of its output;
// a few small runs also have their whole text beside it.
#include "run.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

struct Golden {
    std::string prog, size, seed, digest;
    std::string text; // the whole output, where the golden has it
    bool has_text;
};

std::vector<Golden> goldens()
{
    std::vector<Golden> v;
    std::ifstream table(GOLDEN_DIR "/digests");
    for (std::string l; std::getline(table, l);) {
        if (l.empty() || l[0] == '#')
            continue;
        Golden g;
        std::istringstream(l) >> g.prog >> g.size >> g.seed >> g.digest;
        std::ifstream f(GOLDEN_DIR "/" + g.prog + "_" + g.size + "_" + g.seed + ".txt", std::ios::binary);
        g.has_text = f.good();
        g.text.assign(std::istreambuf_iterator<char>(f), {});
        v.push_back(g);
    }
    return v;
}

std::string path(const std::string& prog)
{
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
