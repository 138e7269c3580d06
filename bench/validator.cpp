// bench_validator BINDIR [RUNS]: the validator on streams made here, against
// BINDIR/drain reading the same bytes; then streams of multiples, which pile
// values onto few slots of a hash table, against consecutive values.
#include "harness.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>

// A fixed sequence of 64-bit draws, for streams that are the same on every
// run of the benchmark.
struct Rng {
    uint64_t s;
    uint64_t next()
    {
        uint64_t z = (s += 0x9e3779b97f4a7c15u);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9u;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebu;
        return z ^ (z >> 31);
    }
};

constexpr long MIXED_LINES = 3000000;

// Each line is ADD (one half), DEL of a value then present (one quarter) or
// FIND. ADD values are uniform over int32, or, when pool is not 0, drawn
// from a pool of that many values themselves uniform over int32, so that
// both kinds of stream have lines of the same lengths. Returns how many
// distinct values are present at the end.
static long mixed_stream(std::FILE* f, uint32_t pool)
{
    Rng r{pool};
    std::vector<int32_t> values(pool), live;
    for (int32_t& v : values)
        v = static_cast<int32_t>(static_cast<uint32_t>(r.next()));
    std::fprintf(f, "%ld\n", MIXED_LINES);
    for (long i = 0; i < MIXED_LINES; ++i) {
        uint64_t c = r.next() % 4;
        if (c == 3) {
            std::fputs("FIND\n", f);
        } else if (c == 2 && !live.empty()) {
            size_t j = r.next() % live.size();
            std::fprintf(f, "DEL %d\n", static_cast<int>(live[j]));
            live[j] = live.back();
            live.pop_back();
        } else {
            auto v = pool ? values[r.next() % pool] : static_cast<int32_t>(static_cast<uint32_t>(r.next()));
            std::fprintf(f, "ADD %d\n", static_cast<int>(v));
            live.push_back(v);
        }
    }
    std::sort(live.begin(), live.end());
    return std::unique(live.begin(), live.end()) - live.begin();
}

// ADD of the 2n distinct multiples of m from -nm to nm, then 200,000 DEL of
// (n + 1)m, which is absent: with values that share a hash bucket or a run
// of slots, every DEL walks all of them.
static long multiples_stream(std::FILE* f, int32_t m, int32_t n)
{
    const int32_t dels = 200000;
    std::fprintf(f, "%d\n", 2 * n + dels);
    for (int32_t j = 1; j <= n; ++j)
        std::fprintf(f, "ADD %d\nADD %d\n", j * m, -j * m);
    for (int32_t k = 0; k < dels; ++k)
        std::fprintf(f, "DEL %d\n", (n + 1) * m);
    return 2 * n;
}

// Writes a stream into `path` in a child; what `make` returns.
template <class Make>
static long write_stream(const std::string& path, Make make)
{
    return in_child([&] {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            fail(path);
        long v = make(f);
        if (std::fclose(f) != 0)
            fail(path);
        return v;
    });
}

static long file_size(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        fail(path);
    return static_cast<long>(st.st_size);
}

static void row(const char* name, const std::string& path, Sample s)
{
    double mb = static_cast<double>(file_size(path)) / 1e6;
    std::printf("%-24s %8.1f %9.2f %9.0f %9ld\n", name, mb, s.ms, mb / s.ms * 1e3, s.peak_kib);
}

int main(int argc, char** argv)
{
    Args args = bench_start(argc, argv, "bench_validator");
    std::string val = args.bin + "/validator", drain = args.bin + "/drain";
    std::string spread = temp_path("spread"), pooled = temp_path("pooled");
    Sink out = to_file(temp_path("summary"));
    long live = write_stream(spread, [](std::FILE* f) { return mixed_stream(f, 0); });
    write_stream(pooled, [](std::FILE* f) { return mixed_stream(f, 1000); });

    std::printf("validator, %ld-line streams, median of %d runs\n", MIXED_LINES, args.runs);
    std::printf("%-24s %8s %9s %9s %9s\n", "stream", "MB", "ms", "MB/s", "peak KiB");
    Pair p = alternate({{val}, spread}, {{val}, pooled}, out, args.runs);
    row("spread over int32", spread, p.a);
    row("pool of 1,000", pooled, p.b);
    Pair d = alternate({{drain}, spread}, {{drain}, pooled}, out, args.runs);
    row("spread, read alone", spread, d.a);
    row("pool, read alone", pooled, d.b);
    std::printf("spread / pool time: %.2f (median of the pairs); memory above the pool's: %.1f bytes per "
                "distinct value present (%ld at the end)\n",
                p.ratio, static_cast<double>(p.a.peak_kib - p.b.peak_kib) * 1024.0 / static_cast<double>(live),
                live);

    // Multiples of a prime near the table's size at that count, of 65,536 and
    // of 1,048,576 (of which int32 holds only 4,095), and of the bucket count
    // a chained table picks for 42,043 values; each against consecutive
    // values in a stream of the same shape.
    std::string hostile = temp_path("hostile"), plain = temp_path("plain");
    std::printf("\n%-24s %9s %9s %9s %7s\n", "multiples of", "values", "ms", "1, 2, ... ms", "ratio");
    for (int32_t m : {65537, 65536, 1048576, 42043}) {
        int32_t n = std::min(21021, INT32_MAX / m - 1);
        write_stream(hostile, [&](std::FILE* f) { return multiples_stream(f, m, n); });
        write_stream(plain, [&](std::FILE* f) { return multiples_stream(f, 1, n); });
        Pair h = alternate({{val}, hostile}, {{val}, plain}, out, args.runs);
        std::printf("%-24d %9d %9.2f %9.2f %7.2f\n", m, 2 * n, h.a.ms, h.b.ms, h.ratio);
    }
    return 0;
}
