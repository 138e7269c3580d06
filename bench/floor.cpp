// floor FILE: writes the finished stream in FILE to standard output with one
// write(2) per line, the least any program that flushes every line can do.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fputs("usage: floor FILE\n", stderr);
        return 1;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::vector<char> s;
    char b[1 << 16];
    for (ssize_t k; (k = read(fd, b, sizeof b)) > 0;)
        s.insert(s.end(), b, b + k);
    close(fd);
    for (size_t p = 0; p < s.size();) {
        const void* nl = std::memchr(s.data() + p, '\n', s.size() - p);
        size_t e = nl ? static_cast<size_t>(static_cast<const char*>(nl) - s.data()) + 1 : s.size();
        if (write(1, s.data() + p, e - p) != static_cast<ssize_t>(e - p)) {
            std::perror("floor: write");
            return 1;
        }
        p = e;
    }
    return 0;
}
