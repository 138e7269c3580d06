#include "path.h"

static bool is_sep(char c, bool win) { return c == '/' || (win && c == '\\'); }

bool is_path(const std::string& word, bool win)
{
    for (char c : word)
        if (is_sep(c, win))
            return true;
    return false;
}

// "C:" and "C:\x" are absolute on Windows: a path that names its drive is
// never taken from another folder.
bool is_absolute(const std::string& p, bool win)
{
    return (!p.empty() && is_sep(p[0], win)) || (win && p.size() > 1 && p[1] == ':');
}

std::string path_from(const std::string& dir, const std::string& p, bool win)
{
    return is_absolute(p, win) || dir.empty() ? p : dir + "/" + p;
}

// Where the last part of a path starts and ends: trailing separators are
// not part of it, and on Windows a drive's colon ends the part before it.
static void last_part(const std::string& path, bool win, size_t& start, size_t& end)
{
    end = path.size();
    while (end > 1 && is_sep(path[end - 1], win))
        --end;
    start = end;
    while (start > 0 && !is_sep(path[start - 1], win) && !(win && path[start - 1] == ':'))
        --start;
}

// The part before the last separator; a root, "/" or "C:\", keeps its
// separator.
std::string path_dir(const std::string& path, bool win)
{
    size_t i, end;
    last_part(path, win, i, end);
    if (i == 0)
        return ".";
    if (win && path[i - 1] == ':')
        return path.substr(0, i);
    size_t j = i - 1;
    while (j > 0 && is_sep(path[j - 1], win))
        --j;
    bool drive = win && j == 2 && path[1] == ':';
    return j == 0 || drive ? path.substr(0, j + 1) : path.substr(0, j);
}

std::string path_base(const std::string& path, bool win)
{
    size_t i, end;
    last_part(path, win, i, end);
    return path.substr(i, end - i);
}

std::string program_file(const std::string& path, bool win)
{
    if (!win)
        return path;
    size_t n = path.size();
    bool exe = n > 4 && path[n - 4] == '.' && (path[n - 3] | 0x20) == 'e' && (path[n - 2] | 0x20) == 'x' &&
               (path[n - 1] | 0x20) == 'e';
    return exe ? path : path + ".exe";
}
