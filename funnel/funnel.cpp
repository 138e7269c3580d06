// funnel SIZE SEED: pairs of widely spaced base values, each added with a
// partner whose offset falls by one per pair, and FIND after every pair.
#include "frame.h"

constexpr int32_t CAP = 87000; // keeps every offset below the spacing

int main(int argc, char** argv)
{
    int32_t n, seed;
    read_args(argc, argv, "funnel", n, seed);
    if (n > CAP)
        n = CAP;
    seed_draws(seed);
    if (n % 3 > 0)
        n -= n % 3;
    int32_t L = n / 3;
    for (int32_t i = 0; i < L; ++i)
        a[i] = 34000 * i + 34000;
    swap_shuffle(L, 5LL * L);
    write_count(n);
    for (int32_t i = 0; i < L; ++i) {
        write_pair(a[i], L - i);
        write_find();
    }
    return 0;
}
