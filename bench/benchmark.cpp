// benchmark BINDIR [PAIRS]: times each generator's largest valid run
// against the floor program (BINDIR/floor) writing the same bytes, once into a regular file
// and once into a pipe that is read and discarded. Runs alternate, generator
// then floor, over PAIRS pairs (at least 9; 11 by default). The programs run
// on one core and this process, the pipe's reader, on another. Prints the
// median wall-time ratio, the median times and the peak resident memory of
// each, the user-space instructions per line of each when valgrind is on the
// PATH (they repeat exactly, where times drift), and the time the draws alone
// take. Then it times the validator on streams it makes itself against
// BINDIR/drain, which only reads: one whose values spread over all of int32
// against one whose values come from a pool of 1,000, and streams of
// multiples chosen against a hash table against consecutive values. Its
// temporary files go on every exit, a signal's included.
#include "frame.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

struct Timing {
    double secs;
    long rss_kib;
};

// The temporary directory and the files in it, removed on every exit.
static char tmp_dir[] = "/tmp/generator-bench.XXXXXX";
static char tmp_files[16][64];
static int ntmp;

static void remove_temp()
{
    for (int i = 0; i < ntmp; ++i)
        unlink(tmp_files[i]);
    rmdir(tmp_dir);
}

// Only unlink and rmdir, which a signal handler may call.
static void on_signal(int sig)
{
    remove_temp();
    signal(sig, SIG_DFL);
    raise(sig);
}

static std::string temp_file(const char* name)
{
    std::snprintf(tmp_files[ntmp], sizeof tmp_files[0], "%s/%s", tmp_dir, name);
    return tmp_files[ntmp++];
}

[[noreturn]] static void fail(const std::string& what)
{
    std::perror(what.c_str());
    std::exit(1);
}

// Keeps a process on one core, so that runs do not differ by where the
// scheduler happens to put the generator and the pipe's reader.
static void pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu % sysconf(_SC_NPROCESSORS_ONLN), &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Forks, or ends the benchmark when it cannot.
static pid_t spawn()
{
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    return pid;
}

// In a child: standard output into `path`, truncated.
static void output_to(const std::string& path)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        _exit(126);
    dup2(fd, 1);
}

// In a child: runs argv, found on the PATH unless it names a path.
[[noreturn]] static void exec(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (auto& s : argv)
        args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs argv with standard output into `path` (truncated), or into a pipe
// that this process drains when path is empty, and standard input from
// `in` when it is given.
static Timing time_run(const std::vector<std::string>& argv, const std::string& path, const std::string& in = "")
{
    int p[2] = {-1, -1};
    if (path.empty() && pipe(p) != 0)
        fail("pipe");
    auto t0 = Clock::now();
    pid_t pid = spawn();
    if (pid == 0) {
        pin(1);
        if (path.empty()) {
            dup2(p[1], 1);
            close(p[0]);
        } else {
            output_to(path);
        }
        if (!in.empty()) {
            int i = open(in.c_str(), O_RDONLY);
            if (i < 0)
                _exit(126);
            dup2(i, 0);
        }
        exec(argv);
    }
    if (path.empty()) {
        close(p[1]);
        static char b[1 << 16];
        while (read(p[0], b, sizeof b) > 0) {
        }
        close(p[0]);
    }
    int st;
    rusage ru{};
    wait4(pid, &st, 0, &ru);
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "benchmark: %s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return {secs, ru.ru_maxrss};
}

// The user-space instructions that callgrind counts for one run of argv with
// standard output into `path`, or -1 when valgrind cannot be run.
static long long instructions(const std::vector<std::string>& argv, const std::string& path)
{
    int p[2];
    if (pipe(p) != 0)
        fail("pipe");
    pid_t pid = spawn();
    if (pid == 0) {
        output_to(path);
        dup2(p[1], 2);
        close(p[0]);
        std::vector<std::string> all = {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"};
        all.insert(all.end(), argv.begin(), argv.end());
        exec(all);
    }
    close(p[1]);
    std::string err;
    char b[4096];
    for (ssize_t k; (k = read(p[0], b, sizeof b)) > 0;)
        err.append(b, static_cast<size_t>(k));
    close(p[0]);
    int st;
    waitpid(pid, &st, 0);
    size_t at = err.find("Collected : ");
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || at == std::string::npos)
        return -1;
    return std::atoll(err.c_str() + at + 12);
}

static long count_lines(const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    long n = 0;
    for (int c; f && (c = std::getc(f)) != EOF;)
        n += c == '\n';
    if (f)
        std::fclose(f);
    return n;
}

// Compares two files a block at a time, holding neither whole: this
// process's own memory is inherited by every child it forks and would show
// in their peaks.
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

static double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The shuffle and coin draws of one run with L pairs, as the generator takes
// them, in seconds.
static double time_draws(int32_t len, int64_t passes, int32_t coins)
{
    for (int32_t i = 0; i < len; ++i)
        a[i] = 34000 * i + 34000;
    auto t0 = Clock::now();
    seed_draws(1);
    swap_shuffle(len, passes);
    int32_t odd = 0;
    for (int32_t i = 0; i < coins; ++i)
        odd += !coin();
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    if (odd < 0 || a[0] == 0) // keeps the work from being optimised away
        std::puts("");
    return secs;
}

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

// Writes a stream into `path` in a child process, so that this process,
// whose memory every child it forks inherits until exec, stays small.
// Returns the number of distinct values present at the end.
template <class Make>
static long write_stream(const std::string& path, Make make)
{
    int p[2];
    if (pipe(p) != 0)
        fail("pipe");
    pid_t pid = spawn();
    if (pid == 0) {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f)
            _exit(1);
        long live = make(f);
        if (std::fclose(f) != 0 || write(p[1], &live, sizeof live) != sizeof live)
            _exit(1);
        _exit(0);
    }
    close(p[1]);
    long live = -1;
    if (read(p[0], &live, sizeof live) != sizeof live)
        fail("writing a stream");
    close(p[0]);
    waitpid(pid, nullptr, 0);
    return live;
}

static long file_size(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : 0;
}

struct Run {
    double ms;
    long rss_kib;
};

// The median time and peak memory of `runs` runs of prog on the stream.
static Run median_run(const std::string& prog, const std::string& stream, const std::string& out, int runs)
{
    std::vector<double> t;
    long rss = 0;
    for (int i = 0; i < runs; ++i) {
        Timing r = time_run({prog}, out, stream);
        t.push_back(1e3 * r.secs);
        rss = std::max(rss, r.rss_kib);
    }
    return {median(t), rss};
}

static void bench_validator(const std::string& bin, int runs)
{
    std::string val = bin + "/validator", drain = bin + "/drain";
    std::string spread = temp_file("spread"), pooled = temp_file("pooled"), out = temp_file("summary");
    long live = write_stream(spread, [](std::FILE* f) { return mixed_stream(f, 0); });
    write_stream(pooled, [](std::FILE* f) { return mixed_stream(f, 1000); });

    std::printf("\nvalidator, %ld-line streams, median of %d runs\n", MIXED_LINES, runs);
    std::printf("%-24s %8s %9s %9s %9s\n", "stream", "MB", "ms", "MB/s", "peak KiB");
    auto row = [](const char* name, const std::string& path, Run r) {
        double mb = file_size(path) / 1e6;
        std::printf("%-24s %8.1f %9.2f %9.0f %9ld\n", name, mb, r.ms, mb / r.ms * 1e3, r.rss_kib);
    };
    // Alternated, so that drift on the machine touches both alike.
    std::vector<double> ts, tp, ratio;
    Run s{0, 0}, p{0, 0};
    for (int i = 0; i < runs; ++i) {
        Timing a1 = time_run({val}, out, spread), b1 = time_run({val}, out, pooled);
        ts.push_back(1e3 * a1.secs);
        tp.push_back(1e3 * b1.secs);
        ratio.push_back(a1.secs / b1.secs);
        s.rss_kib = std::max(s.rss_kib, a1.rss_kib);
        p.rss_kib = std::max(p.rss_kib, b1.rss_kib);
    }
    s.ms = median(ts);
    p.ms = median(tp);
    row("spread over int32", spread, s);
    row("pool of 1,000", pooled, p);
    row("spread, read alone", spread, median_run(drain, spread, out, runs));
    row("pool, read alone", pooled, median_run(drain, pooled, out, runs));
    std::printf("spread / pool time: %.2f (median of the pairs); memory above the pool's: %.1f bytes per "
                "distinct value present (%ld at the end)\n",
                median(ratio), (s.rss_kib - p.rss_kib) * 1024.0 / static_cast<double>(live), live);

    // Multiples of a prime near the table's size at that count, of 65,536 and
    // of 1,048,576 (of which int32 holds only 4,095), and of the bucket count
    // a chained table picks for 42,043 values; each against consecutive
    // values in a stream of the same shape.
    std::string hostile = temp_file("hostile"), plain = temp_file("plain");
    std::printf("\n%-24s %9s %9s %9s %7s\n", "multiples of", "values", "ms", "1, 2, ... ms", "ratio");
    for (int32_t m : {65537, 65536, 1048576, 42043}) {
        int32_t n = std::min(21021, INT32_MAX / m - 1);
        write_stream(hostile, [&](std::FILE* f) { return multiples_stream(f, m, n); });
        write_stream(plain, [&](std::FILE* f) { return multiples_stream(f, 1, n); });
        Run h = median_run(val, hostile, out, runs), c = median_run(val, plain, out, runs);
        std::printf("%-24d %9d %9.2f %9.2f %7.2f\n", m, 2 * n, h.ms, c.ms, h.ms / c.ms);
    }
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fputs("usage: benchmark BINDIR [PAIRS]\n", stderr);
        return 1;
    }
    std::string bin = argv[1], floor = bin + "/floor";
    pin(2);
    int pairs = argc > 2 ? std::max(9, std::atoi(argv[2])) : 11;
    if (!mkdtemp(tmp_dir))
        fail("mkdtemp");
    std::atexit(remove_temp);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, on_signal);
    std::string ref = temp_file("ref"), out = temp_file("out");

    struct Gen {
        const char* name;
        const char* size;
        int32_t len;
        int64_t passes;
        int32_t coins;
    };
    const Gen gens[] = {{"seesaw", "252639", 63158, 5 * 63158, 63158},
                        {"funnel", "87000", 29000, 5 * 29000, 29000},
                        {"staircase", "89443", 44721, 100, 0}};

    double total[3] = {}; // median ms of each generator into a file
    std::printf("%d pairs, %ld cores\n", pairs, sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-10s %-5s %9s %9s %7s %9s %9s\n", "program", "out", "gen ms", "floor ms", "ratio",
                "gen KiB", "floor KiB");
    for (const Gen& g : gens) {
        std::vector<std::string> gen = {bin + "/" + g.name, g.size, "1"};
        std::vector<std::string> flo = {floor, ref};
        time_run(gen, ref);
        time_run(flo, out);
        if (!same_file(out, ref)) {
            std::fprintf(stderr, "benchmark: floor output differs for %s\n", g.name);
            return 1;
        }
        for (bool file : {true, false}) {
            std::string path = file ? out : "";
            std::vector<double> ratio, tg, tf;
            long rg = 0, rf = 0;
            for (int i = 0; i < pairs; ++i) {
                Timing a1 = time_run(gen, path), b1 = time_run(flo, path);
                ratio.push_back(a1.secs / b1.secs);
                tg.push_back(a1.secs);
                tf.push_back(b1.secs);
                rg = std::max(rg, a1.rss_kib);
                rf = std::max(rf, b1.rss_kib);
            }
            if (file)
                total[&g - gens] = 1e3 * median(tg);
            std::printf("%-10s %-5s %9.2f %9.2f %7.3f %9ld %9ld\n", g.name, file ? "file" : "pipe",
                        1e3 * median(tg), 1e3 * median(tf), median(ratio), rg, rf);
        }
        long long ig = instructions(gen, out), ifl = instructions(flo, out);
        if (ig >= 0 && ifl >= 0) {
            double n = static_cast<double>(count_lines(ref));
            std::printf("%-10s instructions per line: %.1f, floor %.1f, %.1f more\n", g.name, ig / n, ifl / n,
                        (ig - ifl) / n);
        }
    }
    // Last, since it touches the table and so grows this process.
    for (const Gen& g : gens) {
        double d = 1e3 * time_draws(g.len, g.passes, g.coins);
        std::printf("%-10s shuffle and coins: %.3f ms, %.2f%% of its run into a file\n", g.name, d,
                    100 * d / total[&g - gens]);
    }
    bench_validator(bin, pairs);
    return 0;
}
