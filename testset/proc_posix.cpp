// Child processes on POSIX systems. Each child leads its own process group,
// so that a stop reaches whatever it started and a Ctrl-C at the terminal
// reaches testset alone, which then stops them. The signals testset waits
// for stay blocked and are taken with sigtimedwait, so they arrive only
// where the program looks for them.
#include "proc.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#if __has_include(<sys/prctl.h>)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

using Clock = std::chrono::steady_clock;

struct Child {
    pid_t pid;
    bool live;
    bool walled; // stopped for passing its wall time
    double cpu;
    int64_t mem;
    Clock::time_point deadline;
    bool timed;
    int result; // a task's pipe of what it returned; -1 for a program
};

static std::vector<Child> kids;
static std::string last_result;
static sigset_t waited, old_mask;
static int stop_status;

void proc_init()
{
    // A child's standard streams are put on descriptors 0 to 2, which must
    // therefore not be taken by the files testset opens.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    sigemptyset(&waited);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&waited, s);
    sigprocmask(SIG_BLOCK, &waited, &old_mask);
    // A closed standard error, or a file-size limit, then fails the write
    // that meets it, and testset cleans up, rather than dying.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

static int status_of(int sig) { return 128 + sig; }

static int add(const Child& c)
{
    for (size_t i = 0; i < kids.size(); ++i)
        if (!kids[i].live) {
            kids[i] = c;
            return static_cast<int>(i);
        }
    kids.push_back(c);
    return static_cast<int>(kids.size() - 1);
}

// In a new child: its own process group, which testset stops as a whole,
// and killed with its parent, even by SIGKILL; a parent already gone by
// then ends it at once.
static void become_child(pid_t parent)
{
    setpgid(0, 0);
#ifdef PR_SET_PDEATHSIG
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent)
        _exit(127);
#else
    (void)parent;
#endif
}

int proc_start(const Job& job, std::string& why)
{
    std::vector<char*> argv;
    for (auto& w : job.argv)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    int in = static_cast<int>(job.in);
    bool own_in = in < 0;
    if (own_in && (in = open("/dev/null", O_RDONLY | O_CLOEXEC)) < 0) {
        why = std::strerror(errno);
        return -1;
    }
    // The child reports a failed exec through this pipe, which a successful
    // one closes.
    int rep[2];
    if (pipe2(rep, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        if (own_in)
            close(in);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        become_child(parent);
        dup2(in, 0);
        dup2(static_cast<int>(job.out), 1);
        dup2(static_cast<int>(job.err), 2);
        if (job.cpu > 0) {
            // The kernel counts whole seconds; a fraction past the limit is
            // caught from the time used.
            rlim_t s = static_cast<rlim_t>(std::ceil(job.cpu));
            rlimit r{s, s + 1};
            setrlimit(RLIMIT_CPU, &r);
        }
        if (job.mem > 0) {
            rlimit r{static_cast<rlim_t>(job.mem), static_cast<rlim_t>(job.mem)};
            setrlimit(RLIMIT_AS, &r);
        }
        signal(SIGPIPE, SIG_DFL);
        signal(SIGXFSZ, SIG_DFL);
        sigprocmask(SIG_SETMASK, &old_mask, nullptr);
        execv(argv[0], argv.data());
        int e = errno;
        ssize_t ignored = write(rep[1], &e, sizeof e);
        (void)ignored;
        _exit(127);
    }
    int fork_errno = errno;
    close(rep[1]);
    if (own_in)
        close(in);
    if (pid < 0) {
        close(rep[0]);
        why = std::strerror(fork_errno);
        return -1;
    }
    setpgid(pid, pid);
    int e = 0;
    ssize_t got;
    while ((got = read(rep[0], &e, sizeof e)) < 0 && errno == EINTR) {
    }
    close(rep[0]);
    if (got == sizeof e) {
        waitpid(pid, nullptr, 0);
        why = std::strerror(e);
        return -1;
    }
    Child c{pid, true, false, job.cpu, job.mem, {}, job.wall > 0, -1};
    if (c.timed)
        c.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(job.wall));
    return add(c);
}

int proc_call(const std::function<std::string()>& fn, std::string& why)
{
    // The task's result waits in the pipe, which holds far more than a
    // task returns, until the parent reads it after the task has ended.
    int rep[2];
    if (pipe2(rep, O_CLOEXEC) != 0) {
        why = std::strerror(errno);
        return -1;
    }
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        become_child(parent);
        close(rep[0]);
        std::string r = fn();
        for (size_t done = 0; done < r.size();) {
            ssize_t n = write(rep[1], r.data() + done, r.size() - done);
            if (n <= 0)
                _exit(1);
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    int fork_errno = errno;
    close(rep[1]);
    if (pid < 0) {
        close(rep[0]);
        why = std::strerror(fork_errno);
        return -1;
    }
    setpgid(pid, pid);
    fcntl(rep[0], F_SETFL, O_NONBLOCK);
    return add({pid, true, false, 0, 0, {}, false, rep[0]});
}

std::string proc_result() { return last_result; }

static bool reaped(Child& c, Exit& e)
{
    int st;
    rusage ru;
    if (wait4(c.pid, &st, WNOHANG, &ru) != c.pid)
        return false;
    c.live = false;
    last_result.clear();
    if (c.result >= 0) {
        char buf[4096];
        for (ssize_t n; (n = read(c.result, buf, sizeof buf)) > 0;)
            last_result.append(buf, static_cast<size_t>(n));
        close(c.result);
    }
    e.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    e.peak = static_cast<int64_t>(ru.ru_maxrss) * 1024;
    bool ok = WIFEXITED(st) && WEXITSTATUS(st) == 0;
    e.end = WIFEXITED(st) ? End::exited : End::signal;
    e.code = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st);
    // A process that fails under a memory limit most often does so because
    // an allocation was refused; it is taken for the limit's when it held
    // at least half of it.
    if (c.walled)
        e.end = End::wall;
    else if (c.cpu > 0 && (e.cpu > c.cpu || (e.end == End::signal && e.code == SIGXCPU)))
        e.end = End::cpu;
    else if (c.mem > 0 && !ok && 2 * e.peak >= c.mem)
        e.end = End::mem;
    return true;
}

static bool take_stop(const timespec* wait)
{
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    int s = sigtimedwait(wait ? &stops : &waited, nullptr, wait);
    if (s == SIGINT || s == SIGTERM || s == SIGHUP) {
        if (!stop_status)
            stop_status = status_of(s);
        return true;
    }
    return false;
}

int proc_stopped()
{
    timespec zero{0, 0};
    while (take_stop(&zero)) {
    }
    return stop_status;
}

int proc_wait(int ms, Exit& e)
{
    auto until = Clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        for (size_t i = 0; i < kids.size(); ++i)
            if (kids[i].live && reaped(kids[i], e))
                return static_cast<int>(i);
        if (proc_stopped())
            return -1;
        auto now = Clock::now();
        bool bounded = ms >= 0;
        auto next = until;
        for (auto& c : kids) {
            if (!c.live || !c.timed || c.walled)
                continue;
            if (now >= c.deadline) {
                c.walled = true;
                kill(-c.pid, SIGKILL);
                kill(c.pid, SIGKILL);
                continue;
            }
            if (!bounded || c.deadline < next)
                next = c.deadline;
            bounded = true;
        }
        if (ms >= 0 && now >= until)
            return -1;
        timespec ts{}, *wait = nullptr;
        if (bounded) {
            auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(next - now).count();
            ns = ns < 0 ? 0 : ns;
            ts.tv_sec = static_cast<time_t>(ns / 1000000000);
            ts.tv_nsec = static_cast<long>(ns % 1000000000);
            wait = &ts;
        }
        siginfo_t info;
        int s = sigtimedwait(&waited, &info, wait);
        if ((s == SIGINT || s == SIGTERM || s == SIGHUP) && !stop_status)
            stop_status = status_of(s);
    }
}

void proc_kill(int child)
{
    Child& c = kids[static_cast<size_t>(child)];
    if (!c.live)
        return;
    kill(-c.pid, SIGKILL);
    kill(c.pid, SIGKILL);
}

int proc_cpus()
{
#ifdef CPU_COUNT
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
#endif
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? static_cast<int>(n) : 1;
}

int proc_max() { return 4096; }

std::string signal_text(int code)
{
    static const struct {
        int sig;
        const char* name;
    } names[] = {{SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},   {SIGQUIT, "SIGQUIT"}, {SIGILL, "SIGILL"},
                 {SIGABRT, "SIGABRT"}, {SIGFPE, "SIGFPE"},   {SIGKILL, "SIGKILL"}, {SIGSEGV, "SIGSEGV"},
                 {SIGPIPE, "SIGPIPE"}, {SIGALRM, "SIGALRM"}, {SIGTERM, "SIGTERM"}, {SIGBUS, "SIGBUS"},
                 {SIGXCPU, "SIGXCPU"}, {SIGXFSZ, "SIGXFSZ"}, {SIGUSR1, "SIGUSR1"}, {SIGUSR2, "SIGUSR2"}};
    std::string t = "signal " + std::to_string(code);
    for (auto& n : names)
        if (n.sig == code)
            t += std::string(" (") + n.name + ")";
    return t;
}
