// staircase SIZE SEED: a sentinel, then values whose gaps are 1, 2, 3, ...
// in a lightly shuffled order, FIND after each.
#include "frame.h"

int main(int argc, char** argv)
{
    int32_t size, seed;
    read_args(argc, argv, "staircase", size, seed);
    int32_t h = size / 2;
    seed_draws(seed);
    write_count(2 * h + 1);
    if (h < 1)
        fail_run("too small number");
    // Built from the top index down: a[h-1] = 1, and each entry below adds
    // the next step. The limit is passed within 44,722 values, so for a
    // huge h the run fails while still above the table; nothing is stored
    // there.
    int32_t v = 1;
    for (int32_t i = h - 1, step = 1;; --i, ++step) {
        if (i < NMAX)
            a[i] = v;
        if (i == 0)
            break;
        v += step;
        if (v > MAXVAL)
            fail_run("too large number");
    }
    swap_shuffle(h, 100);
    write_add(999999999);
    for (int32_t j = 0; j < h; ++j) {
        write_add(a[j]);
        write_find();
    }
    return 0;
}
