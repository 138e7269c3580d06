// The helper programs of testset's tests, one per HELPER, each built as
// helper_HELPER:
//   copy       copies standard input to standard output: a solution whose
//              answer is its test
//   spin       runs on the processor without end
//   sleep      sleeps for a thousand seconds
//   alloc      allocates and touches memory a mebibyte at a time, and
//              aborts when it is refused (at 4 GiB it stops, with status 0)
//   exit3      reads its input and exits with status 3
//   killself   kills itself with SIGKILL (SIGABRT's abort() on Windows)
//   print_args writes each argument as "[WORD]" on a line of its own
//   echo_args  appends those lines to args.txt in the working directory,
//              then writes a valid stream of one FIND: a generator of the
//              setter's that shows the words it was given
// And on POSIX systems only, for the tests of containment:
//   no_namespaces PROG [ARGS]  runs PROG in a user namespace of its own in
//              which no further user or PID namespace can be made (its
//              limits set to 0), mapping its user and group to themselves;
//              status 125 when that cannot be set up
//   spin_for S spins until it has used S seconds of CPU time, then exits 0
//   hold MB S  allocates and touches MB mebibytes, holds them S seconds of
//              wall time, then exits 0
//   spin_noxcpu  ignores SIGXCPU and runs on the processor without end
//   big_map MB maps a gibibyte of address space, touches MB mebibytes of
//              it, then copies standard input to standard output
// On Windows the words come from the wide command line, as UTF-8.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
#ifndef _WIN32
#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#endif
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>
#endif

static const std::string mode = HELPER;

static std::vector<std::string> words(int argc, char** argv)
{
    std::vector<std::string> v(argv + 1, argv + argc);
#ifdef _WIN32
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    v.clear();
    for (int i = 1; i < n; ++i) {
        int k = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(k), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), k, nullptr, nullptr);
        s.pop_back();
        v.push_back(s);
    }
#endif
    return v;
}

#ifndef _WIN32
static bool put_file(const char* path, const std::string& text)
{
    int fd = open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

static double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

static void touch(char* p, size_t n)
{
    for (size_t i = 0; i < n; i += 4096)
        static_cast<volatile char*>(p)[i] = 1;
}

// The modes of the containment tests; -1 when `mode` is none of them.
static int posix_modes(int argc, char** argv)
{
    if (mode == "no_namespaces") {
        if (argc < 2)
            return 125;
        std::string uid = std::to_string(geteuid()), gid = std::to_string(getegid());
        if (unshare(CLONE_NEWUSER) != 0 || !put_file("/proc/self/setgroups", "deny") ||
            !put_file("/proc/self/uid_map", uid + " " + uid + " 1\n") ||
            !put_file("/proc/self/gid_map", gid + " " + gid + " 1\n") ||
            !put_file("/proc/sys/user/max_user_namespaces", "0") ||
            !put_file("/proc/sys/user/max_pid_namespaces", "0")) {
            std::perror("helper: no_namespaces");
            return 125;
        }
        execv(argv[1], argv + 1);
        std::perror(argv[1]);
        return 125;
    }
    if (mode == "spin_for") {
        double s = argc > 1 ? std::atof(argv[1]) : 0;
        volatile unsigned long long i = 0;
        while (cpu_seconds() < s)
            for (int k = 0; k < 100000; ++k) {
                unsigned long long next = i + 1;
                i = next;
            }
        return 0;
    }
    if (mode == "hold") {
        size_t n = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0) << 20;
        char* p = static_cast<char*>(std::malloc(n ? n : 1));
        if (!p)
            return 1;
        touch(p, n);
        std::this_thread::sleep_for(std::chrono::duration<double>(argc > 2 ? std::atof(argv[2]) : 0));
        std::free(p);
        return 0;
    }
    if (mode == "spin_noxcpu") {
        signal(SIGXCPU, SIG_IGN);
        volatile unsigned long long i = 0;
        for (;;) {
            unsigned long long next = i + 1;
            i = next;
        }
    }
    if (mode == "big_map") {
        constexpr size_t GIB = size_t{1} << 30;
        size_t n = (argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 0) << 20;
        void* m = mmap(nullptr, GIB, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED || n > GIB) {
            std::perror("helper: big_map");
            return 1;
        }
        touch(static_cast<char*>(m), n);
        char buf[1 << 16];
        for (size_t k; (k = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            if (std::fwrite(buf, 1, k, stdout) != k)
                return 1;
        return std::fflush(stdout) != 0;
    }
    return -1;
}
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (mode == "copy" || mode == "exit3") {
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            if (mode == "copy" && std::fwrite(buf, 1, n, stdout) != n)
                return 1;
        return mode == "copy" ? std::fflush(stdout) != 0 : 3;
    }
    if (mode == "spin") {
        volatile unsigned long long i = 0;
        for (;;) {
            unsigned long long next = i + 1;
            i = next;
        }
    }
    if (mode == "sleep") {
        std::this_thread::sleep_for(std::chrono::seconds(1000));
        return 0;
    }
    if (mode == "alloc") {
        constexpr size_t MIB = size_t{1} << 20;
        for (int i = 0; i < 4096; ++i) {
            char* p = static_cast<char*>(std::malloc(MIB));
            if (!p)
                std::abort();
            std::memset(p, 1, MIB);
        }
        return 0;
    }
    if (mode == "killself") {
#ifdef SIGKILL
        std::raise(SIGKILL);
#endif
        std::abort();
    }
    if (mode == "print_args" || mode == "echo_args") {
        std::FILE* f = mode == "print_args" ? stdout : std::fopen("args.txt", "ab");
        if (!f)
            return 1;
        for (auto& w : words(argc, argv))
            std::fprintf(f, "[%s]\n", w.c_str());
        if (mode == "echo_args" && (std::fclose(f) != 0 || std::fputs("1\nFIND\n", stdout) < 0))
            return 1;
        return std::fflush(stdout) != 0;
    }
#ifndef _WIN32
    if (int r = posix_modes(argc, argv); r >= 0)
        return r;
#endif
    std::fprintf(stderr, "helper: no helper %s\n", mode.c_str());
    return 2;
}
