// seesaw SIZE SEED: pairs of widely spaced base values, each added with a
// close partner, then FIND, then the partner deleted again. Alternate pairs
// take a falling and a rising offset.
#include "frame.h"

// Adds base and partner in the order a coin decides, queries, and deletes
// the partner again.
static void pair(int32_t base, int32_t d)
{
    write_pair(base, d);
    write_find();
    write_del(base + d);
}

int main(int argc, char** argv)
{
    int32_t n, seed;
    read_args(argc, argv, "seesaw", n, seed);
    seed_draws(seed);
    if (n % 8 > 0)
        n -= n % 8;
    int32_t L = n / 4;
    // The largest value written is at most 34000 * L + L, which could leave
    // int32_t past this pair count, 63,158: long before the table's
    // 1,000,000 entries, so every pair count let through fits the table.
    if (L > INT32_MAX / 34001)
        fail_run("too large number");
    for (int32_t i = 0; i < L; ++i)
        a[i] = 34000 * i + 34000;
    swap_shuffle(L, 5LL * L);
    write_count(n);
    for (int32_t i = 0, k = 0; i < L; i += 2, ++k) {
        pair(a[i], L - k);
        pair(a[i + 1], k + 1);
    }
    return 0;
}
