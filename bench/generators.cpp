// bench_generators BINDIR [RUNS]: each generator's largest valid run against
// BINDIR/floor writing the same bytes, into a file and into a pipe; then
// the instructions per line of each under callgrind.
#include "harness.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

// Compares two files a block at a time, holding neither whole: this
// process's memory is inherited by every child it forks and would show in
// their peaks.
static bool same_file(const std::string& x, const std::string& y)
{
    std::FILE* f = std::fopen(x.c_str(), "rb");
    std::FILE* g = std::fopen(y.c_str(), "rb");
    bool same = f && g;
    static char b1[1 << 14], b2[1 << 14];
    while (same) {
        size_t n = std::fread(b1, 1, sizeof b1, f), m = std::fread(b2, 1, sizeof b2, g);
        same = n == m && std::memcmp(b1, b2, n) == 0;
        if (n == 0)
            break;
    }
    if (f)
        std::fclose(f);
    if (g)
        std::fclose(g);
    return same;
}

static long count_lines(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        fail(path);
    long n = 0;
    for (int c; (c = std::getc(f)) != EOF;)
        n += c == '\n';
    std::fclose(f);
    return n;
}

// The user-space instructions that callgrind counts for one run, which
// repeat exactly where times drift; -1 when valgrind cannot be run.
static long long instructions(const Cmd& c, const Sink& out)
{
    static std::string log = temp_path("callgrind");
    Cmd v = c;
    v.argv.insert(v.argv.begin(),
                  {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null", "--log-file=" + log});
    Sample s;
    int st = run(v, out, s);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    size_t at = text.str().find("Collected : ");
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || at == std::string::npos)
        return -1;
    return std::atoll(text.str().c_str() + at + 12);
}

int main(int argc, char** argv)
{
    Args args = bench_start(argc, argv, "bench_generators");
    std::string ref = temp_path("ref"), out = temp_path("out");
    const char* runs[][2] = {{"seesaw", "252639"}, {"funnel", "87000"}, {"staircase", "89443"}};

    std::printf("%d pairs, %ld cores online\n", args.runs, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-10s %-5s %9s %9s %7s %9s %9s\n", "program", "out", "gen ms", "floor ms", "ratio", "gen KiB",
                "floor KiB");
    for (auto& r : runs) {
        Cmd gen{{args.bin + "/" + r[0], r[1], "1"}};
        Cmd flo{{args.bin + "/floor", ref}};
        timed(gen, to_file(ref));
        timed(flo, to_file(out));
        if (!same_file(out, ref)) {
            std::fprintf(stderr, "bench_generators: the floor's bytes differ from %s's\n", r[0]);
            return 1;
        }
        for (Sink sink : {to_file(out), to_pipe()}) {
            Pair p = alternate(gen, flo, sink, args.runs);
            std::printf("%-10s %-5s %9.2f %9.2f %7.3f %9ld %9ld\n", r[0], sink.kind == Sink::file ? "file" : "pipe",
                        p.a.ms, p.b.ms, p.ratio, p.a.peak_kib, p.b.peak_kib);
        }
        long long ig = instructions(gen, to_file(out)), ifl = instructions(flo, to_file(out));
        if (ig >= 0 && ifl >= 0) {
            double n = static_cast<double>(count_lines(ref));
            std::printf("%-10s instructions per line: %.1f, floor %.1f, %.1f more\n", r[0], ig / n, ifl / n,
                        (ig - ifl) / n);
        } else {
            std::printf("%-10s instructions per line: valgrind could not be run\n", r[0]);
        }
    }
    return 0;
}
