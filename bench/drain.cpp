// drain < FILE: reads standard input to its end with read(2) and discards
// it, the least any program that reads a whole stream can do.
#include <unistd.h>

int main()
{
    static char b[1 << 16];
    for (ssize_t k; (k = read(0, b, sizeof b)) != 0;)
        if (k < 0)
            return 1;
    return 0;
}
