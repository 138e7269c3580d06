// validator < STREAM: checks one command stream strictly against the
// format the generators write, and summarises it on one line.
//
// A valid stream is a canonical int32 header, then exactly that many command
// lines when it is not negative (none when it is), each "ADD v", "DEL v" or
// "FIND" with a canonical int32 v. Every line ends in LF, or every line ends
// in CR LF. The first fault is reported as "line N: reason" with status 1.
#include "frame.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// The longest valid line, "ADD -2147483648", is 15 bytes.
constexpr size_t LINE_MAX = 15;

static int64_t ln = 1; // number of the line being read

[[noreturn]] static void bad(const char* reason)
{
    std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(ln), reason);
    std::exit(1);
}

// A canonical decimal int32: "-" only before a nonzero value, no "+", no
// leading zeros, nothing else.
static bool canon(const char* s, size_t len, int32_t& v)
{
    size_t i = s[0] == '-' ? 1 : 0;
    if (i == len || (s[i] == '0' && len > i + 1) || (i == 1 && s[1] == '0'))
        return false;
    int64_t m = 0;
    for (size_t k = i; k < len; ++k) {
        if (s[k] < '0' || s[k] > '9')
            return false;
        m = m * 10 + (s[k] - '0');
        if (m > INT64_C(2147483648))
            return false;
    }
    m = i ? -m : m;
    if (m > INT32_MAX)
        return false;
    v = static_cast<int32_t>(m);
    return true;
}

int main(int argc, char**)
{
    prog = "validator";
    if (argc > 1) {
        std::fputs("usage: validator < STREAM\n", stderr);
        return 1;
    }
#ifdef _WIN32
    // Line ends are part of what is checked, so they must arrive untranslated.
    if (_setmode(_fileno(stdin), _O_BINARY) == -1) {
        int e = errno;
        die("cannot read standard input in binary mode", std::strerror(e));
    }
#endif
    int32_t header = 0;
    int64_t adds = 0, dels = 0, finds = 0, absent = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    std::unordered_map<int32_t, int64_t> live; // values added and not yet deleted
    int crlf = -1;                             // line end of the first line: 0 LF, 1 CR LF
    char line[LINE_MAX + 1];
    size_t len = 0;
    bool any = false;

    static char buf[1 << 16];
    for (size_t got; (got = std::fread(buf, 1, sizeof buf, stdin)) > 0;) {
        any = true;
        for (size_t p = 0; p < got; ++p) {
            char c = buf[p];
            if (c == '\0')
                bad("NUL byte");
            if (c != '\n') {
                if (len > LINE_MAX)
                    bad("line too long");
                line[len++] = c;
                continue;
            }
            int cr = len > 0 && line[len - 1] == '\r';
            len -= static_cast<size_t>(cr);
            if (crlf < 0)
                crlf = cr;
            else if (cr != crlf)
                bad(crlf ? "LF line end in a CR LF stream" : "CR LF line end in an LF stream");
            if (std::memchr(line, '\r', len))
                bad("CR not followed by LF");
            if (len == 0)
                bad("blank line");
            if (len > LINE_MAX)
                bad("line too long");

            int32_t v;
            if (ln == 1) {
                if (!canon(line, len, header))
                    bad("header is not a canonical 32-bit integer");
            } else if (ln - 1 > header) {
                bad("more command lines than the header announces");
            } else if (len == 4 && std::memcmp(line, "FIND", 4) == 0) {
                ++finds;
            } else if (len > 4 && (std::memcmp(line, "ADD ", 4) == 0 || std::memcmp(line, "DEL ", 4) == 0)) {
                if (!canon(line + 4, len - 4, v))
                    bad("value is not a canonical 32-bit integer");
                lo = v < lo ? v : lo;
                hi = v > hi ? v : hi;
                if (line[0] == 'A') {
                    ++adds;
                    ++live[v];
                } else {
                    ++dels;
                    auto it = live.find(v);
                    if (it == live.end())
                        ++absent;
                    else if (--it->second == 0)
                        live.erase(it);
                }
            } else {
                bad("not a command: expected \"ADD v\", \"DEL v\" or \"FIND\"");
            }
            ++ln;
            len = 0;
        }
    }
    if (std::ferror(stdin)) {
        int e = errno;
        die("read error", std::strerror(e));
    }
    if (!any)
        bad("no input");
    if (len > 0)
        bad("bytes after the last line end");
    if (ln - 1 < (header > 0 ? header : 0) + 1)
        bad("input ends before the header's count of command lines");

    char range[32] = "none";
    if (adds + dels > 0)
        std::snprintf(range, sizeof range, "%d..%d", static_cast<int>(lo), static_cast<int>(hi));
    std::printf("header %d: %lld ADD, %lld DEL, %lld FIND; values %s; %lld DEL of an absent value\n",
                static_cast<int>(header), static_cast<long long>(adds), static_cast<long long>(dels),
                static_cast<long long>(finds), range, static_cast<long long>(absent));
    if (std::fflush(stdout) != 0) {
        int e = errno;
        die("write error", std::strerror(e));
    }
    return 0;
}
