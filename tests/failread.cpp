// Preloaded into a program to make its reads of standard input fail after
// the first: that one reads as usual, every later one fails with EIO.
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

extern "C" ssize_t read(int fd, void* buf, size_t n)
{
    static bool done = false;
    if (fd == 0 && done) {
        errno = EIO;
        return -1;
    }
    done = done || fd == 0;
    return syscall(SYS_read, fd, buf, n);
}
