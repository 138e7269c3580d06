// The stream checker: takes a command stream in pieces of any size and finds,
// in the order of its bytes, the first fault, as a line number and a reason;
// at the end it gives the summary of a valid stream. It never prints and
// never exits, so that every program that checks streams reports the same
// verdict in its own way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct Summary {
    int32_t header;
    int64_t adds, dels, finds;
    int32_t lo, hi;  // over ADD and DEL values; only when adds + dels > 0
    int64_t absent;  // DEL lines whose value was not present
};

struct Checker;

// The size of the pieces in which validator feeds its input; the checker
// takes pieces of any size.
constexpr size_t CHECK_PIECE = size_t{1} << 16;

// A checker whose value table is placed by `seed`; nullptr when out of
// memory. The seed changes where values lie in memory, never the verdict.
Checker* check_new(uint64_t seed);
void check_free(Checker* c);

// Checks the next n bytes of the stream. Returns false once the stream has a
// fault or memory ran out; later calls then change nothing. A fault is
// found no later than the piece that holds the end of its line.
bool check_feed(Checker* c, const char* p, size_t n);

// Ends the stream; false when it has a fault or memory ran out.
bool check_end(Checker* c);

// After a false return: true when memory ran out rather than the stream
// being at fault; otherwise the line and reason of the fault, such as line 2
// and "blank line".
bool check_nomem(const Checker* c);
int64_t check_line(const Checker* c);
const char* check_reason(const Checker* c);

// After check_end returned true.
Summary check_summary(const Checker* c);

// "header H: A ADD, D DEL, F FIND; values LO..HI; X DEL of an absent value",
// with "values none" when there is no ADD or DEL line; no line end.
std::string summary_text(const Summary& s);

// A seed that differs from run to run: from the system's entropy source,
// mixed with the clock.
uint64_t fresh_seed();
