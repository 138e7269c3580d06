// validator < STREAM: checks one command stream strictly against the
// format the generators write, and summarises it on one line.
//
// A valid stream is a canonical int32 header, then exactly that many command
// lines when it is not negative (none when it is), each "ADD v", "DEL v" or
// "FIND" with a canonical int32 v. Every line ends in LF, or every line ends
// in CR LF. The first fault is reported as "line N: reason" with status 1.
#include "frame.h"

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

// The longest valid line, "ADD -2147483648", is 15 bytes.
constexpr size_t MAX_LINE = 15;

static int64_t ln = 1; // number of the line being read

[[noreturn]] static void bad(const char* reason)
{
    std::fprintf(stderr, "line %lld: %s\n", static_cast<long long>(ln), reason);
    std::exit(1);
}

// The values present: an open-addressing table of slots, each holding a
// value's key and how many copies of the value are present, probed
// linearly and kept at most 3/4 full. A count of 0 marks a free slot. A
// valid stream has at most 2^31 - 1 command lines, so no count can pass
// 32 bits. The table lives until the process ends.
//
// A value's key is a bijection of its 32 bits, mixed with seeds drawn once
// per run, so that no fixed stream can pile its values onto one run of
// slots; the seeds change where values lie, never what is reported. Equal
// keys mean equal values, and the top bits of a key are its home slot, so
// moving a key never needs its value again, and a table doubled in slot
// order fills the new one in order.
struct Slot {
    uint32_t k;
    uint32_t n;
};
static Slot* tab;
static int bits;      // the table has 2^bits slots
static uint64_t mask; // 2^bits - 1
static uint64_t used; // slots holding a key
static uint32_t seed_add, seed_mul;

static uint32_t key(int32_t v)
{
    uint32_t x = (static_cast<uint32_t>(v) + seed_add) * seed_mul; // seed_mul is odd
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

static uint64_t home(uint32_t k) { return k >> (32 - bits); }

static void alloc_table(int b)
{
    tab = static_cast<Slot*>(std::calloc(uint64_t{1} << b, sizeof(Slot)));
    if (!tab)
        die("out of memory");
    bits = b;
    mask = (uint64_t{1} << b) - 1;
}

// The slot of key k, or the free slot where it would go.
static uint64_t find(uint32_t k)
{
    uint64_t i = home(k);
    while (tab[i].n != 0 && tab[i].k != k)
        i = (i + 1) & mask;
    return i;
}

static void add(uint32_t k)
{
    uint64_t i = find(k);
    if (tab[i].n != 0) {
        ++tab[i].n;
        return;
    }
    if (4 * (used + 1) > 3 * (mask + 1)) {
        // Keys move from the old table's top down and reach the new one in
        // much the same order, so the new table's pages are touched one
        // after another while the old table, shrunk as it empties, gives
        // its pages back: the two together hold little more than the new
        // one alone.
        constexpr uint64_t CHUNK = 1 << 13;
        Slot* old = tab;
        uint64_t slots = mask + 1;
        alloc_table(bits + 1);
        for (uint64_t j = slots; j-- > 0;) {
            if (old[j].n != 0)
                tab[find(old[j].k)] = old[j];
            if (j % CHUNK == 0 && j > 0)
                if (auto* rest = static_cast<Slot*>(std::realloc(old, j * sizeof(Slot))))
                    old = rest;
        }
        std::free(old);
        i = find(k);
    }
    tab[i] = {k, 1};
    ++used;
}

// Removes one copy of the value of key k; false when none is present.
static bool del(uint32_t k)
{
    uint64_t i = find(k);
    if (tab[i].n == 0)
        return false;
    if (--tab[i].n > 0)
        return true;
    // Free the slot, moving back each later key of its run whose probe
    // passed through it, so that every key stays reachable from its home.
    for (uint64_t j = (i + 1) & mask; tab[j].n != 0; j = (j + 1) & mask) {
        if (((j - home(tab[j].k)) & mask) >= ((j - i) & mask)) {
            tab[i] = tab[j];
            i = j;
        }
    }
    tab[i].n = 0;
    --used;
    return true;
}

// Table updates trail the lines by AHEAD commands, and each line asks for
// its key's home slot to be brought into the cache when it is read, where
// the compiler offers a way to say so: a stream of values spread over all
// of int32 then need not wait for memory at every command. The updates only
// feed the summary, so a fault found meanwhile is reported just the same.
constexpr uint64_t AHEAD = 16;
struct Op {
    uint32_t k;
    bool add;
};
static Op ring[AHEAD];
static uint64_t ops;
static int64_t absent = 0;

static void apply(const Op& o)
{
    if (o.add)
        add(o.k);
    else
        absent += !del(o.k);
}

static void queue(int32_t v, bool is_add)
{
    uint32_t k = key(v);
#if defined(__GNUC__)
    // The home slot's line and the next, into which its run often reaches.
    __builtin_prefetch(&tab[home(k)]);
    __builtin_prefetch(&tab[(home(k) + 8) & mask]);
#endif
    Op& o = ring[ops % AHEAD];
    if (ops >= AHEAD)
        apply(o);
    o = {k, is_add};
    ++ops;
}

static void drain()
{
    for (uint64_t j = ops > AHEAD ? ops - AHEAD : 0; j < ops; ++j)
        apply(ring[j % AHEAD]);
}

// Seeds from the system's entropy source, mixed with the clock, which
// alone still varies from run to run where there is no such source.
static void draw_seeds()
{
    uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device rd;
        s ^= uint64_t{rd()} << 32 | rd();
    } catch (...) {
    }
    seed_add = static_cast<uint32_t>(s);
    seed_mul = static_cast<uint32_t>(s >> 32) | 1;
}

// A canonical decimal int32: "-" only before a nonzero value, no "+", no
// leading zeros, nothing else. A line is at most MAX_LINE bytes, so there
// are at most 11 digits, which 64 bits hold without overflow.
static bool canon(const char* s, size_t len, int32_t& v)
{
    size_t i = s[0] == '-';
    if (i == len || len > 11 || (s[i] == '0' && (len > i + 1 || i == 1)))
        return false;
    int64_t m = 0;
    for (size_t k = i; k < len; ++k) {
        unsigned d = static_cast<unsigned char>(s[k]) - unsigned{'0'};
        if (d > 9)
            return false;
        m = m * 10 + d;
    }
    m = i ? -m : m;
    if (m < INT32_MIN || m > INT32_MAX)
        return false;
    v = static_cast<int32_t>(m);
    return true;
}

static int32_t header = 0;
static int64_t adds = 0, dels = 0, finds = 0;
static int32_t lo = INT32_MAX, hi = INT32_MIN;
static int crlf = -1; // line end of the first line: 0 LF, 1 CR LF

// Checks one line, s[0..len) without its LF. A CR within a line is the
// first fault it can have after its line end, and no valid line holds one,
// so it is looked for only once the line is found wanting.
static void line(const char* s, size_t len)
{
    int cr = len > 0 && s[len - 1] == '\r';
    len -= static_cast<size_t>(cr);
    if (crlf < 0)
        crlf = cr;
    else if (cr != crlf)
        bad(crlf ? "LF line end in a CR LF stream" : "CR LF line end in an LF stream");
    auto fault = [&](const char* reason) {
        bad(std::memchr(s, '\r', len) ? "CR not followed by LF" : reason);
    };
    if (len == 0)
        bad("blank line");
    if (len > MAX_LINE)
        fault("line too long");

    int32_t v;
    if (ln == 1) {
        if (!canon(s, len, header))
            fault("header is not a canonical 32-bit integer");
    } else if (ln - 1 > header) {
        fault("more command lines than the header announces");
    } else if (len == 4 && std::memcmp(s, "FIND", 4) == 0) {
        ++finds;
    } else if (len > 4 && (std::memcmp(s, "ADD ", 4) == 0 || std::memcmp(s, "DEL ", 4) == 0)) {
        if (!canon(s + 4, len - 4, v))
            fault("value is not a canonical 32-bit integer");
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
        adds += s[0] == 'A';
        dels += s[0] == 'D';
        queue(v, s[0] == 'A');
    } else {
        fault("not a command: expected \"ADD v\", \"DEL v\" or \"FIND\"");
    }
    ++ln;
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
    draw_seeds();
    alloc_table(14);

    // Lines are checked where they lie in the block read; the unfinished
    // line at a block's end, at most MAX_LINE + 1 bytes, moves to the front
    // before the next block. Faults are found in the order of the bytes: a
    // NUL byte, or a line that passes MAX_LINE + 1 bytes before its LF.
    constexpr size_t BLOCK = 1 << 16;
    static char buf[BLOCK + MAX_LINE + 1];
    size_t have = 0; // bytes of the unfinished line at the front of buf
    bool any = false;
    for (size_t got; (got = std::fread(buf + have, 1, BLOCK, stdin)) > 0;) {
        any = true;
        char* p = buf;
        char* end = buf + have + got;
        auto* nul = static_cast<char*>(std::memchr(buf + have, '\0', got));
        if (!nul)
            nul = end;
        for (;;) {
            auto* e = static_cast<char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            char* stop = e ? e : end;
            if (nul < stop)
                bad(nul - p <= static_cast<ptrdiff_t>(MAX_LINE + 1) ? "NUL byte" : "line too long");
            size_t len = static_cast<size_t>(stop - p);
            if (len > MAX_LINE + 1)
                bad("line too long");
            if (!e) {
                std::memmove(buf, p, len);
                have = len;
                break;
            }
            line(p, len);
            p = e + 1;
        }
    }
    if (std::ferror(stdin)) {
        int e = errno;
        die("read error", std::strerror(e));
    }
    if (!any)
        bad("no input");
    if (have > 0)
        bad("bytes after the last line end");
    // Counted in 64 bits: the largest header and its line make 2^31 lines.
    if (ln - 1 < int64_t{header > 0 ? header : 0} + 1)
        bad("input ends before the header's count of command lines");
    drain();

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
