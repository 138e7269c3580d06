// A library to preload into a program under test: its write(2) on standard
// output fails once with EINTR, at the first call, and then takes at most
// three bytes a call, as a slow pipe or a signal may make it do. When
// SLOW_WRITE_LOG names a file, the number of calls on standard output goes
// there at exit, so a test can tell that the library was in effect.
#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

static long calls;

extern "C" ssize_t write(int fd, const void* buf, size_t len)
{
    using Write = ssize_t (*)(int, const void*, size_t);
    static Write next = reinterpret_cast<Write>(dlsym(RTLD_NEXT, "write"));
    if (fd != 1)
        return next(fd, buf, len);
    if (calls++ == 0) {
        errno = EINTR;
        return -1;
    }
    return next(fd, buf, len < 3 ? len : 3);
}

__attribute__((destructor)) static void report()
{
    const char* log = std::getenv("SLOW_WRITE_LOG");
    if (!log)
        return;
    if (std::FILE* f = std::fopen(log, "w")) {
        std::fprintf(f, "%ld\n", calls);
        std::fclose(f);
    }
}
