// The filesystem on POSIX systems.
#include "fs.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const EXE = "";

static int err_no;

static bool fail()
{
    err_no = errno;
    return false;
}

std::string sys_error() { return std::strerror(err_no); }

Handle file_create(const std::string& path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        fail();
    return fd;
}

Handle file_open(const std::string& path, bool sync)
{
    int fd = open(path.c_str(), (sync ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        fail();
    return fd;
}

Handle file_scratch()
{
    int fd = -1;
#ifdef MFD_CLOEXEC
    if ((fd = memfd_create("testset", MFD_CLOEXEC)) >= 0)
        return fd;
#endif
    std::string t = temp_root() + "/testset-messages-XXXXXX";
    fd = mkostemp(t.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(), -1;
    unlink(t.c_str());
    return fd;
}

Handle file_null()
{
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        fail();
    return fd;
}

long long file_read(Handle h, char* p, size_t n)
{
    for (;;) {
        ssize_t got = read(static_cast<int>(h), p, n);
        if (got >= 0)
            return got;
        if (errno != EINTR)
            return fail(), -1;
    }
}

bool file_write(Handle h, const char* p, size_t n)
{
    while (n > 0) {
        ssize_t put = write(static_cast<int>(h), p, n);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return fail();
        p += put;
        n -= static_cast<size_t>(put);
    }
    return true;
}

bool file_rewind(Handle h) { return lseek(static_cast<int>(h), 0, SEEK_SET) == 0 || fail(); }

bool file_sync(Handle h) { return fsync(static_cast<int>(h)) == 0 || fail(); }
// Linux can be asked to start writing a file out without waiting for it.
bool file_writeback(Handle h)
{
#ifdef SYNC_FILE_RANGE_WRITE
    if (sync_file_range(static_cast<int>(h), 0, 0, SYNC_FILE_RANGE_WRITE) != 0)
        return fail();
#else
    (void)h;
#endif
    return true;
}

void file_close(Handle h)
{
    if (h >= 0)
        close(static_cast<int>(h));
}

Kind path_kind(const std::string& path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return fail(), Kind::none;
    return S_ISREG(st.st_mode) ? Kind::file : S_ISDIR(st.st_mode) ? Kind::dir : Kind::other;
}

bool is_program(const std::string& path)
{
    return path_kind(path) == Kind::file && access(path.c_str(), X_OK) == 0;
}

bool dir_make(const std::string& path) { return mkdir(path.c_str(), 0777) == 0 || fail(); }

bool dir_list(const std::string& path, std::vector<std::string>& names)
{
    DIR* d = opendir(path.c_str());
    if (!d)
        return fail();
    errno = 0;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..")
            names.push_back(n);
    }
    bool ok = errno == 0 || fail();
    closedir(d);
    return ok;
}

bool dir_sync(const std::string& path)
{
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return fail();
    bool ok = fsync(fd) == 0 || fail();
    close(fd);
    return ok;
}

std::string dir_unique(const std::string& prefix)
{
    std::string t = prefix + "XXXXXX";
    if (!mkdtemp(t.data()))
        return fail(), "";
    // mkdtemp makes it private; the set gets what mkdir(2) would give it.
    mode_t mask = umask(0);
    umask(mask);
    chmod(t.c_str(), 0777 & ~mask);
    return t;
}

// rename(2) replaces an empty directory in one step.
bool dir_rename(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0 || fail();
}

bool file_replace(const std::string& from, const std::string& to)
{
    return rename(from.c_str(), to.c_str()) == 0 || fail();
}

bool file_remove(const std::string& path) { return unlink(path.c_str()) == 0 || fail(); }

bool dir_remove(const std::string& path) { return rmdir(path.c_str()) == 0 || fail(); }

std::string self_path()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    if (n > 0 && static_cast<size_t>(n) < sizeof buf)
        return std::string(buf, static_cast<size_t>(n));
    return "";
}

std::string temp_root()
{
    const char* t = std::getenv("TMPDIR");
    return t && *t ? t : "/tmp";
}

bool err_is_terminal() { return isatty(2) == 1; }

std::vector<std::string> args_utf8(int argc, char** argv) { return {argv, argv + argc}; }

std::string path_dir(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    if (slash == std::string::npos)
        return ".";
    while (slash > 0 && path[slash - 1] == '/')
        --slash;
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string path_base(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && path[end - 1] == '/')
        --end;
    size_t slash = path.rfind('/', end - 1);
    size_t start = slash == std::string::npos ? 0 : slash + 1;
    return path.substr(start, end - start);
}

bool is_path(const std::string& word) { return word.find('/') != std::string::npos; }

std::string path_from(const std::string& dir, const std::string& p) { return p[0] == '/' ? p : dir + "/" + p; }

std::string program_file(const std::string& path) { return path; }
