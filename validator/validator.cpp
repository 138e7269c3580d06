// validator < STREAM: checks one command stream strictly against the
// format the generators write, and summarises it on one line.
//
// The checking is the checker's; this program reads standard input into it,
// reports the first fault as "line N: reason" with status 1, or writes the
// summary of a valid stream.
#include "checker.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Standard input, read raw: line ends are part of what is checked, so they
// must arrive untranslated.
#if __has_include(<unistd.h>) && !defined(_WIN32)
#include <unistd.h>

static bool binary_input() { return true; }
static long read_input(char* buf, size_t n)
{
    ssize_t k;
    do
        k = read(0, buf, n);
    while (k < 0 && errno == EINTR);
    return static_cast<long>(k);
}
#else
#include <fcntl.h>
#include <io.h>

static bool binary_input() { return _setmode(0, _O_BINARY) != -1; }
static long read_input(char* buf, size_t n) { return _read(0, buf, static_cast<unsigned>(n)); }
#endif

[[noreturn]] static void die(const char* msg, int err = 0)
{
    if (err)
        std::fprintf(stderr, "validator: %s: %s\n", msg, std::strerror(err));
    else
        std::fprintf(stderr, "validator: %s\n", msg);
    std::exit(1);
}

// Fills buf as far as the input goes, so that pieces begin at multiples of
// its size whatever the reads return. Returns the bytes read, 0 at the end;
// err is the error that stopped the reads, or 0.
static size_t read_piece(char* buf, size_t n, int& err)
{
    size_t got = 0;
    while (got < n) {
        long k = read_input(buf + got, n - got);
        if (k < 0)
            err = errno;
        if (k <= 0)
            break;
        got += static_cast<size_t>(k);
    }
    return got;
}

int main(int argc, char**)
{
    if (argc > 1) {
        std::fputs("usage: validator < STREAM\n", stderr);
        return 1;
    }
    if (!binary_input())
        die("cannot read standard input in binary mode", errno);
    Checker* c = check_new(fresh_seed());
    if (!c)
        die("out of memory");

    // A fault in the bytes read before a read error is reported first.
    static char buf[CHECK_PIECE];
    int err = 0;
    bool ok = true;
    while (ok && err == 0) {
        size_t got = read_piece(buf, sizeof buf, err);
        if (got == 0 && err == 0)
            break;
        ok = check_feed(c, buf, got);
    }
    bool read_failed = ok && err != 0;
    ok = ok && !read_failed && check_end(c);
    bool nomem = !ok && check_nomem(c);
    int64_t ln = check_line(c);
    const char* reason = check_reason(c);
    Summary s = check_summary(c);
    check_free(c);

    if (read_failed)
        die("read error", err);
    if (nomem)
        die("out of memory");
    if (!ok) {
        std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(ln), reason);
        return 1;
    }
    std::printf("%s\n", summary_text(s).c_str());
    if (std::fflush(stdout) != 0)
        die("write error", errno);
    return 0;
}
