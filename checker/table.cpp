#include "table.h"

#include <cstdlib>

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

// Moves every key into a table of twice the slots.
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

bool table_add(Table& t, int32_t v)
{
    uint32_t k = key(t, v);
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

bool table_del(Table& t, int32_t v)
{
    uint64_t i = find(t, key(t, v));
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

void table_prefetch(const Table& t, int32_t v)
{
#if defined(__GNUC__)
    // The home slot's cache line and the next, into which its run often
    // reaches.
    uint64_t i = table_home(t, v);
    __builtin_prefetch(&t.slot[i]);
    __builtin_prefetch(&t.slot[(i + 8) & t.mask]);
#else
    (void)t;
    (void)v;
#endif
}

uint64_t table_home(const Table& t, int32_t v) { return home(t, key(t, v)); }
