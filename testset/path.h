// Paths as strings, by the rules of POSIX systems or of Windows; the same
// code on both, so that each rule set is tested on either. Paths are UTF-8.
#pragma once

#include <string>

#ifdef _WIN32
constexpr bool WIN_PATHS = true;
#else
constexpr bool WIN_PATHS = false;
#endif

// Whether a word of a plan names a file: it holds a '/', or on Windows a
// backslash.
bool is_path(const std::string& word, bool win = WIN_PATHS);
bool is_absolute(const std::string& p, bool win = WIN_PATHS);
// Path p taken from folder dir, unless it is absolute.
std::string path_from(const std::string& dir, const std::string& p, bool win = WIN_PATHS);
// The folder part of a path ("." when it has none) and the last part.
std::string path_dir(const std::string& path, bool win = WIN_PATHS);
std::string path_base(const std::string& path, bool win = WIN_PATHS);
// The file that runs the program at path: on Windows, path with ".exe"
// added where it has none.
std::string program_file(const std::string& path, bool win = WIN_PATHS);
