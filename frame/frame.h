// The frame shared by every generator: arguments, the command stream writer,
// the value table, the seeded draw source and the swap shuffle.
#pragma once

#include <cstdint>

constexpr int32_t NMAX = 1000000;      // capacity of the value table
// The largest value staircase lets through. funnel's values stay below it;
// seesaw's pass it from size 117,648 on, and stay within int32_t.
constexpr int32_t MAXVAL = 1000000000;

// The value table; a program fills and shuffles only its leading entries.
extern int32_t a[NMAX];

// Converts the text as atoi does: C-locale white space, an optional sign,
// then decimal digits up to the first other character; no digits give 0.
// Returns false, leaving v alone, when the digits lie outside int32_t.
bool parse_int(const char* s, int32_t& v);

// Reads the size and seed arguments of program `name`. Fewer than two
// arguments, or a number outside int32_t, end the run with a message on
// standard error and status 1. Later arguments are ignored.
void read_args(int argc, char** argv, const char* name, int32_t& size, int32_t& seed);

// Each writes one whole line to standard output at once, before the next is
// begun. A failed write ends the run with "NAME: write error: REASON" on
// standard error and status 1.
void write_count(int32_t v);
void write_add(int32_t v);
void write_del(int32_t v);
void write_find();

// Writes msg on standard error, with no line end, and exits with status 1.
[[noreturn]] void fail_run(const char* msg);

// The program's name, as its messages give it; read_args sets it.
extern const char* prog;

// Writes "NAME: msg" (or "NAME: msg: detail") and a line end on standard
// error, and exits with status 1.
[[noreturn]] void die(const char* msg, const char* detail = nullptr);

// The draw source: a 32-bit linear congruential generator whose draws lie
// in 0..32767, the same sequence for a seed on every platform.
void seed_draws(int32_t seed);
int32_t draw();

// Two draws; their product (below 2^30) modulo len. len must be at least 1.
int32_t pair_index(int32_t len);

// Runs `passes` swap passes over a[0..len-1], four draws each; none when
// passes <= 0.
void swap_shuffle(int32_t len, int64_t passes);

// One draw; true when it is even (base value first), false when odd.
bool coin();

// Takes a coin and writes "ADD base" and "ADD base + d" in the order it
// decides: the base first when it is even.
void write_pair(int32_t base, int32_t d);
