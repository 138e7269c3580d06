#include "answer.h"

#include "fs.h"
#include "text.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

// A token's first bytes are kept to compare as numbers and to show; past
// them a long token is compared a piece at a time and never held whole.
constexpr size_t PIECE = 256;
// How much of a token a comment shows.
constexpr size_t SHOWN = 40;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// One file read as tokens, a block at a time.
struct Tokens {
    Handle h;
    const std::atomic<bool>* cancel;
    std::vector<char> buf = std::vector<char>(size_t{1} << 16);
    size_t pos = 0, len = 0;
    bool end = false, failed = false;
    std::string why;

    Tokens(const std::string& path, const std::atomic<bool>* c) : h(file_open(path)), cancel(c)
    {
        if (h < 0)
            failed = true, why = sys_error();
    }
    ~Tokens() { file_close(h); }
    Tokens(const Tokens&) = delete;
    Tokens& operator=(const Tokens&) = delete;

    // Whether a byte is there to look at, reading the next block when the
    // last is used up.
    bool more()
    {
        if (pos < len)
            return true;
        if (end || failed)
            return false;
        if (cancel && *cancel) {
            failed = true;
            return false;
        }
        long long n = file_read(h, buf.data(), buf.size());
        if (n < 0) {
            failed = true, why = sys_error();
            return false;
        }
        pos = 0, len = static_cast<size_t>(n);
        end = n == 0;
        return n > 0;
    }

    // Skips white space: whether a token follows.
    bool start()
    {
        while (more()) {
            if (!blank(buf[pos]))
                return true;
            ++pos;
        }
        return false;
    }

    // Up to n more bytes of the token begun, into t: whether the token has
    // ended with them.
    bool piece(std::string& t, size_t n)
    {
        while (t.size() < n && more()) {
            size_t end = pos, most = std::min(len, pos + (n - t.size()));
            while (end < most && !blank(buf[end]))
                ++end;
            t.append(buf.data() + pos, end - pos);
            bool ended = end < most;
            pos = end;
            if (ended)
                return true;
        }
        if (t.size() < n)
            return true; // at the end of the file, or a fault that `failed` tells
        return !more() || blank(buf[pos]);
    }
};

// Digits with at most one '.', a digit somewhere, an optional sign before
// and an optional exponent after: what a number in an answer looks like.
bool decimal(const std::string& t, double& x)
{
    size_t i = 0, n = t.size();
    if (i < n && (t[i] == '+' || t[i] == '-'))
        ++i;
    size_t digits = 0, dots = 0;
    for (; i < n && ((t[i] >= '0' && t[i] <= '9') || t[i] == '.'); ++i)
        t[i] == '.' ? ++dots : ++digits;
    if (digits == 0 || dots > 1)
        return false;
    if (i < n && (t[i] == 'e' || t[i] == 'E')) {
        ++i;
        if (i < n && (t[i] == '+' || t[i] == '-'))
            ++i;
        size_t exp = i;
        while (i < n && t[i] >= '0' && t[i] <= '9')
            ++i;
        if (i == exp)
            return false;
    }
    if (i != n)
        return false;
    x = std::strtod(t.c_str(), nullptr);
    return std::isfinite(x);
}

// A token as a comment shows it: its first bytes, "…" when there are more.
std::string show(const std::string& first, bool whole)
{
    bool cut_here = !whole || first.size() > SHOWN;
    std::string head = first.substr(0, SHOWN);
    // Never cut a UTF-8 character in two.
    if (cut_here && first.size() > SHOWN)
        while (!head.empty() && (static_cast<unsigned char>(first[head.size()]) & 0xc0) == 0x80)
            head.pop_back();
    return shown(head) + (cut_here ? "\xe2\x80\xa6" : "");
}

} // namespace

bool numbers_match(const std::string& expected, const std::string& found, double tolerance)
{
    double a, b;
    if (!decimal(expected, a) || !decimal(found, b))
        return false;
    // Absolute or relative to the answer, with room for the rounding of
    // two decimal texts to binary: 2.5 and 2.500001 are 1e-6 apart.
    double d = std::fabs(a - b), scale = std::fmax(std::fabs(a), std::fabs(b));
    return d <= tolerance * std::fmax(1.0, std::fabs(a)) + 4 * DBL_EPSILON * scale;
}

Compared compare_tokens(const std::string& output, const std::string& answer, double tolerance,
                        const std::atomic<bool>* cancel)
{
    Compared c;
    Tokens want(answer, cancel), got(output, cancel);
    auto fault = [&]() {
        c.read = false;
        c.why = want.failed ? "cannot read " + clean(answer) + ": " + want.why
                            : "cannot read " + clean(output) + ": " + got.why;
        return c;
    };
    for (int64_t k = 1;; ++k) {
        auto tk = [k] { return "token " + std::to_string(k); };
        bool a = want.start(), b = got.start();
        if (want.failed || got.failed)
            return fault();
        if (!a && !b) {
            c.same = true;
            return c;
        }
        std::string ea, fb;
        bool wa = a && want.piece(ea, PIECE), wb = b && got.piece(fb, PIECE);
        if (want.failed || got.failed)
            return fault();
        if (!b) {
            c.comment = "ends early: expected " + show(ea, wa) + " at " + tk();
            return c;
        }
        if (!a) {
            c.comment = "more output after the answer: " + tk();
            return c;
        }
        bool differ = ea != fb || wa != wb;
        if (differ && wa && wb && tolerance > 0 && numbers_match(ea, fb, tolerance))
            continue;
        // Two long tokens that begin alike go on a piece at a time.
        int64_t at = 0;
        while (!differ && !wa) {
            std::string pa, pb;
            at += static_cast<int64_t>(PIECE);
            wa = want.piece(pa, PIECE), wb = got.piece(pb, PIECE);
            if (want.failed || got.failed)
                return fault();
            differ = pa != pb || wa != wb;
        }
        if (differ) {
            c.comment = tk() + ": expected " + show(ea, wa && at == 0) + ", found " + show(fb, wb && at == 0);
            if (at > 0)
                c.comment += " (they differ past byte " + std::to_string(at) + ")";
            return c;
        }
    }
}
