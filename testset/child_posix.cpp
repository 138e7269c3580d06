#include "child_posix.h"
#include "tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>

static void put(int fd, const void* p, size_t n)
{
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR)
            continue;
        if (k <= 0)
            return;
        p = static_cast<const char*>(p) + k;
        n -= static_cast<size_t>(k);
    }
}

static void on_signal(int) {}

// The program itself, in its own process: its streams, its limit and its
// folder, then execve; a failure goes back through `fail` as errno.
[[noreturn]] static void exec_program(const Launch& l, int fail)
{
    // The limit is one past the most the output may hold, so that a run
    // past it shows; a lower limit that testset itself runs under stays.
    rlimit r;
    if (l.fsize && getrlimit(RLIMIT_FSIZE, &r) == 0 && (r.rlim_max == RLIM_INFINITY || r.rlim_max > l.fsize)) {
        r.rlim_cur = r.rlim_max = l.fsize;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    if (l.dir && chdir(l.dir) != 0) {
        int e = errno;
        put(fail, &e, sizeof e);
        _exit(127);
    }
    struct sigaction dfl{};
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGPIPE, SIGXFSZ, SIGUSR1, SIGCHLD})
        sigaction(s, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execv(l.argv[0], l.argv);
    int e = errno;
    put(fail, &e, sizeof e);
    _exit(127);
}

// Sends SIGKILL to every process below this one, until none is left, and
// reaps them; the program's wait status goes to *status when it ends here.
static void end_all(bool ns, pid_t program, int* status, bool* program_done)
{
    static pid_t found[TREE_MOST];
    for (;;) {
        if (ns) {
            kill(-1, SIGKILL);
        } else {
            size_t n = walk_tree(getpid(), found, TREE_MOST);
            for (size_t i = 0; i < n; ++i)
                kill(found[i], SIGKILL);
        }
        int st;
        pid_t r = waitpid(-1, &st, 0);
        if (r < 0 && errno == ECHILD)
            return;
        if (r == program && !*program_done)
            *status = st, *program_done = true;
    }
}

// The init: runs the program, waits for it or for testset's word to stop
// (SIGUSR1), ends everything the run holds and reports.
[[noreturn]] static void init_main(const Launch& l)
{
    if (!l.ns)
        prctl(PR_SET_CHILD_SUBREAPER, 1);
    struct sigaction act{};
    act.sa_handler = on_signal;
    sigaction(SIGUSR1, &act, nullptr);
    sigaction(SIGCHLD, &act, nullptr);
    sigset_t waits;
    sigemptyset(&waits);
    sigaddset(&waits, SIGUSR1);
    sigaddset(&waits, SIGCHLD);
    sigprocmask(SIG_BLOCK, &waits, nullptr);

    int fail[2];
    Report rep{0, 0, 0};
    bool done = false;
    pid_t program = -1;
    if (pipe2(fail, O_CLOEXEC) != 0) {
        rep.exec_errno = errno;
    } else if ((program = _Fork()) == 0) {
        close(fail[0]);
        close(l.report);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        exec_program(l, fail[1]);
    } else {
        close(fail[1]);
        int e = 0;
        ssize_t got;
        while ((got = read(fail[0], &e, sizeof e)) < 0 && errno == EINTR) {
        }
        close(fail[0]);
        if (program < 0)
            rep.exec_errno = errno;
        else if (got == sizeof e)
            rep.exec_errno = e;
        else
            put(l.report, "E", 1);
    }
    while (program > 0 && !done) {
        siginfo_t si;
        int s = sigwaitinfo(&waits, &si);
        if (s == SIGUSR1)
            break;
        int st;
        for (pid_t r; (r = waitpid(-1, &st, WNOHANG)) > 0;)
            if (r == program)
                rep.status = st, done = true;
    }
    end_all(l.ns, program, &rep.status, &done);
    if (!done)
        rep.status = SIGKILL; // stopped before it ended: as if killed
    rusage ru;
    getrusage(RUSAGE_CHILDREN, &ru);
    rep.cpu_us = (ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000LL + ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    put(l.report, "R", 1);
    put(l.report, &rep, sizeof rep);
    _exit(0);
}

// The first code of the new process: it waits for testset's byte, which
// comes once its namespace is set up, and is not sent at all when testset
// died first; it leaves testset's session, so that a stop at the terminal
// reaches testset alone, and drops any stop signal that came before.
//
// A program that runs alone shares testset's memory until it calls execve,
// as vfork(2) would have it, so that starting it copies none of testset's
// memory; testset's thread waits meanwhile, and whether testset still lives
// is plain from getppid.
int child_main(void* arg)
{
    const Launch& l = *static_cast<const Launch*>(arg);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (l.contained) {
        char go = 0;
        ssize_t got;
        while ((got = read(l.go, &go, 1)) < 0 && errno == EINTR) {
        }
        if (got != 1)
            _exit(127);
    } else if (getppid() != l.parent) {
        _exit(127);
    }
    setsid();
    struct sigaction ign{}, dfl{};
    ign.sa_handler = SIG_IGN;
    dfl.sa_handler = SIG_DFL;
    for (int s : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(s, &ign, nullptr);
        sigaction(s, &dfl, nullptr);
    }
    dup2(l.in, 0);
    dup2(l.out, 1);
    dup2(l.err, 2);
    if (l.report != 3) {
        dup2(l.report, 3);
        fcntl(3, F_SETFD, 0);
    }
    close_range(4, ~0U, 0);
    Launch here = l;
    here.report = 3;
    if (!l.contained) {
        fcntl(3, F_SETFD, FD_CLOEXEC);
        exec_program(here, 3);
    }
    init_main(here);
}
