#include "harness.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using Clock = std::chrono::steady_clock;

static const char* name = "benchmark";

// The temporary directory and the files in it, kept in fixed storage so
// that a signal handler can remove them.
static char tmp_dir[] = "/tmp/generator-bench.XXXXXX";
static char tmp_files[16][64];
static int ntmp;

// The child being waited for, ended before the files go.
static volatile sig_atomic_t child = 0;

// The cores of the runs and of this process, when pinning worked.
static bool pinned;
static int run_cpu, own_cpu;

// Only the process that made the directory removes it, not a child that
// leaves through exit().
static pid_t owner;

static void remove_temp()
{
    if (getpid() != owner)
        return;
    for (int i = 0; i < ntmp; ++i)
        unlink(tmp_files[i]);
    rmdir(tmp_dir);
}

// Only kill, waitpid, unlink and rmdir, which a signal handler may call.
static void on_signal(int sig)
{
    if (child > 0) {
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    remove_temp();
    signal(sig, SIG_DFL);
    raise(sig);
}

void fail(const std::string& what)
{
    std::fprintf(stderr, "%s: %s: %s\n", name, what.c_str(), std::strerror(errno));
    std::exit(1);
}

static bool pin(int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(0, sizeof set, &set) == 0;
}

// Picks two of the cores this process may use, leaving out the first, where
// interrupts tend to land, when there are three or more; runs each child on
// one and this process, the reader of every pipe, on the other.
static void pin_cores()
{
    cpu_set_t all;
    std::vector<int> cpus;
    for (int c = 0; sched_getaffinity(0, sizeof all, &all) == 0 && c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all))
            cpus.push_back(c);
    if (cpus.size() < 2) {
        std::printf("not pinned: this process may use only one core\n");
        return;
    }
    size_t first = cpus.size() > 2 ? 1 : 0;
    run_cpu = cpus[first];
    own_cpu = cpus[first + 1];
    // A child pins itself after the fork; trying its core here first means
    // that a refusal is reported once, before any run.
    if (!pin(run_cpu) || !pin(own_cpu)) {
        std::printf("not pinned: sched_setaffinity: %s\n", std::strerror(errno));
        sched_setaffinity(0, sizeof all, &all);
        return;
    }
    pinned = true;
    std::printf("pinned: each run on core %d, this process on core %d, of %zu allowed\n", run_cpu, own_cpu,
                cpus.size());
}

Args bench_start(int argc, char** argv, const char* prog)
{
    name = prog;
    // Each figure shows as soon as it is known, into a pipe or a file too.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    long runs = 11;
    char* end = nullptr;
    if (argc == 3)
        runs = std::strtol(argv[2], &end, 10);
    if (argc < 2 || argc > 3 || (end && (*end || !std::isdigit(*argv[2]) || runs < 9 || runs > 999))) {
        std::fprintf(stderr, "usage: %s BINDIR [RUNS]\nRUNS is a whole number from 9 to 999; 11 when not given.\n",
                     name);
        std::exit(1);
    }
    owner = getpid();
    if (!mkdtemp(tmp_dir))
        fail("mkdtemp");
    std::atexit(remove_temp);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, on_signal);
    pin_cores();
    return {argv[1], static_cast<int>(runs)};
}

std::string temp_path(const char* file)
{
    if (ntmp == 16)
        std::abort();
    std::snprintf(tmp_files[ntmp], sizeof tmp_files[0], "%s/%s", tmp_dir, file);
    return tmp_files[ntmp++];
}

// Forks with the signals held until the child is known, so that a signal
// can never leave it running; the child takes the default actions back, for
// the files are the parent's to remove.
static pid_t fork_child()
{
    sigset_t held, old;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, &old);
    pid_t pid = fork();
    if (pid < 0)
        fail("fork");
    if (pid == 0)
        for (int sig : {SIGINT, SIGTERM, SIGHUP})
            signal(sig, SIG_DFL);
    else
        child = pid;
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return pid;
}

// Starts c with standard output on out and, when err is not -1, standard
// error on err. Every descriptor this process opens is close-on-exec, so the
// child holds only these.
static pid_t start(const Cmd& c, int out, int err)
{
    pid_t pid = fork_child();
    if (pid > 0)
        return pid;
    if (pinned && !pin(run_cpu))
        _exit(125);
    int in = open(c.in.c_str(), O_RDONLY);
    if (in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || (err >= 0 && dup2(err, 2) < 0))
        _exit(126);
    std::vector<char*> args;
    for (auto& s : c.argv)
        args.push_back(const_cast<char*>(s.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Waits for pid; its status, and its peak memory into peak_kib.
static int reap(pid_t pid, long* peak_kib)
{
    int st;
    rusage ru{};
    while (wait4(pid, &st, 0, &ru) < 0)
        if (errno != EINTR)
            fail("wait4");
    child = 0;
    if (peak_kib)
        *peak_kib = ru.ru_maxrss;
    return st;
}

static void check_status(const Cmd& c, int st)
{
    if (WIFEXITED(st) && WEXITSTATUS(st) == 0)
        return;
    // 125 to 127 are the child's own, before the exec.
    int e = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    const char* why = e == 125 ? "could not be pinned" : e == 126 ? "could not open its input or output"
                    : e == 127 ? "could not be run" : e > 0 ? "failed" : "was killed";
    std::fprintf(stderr, "%s: %s %s (status %d)\n", name, c.argv[0].c_str(), why,
                 WIFEXITED(st) ? e : 128 + WTERMSIG(st));
    std::exit(1);
}

Sample timed(const Cmd& c, const Sink& out)
{
    int p[2] = {-1, -1};
    auto t0 = Clock::now();
    if (out.kind == Sink::pipe) {
        if (pipe2(p, O_CLOEXEC) != 0)
            fail("pipe");
    } else if ((p[1] = open(out.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) < 0) {
        fail(out.path);
    }
    pid_t pid = start(c, p[1], -1);
    close(p[1]);
    if (out.kind == Sink::pipe) {
        static char b[1 << 16];
        while (read(p[0], b, sizeof b) > 0) {
        }
        close(p[0]);
    }
    Sample s;
    int st = reap(pid, &s.peak_kib);
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    check_status(c, st);
    return s;
}

Sample repeated(const Cmd& c, const Sink& out, int runs)
{
    std::vector<double> t;
    long peak = 0;
    for (int i = 0; i < runs; ++i) {
        Sample s = timed(c, out);
        t.push_back(s.ms);
        peak = std::max(peak, s.peak_kib);
    }
    return {median(t), peak};
}

Pair alternate(const Cmd& a, const Cmd& b, const Sink& out, int pairs)
{
    std::vector<double> ta, tb, ratio;
    Pair p{{0, 0}, {0, 0}, 0};
    for (int i = 0; i < pairs; ++i) {
        Sample x = timed(a, out), y = timed(b, out);
        ta.push_back(x.ms);
        tb.push_back(y.ms);
        ratio.push_back(x.ms / y.ms);
        p.a.peak_kib = std::max(p.a.peak_kib, x.peak_kib);
        p.b.peak_kib = std::max(p.b.peak_kib, y.peak_kib);
    }
    p.a.ms = median(ta);
    p.b.ms = median(tb);
    p.ratio = median(ratio);
    return p;
}

long long instructions(const Cmd& c, const std::string& out)
{
    Cmd v = c;
    v.argv.insert(v.argv.begin(), {"valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"});
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        fail("pipe");
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (o < 0)
        fail(out);
    pid_t pid = start(v, o, p[1]);
    close(o);
    close(p[1]);
    std::string err;
    char b[4096];
    for (ssize_t k; (k = read(p[0], b, sizeof b)) > 0;)
        err.append(b, static_cast<size_t>(k));
    close(p[0]);
    int st = reap(pid, nullptr);
    size_t at = err.find("Collected : ");
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0 || at == std::string::npos)
        return -1;
    return std::atoll(err.c_str() + at + 12);
}

long in_child(const std::function<long()>& fn)
{
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0)
        fail("pipe");
    pid_t pid = fork_child();
    if (pid == 0) {
        long v = fn();
        _exit(write(p[1], &v, sizeof v) == sizeof v ? 0 : 1);
    }
    close(p[1]);
    long v;
    bool got = read(p[0], &v, sizeof v) == sizeof v;
    close(p[0]);
    int st = reap(pid, nullptr);
    if (!got || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::fprintf(stderr, "%s: a child making a file failed\n", name);
        std::exit(1);
    }
    return v;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}
