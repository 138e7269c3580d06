// The filesystem on Windows, through the wide-character API, with paths
// converted from and to UTF-8.
#include "fs.h"

#include <windows.h>

#include <io.h>
#include <shellapi.h>

#include <cstdio>

const char* const EXE = ".exe";

static DWORD err_no;

static bool fail()
{
    err_no = GetLastError();
    return false;
}

static std::wstring wide(const std::string& s)
{
    if (s.empty())
        return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    for (auto& c : w)
        if (c == L'/')
            c = L'\\';
    return w;
}

static std::string narrow(const wchar_t* w, int len = -1)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, w, len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w, len, s.data(), n, nullptr, nullptr);
    if (len < 0 && !s.empty())
        s.pop_back(); // the NUL
    return s;
}

std::string sys_error()
{
    wchar_t* msg = nullptr;
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, err_no, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    std::string s = msg ? narrow(msg) : "error " + std::to_string(err_no);
    LocalFree(msg);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s;
}

static Handle opened(HANDLE h)
{
    if (h == INVALID_HANDLE_VALUE)
        return fail(), -1;
    return reinterpret_cast<Handle>(h);
}

static HANDLE handle(Handle h) { return reinterpret_cast<HANDLE>(h); }

Handle file_create(const std::string& path)
{
    return opened(CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                              nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Flushing a file's buffers takes a handle that may write.
Handle file_open(const std::string& path, bool sync)
{
    return opened(CreateFileW(wide(path).c_str(), GENERIC_READ | (sync ? GENERIC_WRITE : 0),
                              FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                              nullptr));
}

Handle file_scratch()
{
    wchar_t dir[MAX_PATH + 1], name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, dir) || !GetTempFileNameW(dir, L"tst", 0, name))
        return fail(), -1;
    return opened(CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

Handle file_null()
{
    return opened(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
}

long long file_read(Handle h, char* p, size_t n)
{
    DWORD got = 0;
    DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
    if (!ReadFile(handle(h), p, want, &got, nullptr))
        return GetLastError() == ERROR_BROKEN_PIPE ? 0 : (fail(), -1);
    return got;
}

bool file_write(Handle h, const char* p, size_t n)
{
    while (n > 0) {
        DWORD put = 0;
        DWORD want = n > 0x40000000 ? 0x40000000 : static_cast<DWORD>(n);
        if (!WriteFile(handle(h), p, want, &put, nullptr) || put == 0)
            return fail();
        p += put;
        n -= put;
    }
    return true;
}

bool file_rewind(Handle h) { return SetFilePointer(handle(h), 0, nullptr, FILE_BEGIN) == 0 || fail(); }

bool file_sync(Handle h) { return FlushFileBuffers(handle(h)) || fail(); }

// The system writes a file out in its own time; file_sync waits for it.
bool file_writeback(Handle) { return true; }

void file_close(Handle h)
{
    if (h != -1)
        CloseHandle(handle(h));
}

Kind path_kind(const std::string& path)
{
    DWORD a = GetFileAttributesW(wide(path).c_str());
    if (a == INVALID_FILE_ATTRIBUTES)
        return fail(), Kind::none;
    return a & FILE_ATTRIBUTE_DIRECTORY ? Kind::dir : Kind::file;
}

bool is_program(const std::string& path)
{
    return path_kind(path) == Kind::file && path.size() > 4 &&
           _stricmp(path.c_str() + path.size() - 4, ".exe") == 0;
}

bool dir_make(const std::string& path) { return CreateDirectoryW(wide(path).c_str(), nullptr) || fail(); }

bool dir_list(const std::string& path, std::vector<std::string>& names)
{
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileW((wide(path) + L"\\*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE)
        return fail();
    do {
        std::string n = narrow(fd.cFileName);
        if (n != "." && n != "..")
            names.push_back(n);
    } while (FindNextFileW(f, &fd));
    bool ok = GetLastError() == ERROR_NO_MORE_FILES || fail();
    FindClose(f);
    return ok;
}

// NTFS keeps a directory's entries with its journal; flushing a handle to
// the directory is the nearest to fsync(2) the system offers, and is not
// needed where it fails.
bool dir_sync(const std::string& path)
{
    HANDLE h = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        FlushFileBuffers(h);
        CloseHandle(h);
    }
    return true;
}

std::string dir_unique(const std::string& prefix)
{
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    unsigned long long x = GetTickCount64() ^ (static_cast<unsigned long long>(GetCurrentProcessId()) << 32);
    for (int tries = 0; tries < 100; ++tries) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        std::string t = prefix;
        for (int i = 0; i < 6; ++i)
            t += digits[(x >> (10 + 5 * i)) % 36];
        if (CreateDirectoryW(wide(t).c_str(), nullptr))
            return t;
        if (GetLastError() != ERROR_ALREADY_EXISTS)
            break;
    }
    fail();
    return "";
}

// A directory cannot be moved onto another, even an empty one, so the empty
// one goes first.
bool dir_rename(const std::string& from, const std::string& to)
{
    if (path_kind(to) == Kind::dir && !RemoveDirectoryW(wide(to).c_str()))
        return fail();
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) || fail();
}

bool file_replace(const std::string& from, const std::string& to)
{
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ||
           fail();
}

bool file_remove(const std::string& path) { return DeleteFileW(wide(path).c_str()) || fail(); }

bool dir_remove(const std::string& path) { return RemoveDirectoryW(wide(path).c_str()) || fail(); }

std::string self_path()
{
    wchar_t buf[32768];
    DWORD n = GetModuleFileNameW(nullptr, buf, 32768);
    return n > 0 && n < 32768 ? narrow(buf, static_cast<int>(n)) : "";
}

std::string temp_root()
{
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    std::string s = n > 0 ? narrow(buf, static_cast<int>(n)) : ".";
    while (s.size() > 3 && (s.back() == '\\' || s.back() == '/'))
        s.pop_back();
    return s;
}

bool err_is_terminal() { return _isatty(_fileno(stderr)) != 0; }

std::vector<std::string> args_utf8(int, char**)
{
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    std::vector<std::string> args;
    for (int i = 0; i < n; ++i)
        args.push_back(narrow(w[i]));
    LocalFree(w);
    return args;
}

static bool is_sep(char c) { return c == '/' || c == '\\'; }

// The part before the last separator; a drive's root keeps its separator.
std::string path_dir(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && is_sep(path[end - 1]))
        --end;
    size_t i = end;
    while (i > 0 && !is_sep(path[i - 1]))
        --i;
    if (i == 0)
        return path.size() >= 2 && path[1] == ':' ? path.substr(0, 2) : ".";
    while (i > 1 && is_sep(path[i - 2]))
        --i;
    std::string d = path.substr(0, i - 1);
    return d.empty() || (d.size() == 2 && d[1] == ':') ? path.substr(0, i) : d;
}

std::string path_base(const std::string& path)
{
    size_t end = path.size();
    while (end > 1 && is_sep(path[end - 1]))
        --end;
    size_t i = end;
    while (i > 0 && !is_sep(path[i - 1]) && path[i - 1] != ':')
        --i;
    return path.substr(i, end - i);
}

bool is_path(const std::string& word) { return word.find_first_of("/\\") != std::string::npos; }

std::string path_from(const std::string& dir, const std::string& p)
{
    bool absolute = is_sep(p[0]) || (p.size() > 1 && p[1] == ':');
    return absolute ? p : dir + "/" + p;
}

std::string program_file(const std::string& path)
{
    bool exe = path.size() > 4 && _stricmp(path.c_str() + path.size() - 4, ".exe") == 0;
    return exe ? path : path + ".exe";
}
