// The files and directories testset needs, the same on every platform. Paths
// are UTF-8 and may use '/' everywhere. Every handle is closed on exec, so
// that no child holds a file it was not given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// An open file: a descriptor on POSIX, a HANDLE on Windows; -1 when none.
using Handle = intptr_t;

// Each returns false, or -1, on failure; sys_error() then says why.
Handle file_create(const std::string& path); // a new file, read and write
// An existing file, to read, and to sync when `sync` is true.
Handle file_open(const std::string& path, bool sync = false);
// A file that no directory holds, gone once closed, to catch a child's
// messages; kept off the disk the set goes to, which may be full.
Handle file_scratch();
// The null device, to write; what a refused run's output goes to.
Handle file_null();
// The next bytes, up to n: the count, 0 at the end, -1 on failure.
long long file_read(Handle h, char* p, size_t n);
bool file_write(Handle h, const char* p, size_t n);
bool file_rewind(Handle h);
bool file_sync(Handle h);
// Starts writing the file's data to disk, where the system can be asked
// to, without waiting; a later file_sync then has little left to do.
bool file_writeback(Handle h);
void file_close(Handle h);

enum class Kind { none, file, dir, other };
Kind path_kind(const std::string& path);
// A regular file this process may run.
bool is_program(const std::string& path);
bool dir_make(const std::string& path);
// The names in a directory, without "." and "..".
bool dir_list(const std::string& path, std::vector<std::string>& names);
// Flushes a directory's entries to disk.
bool dir_sync(const std::string& path);
// Makes a new directory named PREFIX followed by a unique suffix; returns its
// path, or "" on failure.
std::string dir_unique(const std::string& prefix);
// Moves a directory onto a path that is absent or an empty directory.
bool dir_rename(const std::string& from, const std::string& to);
// Replaces file `to` with file `from`.
bool file_replace(const std::string& from, const std::string& to);
bool file_remove(const std::string& path);
bool dir_remove(const std::string& path); // an empty one

// The path of the running program.
std::string self_path();
// The folder for temporary files.
std::string temp_root();
// Whether standard error is a terminal.
bool err_is_terminal();
// The command line's words as UTF-8.
std::vector<std::string> args_utf8(int argc, char** argv);
// Why the last call failed, as the system words it.
std::string sys_error();

// What the name of a program file ends in: "" or ".exe".
extern const char* const EXE;

// Whether a word of a plan names a file: it holds a '/', or on Windows a
// backslash.
bool is_path(const std::string& word);
// Path p taken from folder dir, unless it is absolute.
std::string path_from(const std::string& dir, const std::string& p);
// The file that runs the program at path: on Windows, path with ".exe"
// added where it has none.
std::string program_file(const std::string& path);

// The folder part of a path ("." when it has none) and the last part.
std::string path_dir(const std::string& path);
std::string path_base(const std::string& path);
