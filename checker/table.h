// The checker's table of the values present: how many copies of each value
// the stream has added and not yet deleted. The checker uses it, and the
// tests drive it directly under fixed seeds; checker.cpp holds its code.
#pragma once

#include <cstdint>

// An open-addressing table of slots, each holding a value's key and how many
// copies of the value are present, probed linearly and kept at most 3/4
// full. A count of 0 marks a free slot. A valid stream has at most
// 2^31 - 1 command lines, so no count can pass 32 bits.
//
// A value's key is a bijection of its 32 bits mixed with the seed, so that
// no fixed stream can pile its values onto one run of slots; the seed
// changes where values lie, never what the table holds. Equal keys mean
// equal values, and the top bits of a key are its home slot, so moving a
// key never needs its value again.
struct Slot {
    uint32_t k;
    uint32_t n;
};

struct Table {
    Slot* slot;
    int bits;      // the table has 2^bits slots
    uint64_t mask; // 2^bits - 1
    uint64_t used; // slots holding a key
    uint32_t seed_add, seed_mul;
};

// A table starts with 2^TABLE_BITS slots and doubles as it fills.
constexpr int TABLE_BITS = 14;

// False when out of memory.
bool table_init(Table& t, uint64_t seed);
void table_free(Table& t);

// Adds one copy of v; false when out of memory, with the table unchanged.
bool table_add(Table& t, int32_t v);

// Removes one copy of v; false when none is present.
bool table_del(Table& t, int32_t v);

// The number of copies of v present.
uint32_t table_count(const Table& t, int32_t v);

// The slot at which the probe for v begins.
uint64_t table_home(const Table& t, int32_t v);
