#include "fs.h"

bool file_slurp(const std::string& path, std::string& text, int64_t most, std::string& why)
{
    Kind k;
    Handle h = file_open_regular(path, k);
    if (h < 0) {
        why = k == Kind::none ? sys_error() : k == Kind::dir ? "is a directory" : "not a regular file";
        return false;
    }
    char buf[1 << 16];
    long long n;
    while ((n = file_read(h, buf, sizeof buf)) > 0 && static_cast<int64_t>(text.size()) <= most)
        text.append(buf, static_cast<size_t>(n));
    if (n < 0)
        why = sys_error();
    else if (static_cast<int64_t>(text.size()) > most)
        why = "larger than " + std::to_string(most) + " bytes", n = -1;
    file_close(h);
    return n == 0;
}

bool file_put(const std::string& path, const std::string& text, bool sync, std::string& why)
{
    Handle h = file_create(path);
    bool ok = h >= 0 && file_write(h, text.data(), text.size()) && (sync ? file_sync(h) : file_writeback(h));
    if (!ok)
        why = sys_error();
    file_close(h);
    return ok;
}

void dir_remove_all(const std::string& path)
{
    std::vector<std::string> names;
    dir_list(path, names);
    for (auto& n : names)
        file_remove(path + "/" + n);
    dir_remove(path);
}
