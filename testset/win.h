// What the Windows side of the platform layer shares: text between UTF-8,
// which testset uses everywhere, and the UTF-16 of the wide API, and the
// system's words for an error. fs_windows.cpp and proc_windows.cpp use it.
#pragma once

#include <string>
#include <string_view>

// Text as it is, such as the words of a command line.
std::wstring wide(std::string_view s);
// A path: each '/' becomes '\', which the system reads in every path but
// not after the prefix "\\?\". A path too long for the system's usual
// limit gets that prefix, after it is made absolute, so that it still opens.
std::wstring wide_path(std::string_view path);
std::string narrow(std::wstring_view w);
// The system's message for an error code, from FormatMessageW, without
// the period and line end it ends with; "error N" where it has none.
std::string error_text(unsigned long code);
