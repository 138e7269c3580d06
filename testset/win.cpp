#include "win.h"

#include <windows.h>

std::wstring wide(std::string_view s)
{
    if (s.empty())
        return {};
    int len = static_cast<int>(s.size());
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), len, nullptr, 0);
    std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, s.data(), len, w.data(), n);
    return w;
}

// CreateDirectoryW takes at most MAX_PATH - 12 characters, room for a file
// name of 8.3 after it; past that every path gets the prefix.
static constexpr size_t SHORT_PATH = MAX_PATH - 12;

std::wstring wide_path(std::string_view path)
{
    std::wstring w = wide(path);
    for (auto& c : w)
        if (c == L'/')
            c = L'\\';
    if (w.size() < SHORT_PATH || w.rfind(L"\\\\?\\", 0) == 0)
        return w;
    // The prefix turns off the system's reading of "." and "..", so the
    // path is made whole first.
    DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0)
        return w;
    std::wstring full(n, L'\0');
    n = GetFullPathNameW(w.c_str(), n, full.data(), nullptr);
    if (n == 0 || n >= full.size())
        return w;
    full.resize(n);
    if (full.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + full.substr(2); // \\server\share\...
    return L"\\\\?\\" + full;
}

std::string narrow(std::wstring_view w)
{
    if (w.empty())
        return {};
    int len = static_cast<int>(w.size());
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), len, nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, w.data(), len, s.data(), n, nullptr, nullptr);
    return s;
}

std::string error_text(unsigned long code)
{
    wchar_t* msg = nullptr;
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                 FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, code, 0, reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
    std::string s = n > 0 && msg ? narrow(std::wstring_view(msg, n)) : "";
    LocalFree(msg);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s.empty() ? "error " + std::to_string(code) : s;
}
