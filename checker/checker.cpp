#include "checker.h"

#include "table.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <random>

// The value table. Its code lies here, beside the line loop that calls it,
// so that the compiler can take it into that loop.
static uint32_t key(const Table& t, int32_t v)
{
    uint32_t x = (static_cast<uint32_t>(v) + t.seed_add) * t.seed_mul; // seed_mul is odd
    x ^= x >> 16;
    x *= 0x85ebca6bu;
    x ^= x >> 13;
    x *= 0xc2b2ae35u;
    x ^= x >> 16;
    return x;
}

static uint64_t home(const Table& t, uint32_t k) { return k >> (32 - t.bits); }

static bool alloc_slots(Table& t, int bits)
{
    auto* s = static_cast<Slot*>(std::calloc(uint64_t{1} << bits, sizeof(Slot)));
    if (!s)
        return false;
    t.slot = s;
    t.bits = bits;
    t.mask = (uint64_t{1} << bits) - 1;
    return true;
}

bool table_init(Table& t, uint64_t seed)
{
    t.used = 0;
    t.seed_add = static_cast<uint32_t>(seed);
    t.seed_mul = static_cast<uint32_t>(seed >> 32) | 1;
    return alloc_slots(t, TABLE_BITS);
}

void table_free(Table& t)
{
    std::free(t.slot);
    t.slot = nullptr;
}

// The slot of key k, or the free slot where it would go.
static uint64_t find(const Table& t, uint32_t k)
{
    uint64_t i = home(t, k);
    while (t.slot[i].n != 0 && t.slot[i].k != k)
        i = (i + 1) & t.mask;
    return i;
}

// Moves every key into a table of twice the slots, in slot order, so that
// the new table fills from its start to its end. The two are held together
// until the move ends.
static bool grow(Table& t)
{
    Table old = t;
    if (!alloc_slots(t, t.bits + 1))
        return false;
    for (uint64_t j = 0; j <= old.mask; ++j)
        if (old.slot[j].n != 0)
            t.slot[find(t, old.slot[j].k)] = old.slot[j];
    std::free(old.slot);
    return true;
}

static bool add_key(Table& t, uint32_t k)
{
    uint64_t i = find(t, k);
    if (t.slot[i].n != 0) {
        ++t.slot[i].n;
        return true;
    }
    if (4 * (t.used + 1) > 3 * (t.mask + 1)) {
        if (!grow(t))
            return false;
        i = find(t, k);
    }
    t.slot[i] = {k, 1};
    ++t.used;
    return true;
}

static bool del_key(Table& t, uint32_t k)
{
    uint64_t i = find(t, k);
    if (t.slot[i].n == 0)
        return false;
    if (--t.slot[i].n > 0)
        return true;
    // Free the slot, moving back each later key of its run whose probe
    // passed through it, so that every key stays reachable from its home.
    for (uint64_t j = (i + 1) & t.mask; t.slot[j].n != 0; j = (j + 1) & t.mask) {
        if (((j - home(t, t.slot[j].k)) & t.mask) >= ((j - i) & t.mask)) {
            t.slot[i] = t.slot[j];
            i = j;
        }
    }
    t.slot[i].n = 0;
    --t.used;
    return true;
}

uint32_t table_count(const Table& t, int32_t v) { return t.slot[find(t, key(t, v))].n; }

// Asks for the slots where the probe for key k begins to be brought into
// the cache, where the compiler offers a way to say so: the home slot's
// cache line and the next, into which its run often reaches.
static void prefetch_key(const Table& t, uint32_t k)
{
#if defined(__GNUC__)
    uint64_t i = home(t, k);
    __builtin_prefetch(&t.slot[i]);
    __builtin_prefetch(&t.slot[(i + 8) & t.mask]);
#else
    (void)t;
    (void)k;
#endif
}

bool table_add(Table& t, int32_t v) { return add_key(t, key(t, v)); }
bool table_del(Table& t, int32_t v) { return del_key(t, key(t, v)); }
uint64_t table_home(const Table& t, int32_t v) { return home(t, key(t, v)); }

// The longest valid line, "ADD -2147483648", is 15 bytes before its line end.
constexpr size_t MAX_LINE = 15;

// Bytes enough to judge any line: a line has gone wrong by its 16th byte
// unless that byte is the CR of a CR LF, which the 17th byte settles.
constexpr size_t JUDGE = MAX_LINE + 2;

// Table updates trail the lines by AHEAD commands, and each ADD or DEL asks
// for its value's slots to be brought into the cache as it is read: a stream
// of values spread over all of int32 then need not wait for memory at every
// command. Every fault and the end apply the updates still pending first,
// so an ADD that finds no memory is reported before any later line's fault.
constexpr uint64_t AHEAD = 16;
struct Update {
    uint32_t k;
    bool add;
};

struct Checker {
    Table tab;
    int64_t ln = 1; // number of the line being read
    int32_t header = 0;
    int64_t adds = 0, dels = 0, finds = 0, absent = 0;
    int32_t lo = INT32_MAX, hi = INT32_MIN;
    int crlf = -1; // line end of the first line: 0 LF, 1 CR LF
    bool any = false;
    bool nomem = false;
    const char* reason = nullptr;
    Update ring[AHEAD];
    uint64_t queued = 0; // updates queued so far
    uint64_t applied = 0;
    // The unfinished line at the end of the last piece, fewer than JUDGE
    // bytes, in a block of its own, so that a write past it leaves the block.
    char* part = nullptr;
    size_t have = 0;
};

Checker* check_new(uint64_t seed)
{
    auto* c = new (std::nothrow) Checker;
    if (!c)
        return nullptr;
    c->tab.slot = nullptr;
    c->part = new (std::nothrow) char[JUDGE];
    if (!c->part || !table_init(c->tab, seed)) {
        check_free(c);
        return nullptr;
    }
    return c;
}

void check_free(Checker* c)
{
    if (!c)
        return;
    table_free(c->tab);
    delete[] c->part;
    delete c;
}

static bool failed(const Checker* c) { return c->nomem || c->reason; }

static bool apply(Checker* c, const Update& u)
{
    ++c->applied;
    if (u.add)
        return add_key(c->tab, u.k);
    c->absent += !del_key(c->tab, u.k);
    return true;
}

// Applies every pending update; false when memory ran out.
static bool settle(Checker* c)
{
    while (c->applied < c->queued)
        if (!apply(c, c->ring[c->applied % AHEAD])) {
            c->nomem = true;
            return false;
        }
    return true;
}

// Queues an update, applying the one AHEAD before it; false when memory ran
// out.
static bool queue(Checker* c, int32_t v, bool add)
{
    uint32_t k = key(c->tab, v);
    prefetch_key(c->tab, k);
    Update& u = c->ring[c->queued % AHEAD];
    if (c->queued >= AHEAD && !apply(c, u)) {
        c->nomem = true;
        return false;
    }
    u = {k, add};
    ++c->queued;
    return true;
}

// The first byte at which s[0..len) goes wrong, as a reason, or nullptr when
// none does. s is a line without its LF, or, when the input ends or has
// given JUDGE bytes without an LF, what there is of the line. A byte goes
// wrong when it is a NUL, a CR that a byte other than LF follows, or the
// 16th byte of the line and not the CR of its line end; when one byte is
// more than one of these, the first named decides.
static const char* byte_fault(const char* s, size_t len)
{
    for (size_t i = 0; i < len; ++i) {
        if (s[i] == '\0')
            return "NUL byte";
        if (s[i] == '\r' && i + 1 < len)
            return "CR not followed by LF";
        if (i == MAX_LINE && !(s[i] == '\r' && i + 1 == len))
            return "line too long";
    }
    return nullptr;
}

// Whether the unfinished line s[0..len) has gone wrong already, whatever
// follows; by JUDGE bytes it always has.
static bool decided(const char* s, size_t len) { return byte_fault(s, len) != nullptr; }

// Records the fault of the line s[0..len): the first byte that goes wrong,
// else the fault of the line as a whole.
static bool reject(Checker* c, const char* s, size_t len, const char* whole)
{
    if (!settle(c))
        return false;
    const char* r = byte_fault(s, len);
    c->reason = r ? r : whole;
    return false;
}

// A canonical decimal int32: "-" only before a nonzero value, no "+", no
// leading zeros, nothing else. At most 11 bytes, which 64 bits hold. Marked
// inline so that the compiler keeps it in the line loop rather than calling
// it for every value.
static inline bool canon(const char* s, size_t len, int32_t& v)
{
    size_t i = len > 0 && s[0] == '-';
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

// Checks one whole line, s[0..len) without its LF. A valid line holds no NUL
// and no CR but that of its line end, and every byte of it is looked at, so
// a line with a byte fault always fails here and reject() finds that byte.
static bool take_line(Checker* c, const char* s, size_t len)
{
    int cr = len > 0 && s[len - 1] == '\r';
    size_t n = len - static_cast<size_t>(cr);
    if (c->crlf < 0)
        c->crlf = cr;
    else if (cr != c->crlf)
        return reject(c, s, len, c->crlf ? "LF line end in a CR LF stream" : "CR LF line end in an LF stream");
    if (n == 0)
        return reject(c, s, len, "blank line");
    if (n > MAX_LINE)
        return reject(c, s, len, "line too long");

    int32_t v;
    if (c->ln == 1) {
        if (!canon(s, n, c->header))
            return reject(c, s, len, "header is not a canonical 32-bit integer");
    } else if (c->ln - 1 > c->header) {
        return reject(c, s, len, "more command lines than the header announces");
    } else if (n == 4 && std::memcmp(s, "FIND", 4) == 0) {
        ++c->finds;
    } else if (n > 4 && (std::memcmp(s, "ADD ", 4) == 0 || std::memcmp(s, "DEL ", 4) == 0)) {
        if (!canon(s + 4, n - 4, v))
            return reject(c, s, len, "value is not a canonical 32-bit integer");
        c->lo = v < c->lo ? v : c->lo;
        c->hi = v > c->hi ? v : c->hi;
        c->adds += s[0] == 'A';
        c->dels += s[0] == 'D';
        if (!queue(c, v, s[0] == 'A'))
            return false;
    } else {
        return reject(c, s, len, "not a command: expected \"ADD v\", \"DEL v\" or \"FIND\"");
    }
    ++c->ln;
    return true;
}

bool check_feed(Checker* c, const char* p, size_t n)
{
    if (failed(c))
        return false;
    if (n == 0)
        return true;
    c->any = true;
    const char* end = p + n;
    // Lines are checked where they lie in the piece, but for one carried
    // over from the last piece, which is finished in part[] first. Both
    // reach take_line() from this one place, so that it can be taken into
    // the loop.
    for (;;) {
        const char* s = p;
        const char* e;
        size_t len;
        if (c->have > 0) {
            // The carried line ends within the next JUDGE - have bytes, or
            // has gone wrong by then.
            size_t k = std::min(JUDGE - c->have, static_cast<size_t>(end - p));
            e = static_cast<const char*>(std::memchr(p, '\n', k));
            size_t take = e ? static_cast<size_t>(e - p) : k;
            std::memcpy(c->part + c->have, p, take);
            c->have += take;
            if (!e)
                return !decided(c->part, c->have) || reject(c, c->part, c->have, nullptr);
            s = c->part;
            len = c->have;
            c->have = 0;
        } else {
            e = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
            if (!e)
                break;
            len = static_cast<size_t>(e - p);
        }
        if (!take_line(c, s, len))
            return false;
        p = e + 1;
    }
    size_t rest = static_cast<size_t>(end - p);
    if (decided(p, rest))
        return reject(c, p, rest, nullptr);
    std::memcpy(c->part, p, rest);
    c->have = rest;
    return true;
}

bool check_end(Checker* c)
{
    if (failed(c))
        return false;
    if (!c->any) {
        c->reason = "no input";
        return false;
    }
    if (!settle(c))
        return false;
    if (c->have > 0)
        return reject(c, c->part, c->have, "bytes after the last line end");
    // Counted in 64 bits: the largest header and its lines make 2^31 lines.
    if (c->ln - 1 < int64_t{c->header > 0 ? c->header : 0} + 1) {
        c->reason = "input ends before the header's count of command lines";
        return false;
    }
    return true;
}

bool check_nomem(const Checker* c) { return c->nomem; }
int64_t check_line(const Checker* c) { return c->ln; }
const char* check_reason(const Checker* c) { return c->reason; }

Summary check_summary(const Checker* c)
{
    return {c->header, c->adds, c->dels, c->finds, c->lo, c->hi, c->absent};
}

std::string summary_text(const Summary& s)
{
    char range[32] = "none";
    if (s.adds + s.dels > 0)
        std::snprintf(range, sizeof range, "%d..%d", static_cast<int>(s.lo), static_cast<int>(s.hi));
    char b[256];
    std::snprintf(b, sizeof b, "header %d: %lld ADD, %lld DEL, %lld FIND; values %s; %lld DEL of an absent value",
                  static_cast<int>(s.header), static_cast<long long>(s.adds), static_cast<long long>(s.dels),
                  static_cast<long long>(s.finds), range, static_cast<long long>(s.absent));
    return b;
}

// The clock alone still varies from run to run where there is no entropy
// source.
uint64_t fresh_seed()
{
    uint64_t s = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    try {
        std::random_device rd;
        s ^= uint64_t{rd()} << 32 | rd();
    } catch (...) {
    }
    return s;
}
