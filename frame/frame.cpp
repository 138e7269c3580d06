#include "frame.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Where the system offers write(2), each line goes straight to descriptor 1:
// a stream buffer would only copy it once more before the flush that every
// line needs. Elsewhere, and on Windows, where text mode must turn each LF
// into CR LF, the line goes through stdout and is flushed.
#if __has_include(<unistd.h>) && !defined(_WIN32)
#include <unistd.h>
#define DIRECT_WRITE 1
#endif

int32_t a[NMAX];

const char* prog = "generator";
static uint32_t state;

bool parse_int(const char* s, int32_t& v)
{
    while (*s == ' ' || (*s >= '\t' && *s <= '\r'))
        ++s;
    bool neg = *s == '-';
    if (*s == '-' || *s == '+')
        ++s;
    // The magnitude is kept in 64 bits and checked after every digit, so a
    // long run of digits can neither wrap nor pass for a small number.
    int64_t m = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        m = m * 10 + (*s - '0');
        if (m > INT64_C(2147483648))
            return false;
    }
    if (neg)
        m = -m;
    if (m > INT32_MAX)
        return false;
    v = static_cast<int32_t>(m);
    return true;
}

void read_args(int argc, char** argv, const char* name, int32_t& size, int32_t& seed)
{
    prog = name;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s SIZE SEED\n", name);
        std::exit(1);
    }
    if (!parse_int(argv[1], size))
        die("size argument out of range", argv[1]);
    if (!parse_int(argv[2], seed))
        die("seed argument out of range", argv[2]);
}

void die(const char* msg, const char* detail)
{
    if (detail)
        std::fprintf(stderr, "%s: %s: %s\n", prog, msg, detail);
    else
        std::fprintf(stderr, "%s: %s\n", prog, msg);
    std::exit(1);
}

void fail_run(const char* msg)
{
    std::fputs(msg, stderr);
    std::fflush(stderr);
    std::exit(1);
}

// Hands one finished line to standard output at once, so that a run which
// stops early leaves every complete line written so far. Where write(2) is
// used, a short write is followed by the rest and an interrupted one is
// made again. A test cut short is not a success: a failed write ends the
// run with status 1.
static void put(const char* s, size_t len)
{
#ifdef DIRECT_WRITE
    while (len > 0) {
        ssize_t k = write(1, s, len);
        if (k < 0 && errno == EINTR)
            continue;
        if (k < 0)
            die("write error", std::strerror(errno));
        s += k;
        len -= static_cast<size_t>(k);
    }
#else
    if (std::fwrite(s, 1, len, stdout) != len || std::fflush(stdout) != 0) {
        int e = errno;
        die("write error", std::strerror(e));
    }
#endif
}

static void put_value(const char* word, size_t wlen, int32_t v)
{
    char b[32];
    std::memcpy(b, word, wlen);
    char* end = std::to_chars(b + wlen, b + sizeof b - 1, v).ptr;
    *end++ = '\n';
    put(b, static_cast<size_t>(end - b));
}

void write_count(int32_t v) { put_value("", 0, v); }
void write_add(int32_t v) { put_value("ADD ", 4, v); }
void write_del(int32_t v) { put_value("DEL ", 4, v); }
void write_find() { put("FIND\n", 5); }

void seed_draws(int32_t seed) { state = static_cast<uint32_t>(seed); }

int32_t draw()
{
    state = state * 214013u + 2531011u;
    return static_cast<int32_t>((state >> 16) & 0x7FFF);
}

int32_t pair_index(int32_t len)
{
    int32_t d1 = draw();
    int32_t d2 = draw();
    return d1 * d2 % len;
}

void swap_shuffle(int32_t len, int64_t passes)
{
    for (int64_t p = 0; p < passes; ++p) {
        int32_t i = pair_index(len);
        int32_t j = pair_index(len);
        int32_t t = a[i];
        a[i] = a[j];
        a[j] = t;
    }
}

bool coin() { return (draw() & 1) == 0; }

void write_pair(int32_t base, int32_t d)
{
    if (coin()) {
        write_add(base);
        write_add(base + d);
    } else {
        write_add(base + d);
        write_add(base);
    }
}
