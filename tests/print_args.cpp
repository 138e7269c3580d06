// print_args WORD...: writes each word as "[WORD]" on a line of its own, so
// that a test can see exactly which words a program was started with. On
// Windows the words come from the wide command line, as UTF-8.
#include <cstdio>
#include <string>
#include <vector>
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

int main(int argc, char** argv)
{
    std::vector<std::string> words(argv + 1, argv + argc);
#ifdef _WIN32
    int n = 0;
    wchar_t** w = CommandLineToArgvW(GetCommandLineW(), &n);
    words.clear();
    for (int i = 1; i < n; ++i) {
        int k = WideCharToMultiByte(CP_UTF8, 0, w[i], -1, nullptr, 0, nullptr, nullptr);
        std::string s(static_cast<size_t>(k), '\0');
        WideCharToMultiByte(CP_UTF8, 0, w[i], -1, s.data(), k, nullptr, nullptr);
        s.pop_back();
        words.push_back(s);
    }
#endif
    for (auto& s : words)
        std::printf("[%s]\n", s.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
