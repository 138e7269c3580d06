// Runs on POSIX systems. Each starts in a new process that shares
// testset's memory until its execve(2) (child_posix.cpp). A contained run
// starts with testset-init (init_posix.cpp), a small program of testset's
// own that runs the program and waits for it, then kills whatever the
// program left and reports how it ended. Where the kernel allows, the init
// is the first process of a new PID namespace, so that no process of the
// run can leave it; elsewhere the init is a child subreaper, which adopts
// whatever the program detaches. Either way the init ends the whole run
// when testset is gone, even killed. testset reads the run's processes
// from /proc to measure and bound it as a whole.
#include "proc.h"
#include "child_posix.h"
#include "init_posix.h"
#include "path.h"
#include "tree.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <cstring>
#include <mutex>

using Clock = std::chrono::steady_clock;

// How contained runs are held; found at the first one.
enum class Mode { unknown, pid_ns, user_ns, subreaper };
static Mode mode = Mode::unknown;

struct Proc {
    std::mutex m;
    pid_t pid;        // the run's init, or the program when not contained
    bool contained;
    bool ended = false; // it has ended; its pid stays its own until reaped
    int report;       // what the init, or the failed exec, reports
    bool execd = false; // the init said that the program is running
    Limits lim;
    Handle out;
    Clock::time_point start;
    End stopped_for = End::exited; // the limit it was stopped for, if any
    Clock::time_point kill_sent{};
    double cpu = 0;
    int64_t peak = 0;
};

static sigset_t stops;
// testset's life pipe: every init holds the read end, testset alone the
// write end, which closes only when testset ends.
static int life[2] = {-1, -1};
static std::string init_path;

void proc_init()
{
    // A child's standard streams are put on descriptors 0 to 2, which must
    // therefore not be taken by the files testset opens.
    for (int fd = 0; fd < 3; ++fd)
        if (fcntl(fd, F_GETFD) < 0)
            open("/dev/null", O_RDWR);
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);
    // A closed standard error, or a file-size limit, then fails the write
    // that meets it, and testset cleans up, rather than dying.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
    // An init that dies leaves its processes to testset, which ends them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    if (pipe2(life, O_CLOEXEC) != 0)
        life[0] = life[1] = -1;
    init_path = path_dir(self_path()) + "/testset-init";
}

bool proc_ready(std::string& why)
{
    if (access(init_path.c_str(), X_OK) == 0 && life[0] >= 0)
        return true;
    why = "no testset-init beside " + self_path();
    return false;
}

int proc_stop_wait()
{
    for (;;) {
        int s = 0;
        if (sigwait(&stops, &s) == 0)
            return 128 + s;
    }
}

// The new process's stack, which only the one thread that starts runs ever
// lends, and which that thread does not use while the new process does.
alignas(64) static char clone_stack[1 << 16];

static pid_t launch(Launch& l, int flags)
{
    return clone(child_main, clone_stack + sizeof clone_stack, flags | CLONE_VM | CLONE_VFORK | SIGCHLD, &l);
}

Proc* proc_start(const Command& s, std::string& why)
{
    // A contained run's words: testset-init's, then the program's.
    std::vector<std::string> words;
    if (s.contain)
        words = {init_path, std::to_string(s.lim.size > 0 ? s.lim.size + 1 : 0), s.dir};
    words.insert(words.end(), s.argv.begin(), s.argv.end());
    std::vector<char*> argv;
    for (auto& w : words)
        argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    int in = static_cast<int>(s.in), out = static_cast<int>(s.out), err = static_cast<int>(s.err);
    int own[3] = {-1, -1, -1};
    if (in < 0)
        in = own[0] = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0)
        out = own[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (err < 0)
        err = own[2] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    int rep[2] = {-1, -1};
    bool piped = pipe2(rep, O_CLOEXEC) == 0;
    auto close_own = [&] {
        for (int fd : own)
            if (fd >= 0)
                close(fd);
    };
    if (in < 0 || out < 0 || err < 0 || !piped || (s.contain && !proc_ready(why))) {
        if (why.empty())
            why = std::strerror(errno);
        close_own();
        if (rep[0] >= 0)
            close(rep[0]), close(rep[1]);
        return nullptr;
    }
    Launch l{argv.data(), s.dir.empty() ? nullptr : s.dir.c_str(), in, out, err, rep[1], life[0],
             static_cast<rlim_t>(s.lim.size > 0 ? s.lim.size + 1 : 0), s.contain, false, getuid(), getgid(),
             getpid()};
    pid_t pid = -1;
    if (!s.contain) {
        pid = launch(l, 0);
    } else {
        // The first contained run finds what this system allows; the rest
        // use it.
        static const Mode order[] = {Mode::pid_ns, Mode::user_ns, Mode::subreaper};
        for (Mode m : order) {
            if ((mode != Mode::unknown && mode != m) || (m == Mode::pid_ns && geteuid() != 0))
                continue;
            l.map_user = m == Mode::user_ns;
            pid = launch(l, m == Mode::pid_ns ? CLONE_NEWPID : m == Mode::user_ns ? CLONE_NEWUSER | CLONE_NEWPID : 0);
            if (pid > 0) {
                mode = m;
                break;
            }
        }
    }
    int e = errno;
    close_own();
    close(rep[1]);
    if (pid < 0) {
        close(rep[0]);
        why = std::strerror(e);
        return nullptr;
    }
    fcntl(rep[0], F_SETFL, O_NONBLOCK);
    Proc* p = new Proc;
    p->pid = pid;
    p->contained = s.contain;
    p->report = rep[0];
    p->lim = s.lim;
    p->out = s.out;
    p->start = Clock::now();
    return p;
}

static double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Asks the run to end: its init ends everything in it; a program that
// runs alone is killed.
static void stop(Proc* p)
{
    if (p->kill_sent != Clock::time_point{})
        return;
    p->kill_sent = Clock::now();
    kill(p->pid, p->contained ? SIGUSR1 : SIGKILL);
}

void proc_poll(Proc* p)
{
    std::lock_guard<std::mutex> g(p->m);
    if (p->ended)
        return;
    // An init that has not ended 2 s after it was asked to is killed; in a
    // namespace that still ends the run.
    if (p->kill_sent != Clock::time_point{}) {
        if (since(p->kill_sent) > 2)
            kill(p->pid, SIGKILL);
        return;
    }
    if (p->lim.wall > 0 && since(p->start) > p->lim.wall) {
        p->stopped_for = End::wall;
        return stop(p);
    }
    // A program that ignores the failed writes past its file-size limit
    // would run on; its output shows it is done.
    if (p->lim.size > 0 && p->out >= 0 && file_size(p->out) > p->lim.size) {
        p->stopped_for = End::size;
        return stop(p);
    }
    if (!(p->lim.cpu > 0 || p->lim.mem > 0) || !p->contained)
        return;
    if (!p->execd) {
        char c;
        p->execd = read(p->report, &c, 1) == 1 && c == 'E';
    }
    Usage u = measure_tree(p->pid);
    if (u.cpu > p->cpu)
        p->cpu = u.cpu;
    // Until the program runs, the processes of the run are copies of
    // testset, whose memory is not the run's.
    if (p->execd && u.mem > p->peak)
        p->peak = u.mem;
    if (p->lim.cpu > 0 && p->cpu > p->lim.cpu)
        p->stopped_for = End::cpu, stop(p);
    else if (p->lim.mem > 0 && p->peak > p->lim.mem)
        p->stopped_for = End::mem, stop(p);
}

void proc_kill(Proc* p)
{
    std::lock_guard<std::mutex> g(p->m);
    if (!p->ended)
        stop(p);
}

Ended proc_wait(Proc* p)
{
    siginfo_t si;
    while (waitid(P_PID, static_cast<id_t>(p->pid), &si, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    Ended e;
    {
        std::lock_guard<std::mutex> g(p->m);
        p->ended = true;
    }
    e.wall = since(p->start);
    char buf[64];
    ssize_t n = 0;
    for (ssize_t k; n < static_cast<ssize_t>(sizeof buf) && (k = read(p->report, buf + n, sizeof buf - n)) > 0;)
        n += k;
    close(p->report);
    int st = 0;
    rusage ru{};
    while (wait4(p->pid, &st, 0, &ru) < 0 && errno == EINTR) {
    }
    e.cpu = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
            static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    int exec_errno = 0;
    const char* init_failed = static_cast<const char*>(std::memchr(buf, 'X', n > 0 ? 1 : 0));
    const char* r = static_cast<const char*>(std::memchr(buf, 'R', static_cast<size_t>(n > 0 ? n : 0)));
    Report rep{0, SIGKILL, 0, 0};
    if (!p->contained) {
        if (n == sizeof(int))
            std::memcpy(&exec_errno, buf, sizeof exec_errno);
    } else if (init_failed && n == 1 + static_cast<ssize_t>(sizeof(int))) {
        std::memcpy(&exec_errno, buf + 1, sizeof exec_errno);
        e.end = End::not_run;
        e.why = "testset-init: " + std::string(std::strerror(exec_errno));
        return e;
    } else {
        if (r && buf + n - (r + 1) == static_cast<ssize_t>(sizeof rep))
            std::memcpy(&rep, r + 1, sizeof rep);
        exec_errno = rep.exec_errno;
        st = rep.status;
        e.cpu = static_cast<double>(rep.cpu_us) / 1e6;
    }
    if (p->cpu > e.cpu)
        e.cpu = p->cpu;
    e.peak = std::max(p->peak, rep.maxrss_kb * 1024);
    if (exec_errno) {
        e.end = End::not_run;
        e.why = std::strerror(exec_errno);
        return e;
    }
    e.end = WIFEXITED(st) ? End::exited : End::signal;
    e.code = WIFEXITED(st) ? WEXITSTATUS(st) : WTERMSIG(st);
    int64_t size = p->lim.size > 0 && p->out >= 0 ? file_size(p->out) : 0;
    if (p->stopped_for != End::exited)
        e.end = p->stopped_for;
    else if (p->lim.cpu > 0 && e.cpu > p->lim.cpu)
        e.end = End::cpu;
    else if (p->lim.mem > 0 && e.peak > p->lim.mem)
        e.end = End::mem;
    else if (p->lim.size > 0 && size > p->lim.size)
        e.end = End::size;
    return e;
}

void proc_free(Proc* p) { delete p; }

void proc_end_strays()
{
    static pid_t found[TREE_MOST];
    for (;;) {
        size_t n = walk_tree(getpid(), found, TREE_MOST);
        if (n == 0)
            return;
        for (size_t i = 0; i < n; ++i)
            kill(found[i], SIGKILL);
        while (waitpid(-1, nullptr, WNOHANG) > 0) {
        }
    }
}

const char* proc_containment()
{
    return mode == Mode::subreaper ? "a subreaper" : mode == Mode::unknown ? "nothing yet" : "a PID namespace";
}

int proc_cpus()
{
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return CPU_COUNT(&set);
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
