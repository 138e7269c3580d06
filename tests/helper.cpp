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
//   burn       burns the seconds of CPU time its first word gives (none
//              without one), copies standard input to standard output, and
//              appends "SECONDS HEADER START END" to runs.log in the working
//              directory: the first line of its input, and when it started
//              and ended in nanoseconds of the steady clock, which every
//              process shares
// On Windows the words come from the wide command line, as UTF-8.
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>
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

int main(int argc, char** argv)
{
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    if (mode == "burn") {
        auto start = std::chrono::steady_clock::now();
        std::vector<std::string> w = words(argc, argv);
        double cpu = w.empty() ? 0 : std::atof(w[0].c_str());
        while (static_cast<double>(std::clock()) / CLOCKS_PER_SEC < cpu) {
        }
        std::string input, header;
        char buf[1 << 16];
        for (size_t n; (n = std::fread(buf, 1, sizeof buf, stdin)) > 0;)
            input.append(buf, n);
        header = input.substr(0, input.find_first_of("\r\n"));
        if (std::fwrite(input.data(), 1, input.size(), stdout) != input.size() || std::fflush(stdout) != 0)
            return 1;
        auto ns = [](std::chrono::steady_clock::time_point t) {
            return static_cast<long long>(
                std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
        };
        std::FILE* log = std::fopen("runs.log", "ab");
        if (!log)
            return 1;
        std::fprintf(log, "%s %s %lld %lld\n", w.empty() ? "0" : w[0].c_str(), header.c_str(), ns(start),
                     ns(std::chrono::steady_clock::now()));
        return std::fclose(log) != 0;
    }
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
    std::fprintf(stderr, "helper: no helper %s\n", mode.c_str());
    return 2;
}
