// What every benchmark program shares: its arguments, a temporary directory
// that goes on every exit, timed runs of other programs as children, the
// alternation of two programs, medians, and pinning to cores. Linux only
// (sched_setaffinity, and wait4 for a child's peak memory).
//
// A benchmark program calls bench_start() first, then builds commands and
// times them:
//
//     Args args = bench_start(argc, argv, "bench_example");
//     std::string out = temp_path("out");
//     Cmd gen{{args.bin + "/funnel", "87000", "1"}};
//     Cmd ref{{args.bin + "/floor", some_file}};
//     Pair p = alternate(gen, ref, to_file(out), args.runs);
//
// Every run must exit with status 0, or the benchmark ends with status 1.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct Args {
    std::string bin; // the directory that holds the built programs
    int runs;        // pairs or runs per figure, at least 9
};

// Reads "NAME BINDIR [RUNS]" (RUNS 11 when not given), makes the temporary
// directory, removes it on every exit, a signal's included, after ending the
// child then running, and pins this process and its runs to two cores. It
// prints one line saying how the runs are pinned, or that they could not be.
// A wrong argument ends the program with a usage message and status 1.
Args bench_start(int argc, char** argv, const char* name);

// A path in the temporary directory; at most 16 names.
std::string temp_path(const char* name);

// Prints "NAME: what: the system's reason" and exits with status 1.
[[noreturn]] void fail(const std::string& what);

// A program to run: argv[0] is found on the PATH unless it holds a slash.
struct Cmd {
    std::vector<std::string> argv;
    std::string in = "/dev/null"; // the file on its standard input
};

// Where a timed run's standard output goes: a file, truncated before each
// run, or a pipe that this process reads to its end and discards.
struct Sink {
    enum Kind { file, pipe } kind;
    std::string path; // a file's
};
inline Sink to_file(const std::string& path) { return {Sink::file, path}; }
inline Sink to_pipe() { return {Sink::pipe, {}}; }

// One run: its wall time, from fork to reaping, and its peak resident
// memory.
struct Sample {
    double ms;
    long peak_kib;
};
Sample timed(const Cmd& c, const Sink& out);

// Several runs: the median time and the highest peak.
Sample repeated(const Cmd& c, const Sink& out, int runs);

// `pairs` runs of a then b, alternated so that drift on the machine touches
// both alike: each one's median and peak, and the median of the pairs'
// ratios a / b.
struct Pair {
    Sample a, b;
    double ratio;
};
Pair alternate(const Cmd& a, const Cmd& b, const Sink& out, int pairs);

// The user-space instructions callgrind counts for one run with standard
// output into the file `out`; -1 when valgrind cannot be run. Unlike times,
// they repeat exactly.
long long instructions(const Cmd& c, const std::string& out);

// Runs fn in a forked child and returns what it returns, so that whatever
// fn allocates, such as a stream it writes into a file, leaves with the
// child instead of growing this process and with it every later child's
// peak.
long in_child(const std::function<long()>& fn);

double median(std::vector<double> v);
