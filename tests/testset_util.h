// What the black-box tests of testset share: files made and read whole, a
// fresh directory, testset run from its built path or from a copy beside
// stand-ins, children started in a group of their own, and the orphans this
// process collects. The test process is a child subreaper, so that a process
// that outlived testset shows up as its own child.
#pragma once

#include "run.h"

#include <sys/types.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

using Words = std::vector<std::string>;

// Whether this process collects orphans; set before any test runs.
extern const bool subreaper;

std::string slurp(const std::string& path);
void spit(const std::string& path, const std::string& text, mode_t mode = 0644);
// sha256sum's digest of the bytes.
std::string sha(const std::string& bytes);
// What a built-in generator writes.
std::string direct(const std::string& prog, const std::string& size, const std::string& seed);
// Each LF made CR LF.
std::string crlf(const std::string& s);
std::set<std::string> listing(const std::string& dir);

// A fresh directory, removed with all it holds.
struct Tmp {
    std::string path;
    Tmp();
    ~Tmp();
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

Result testset(const Words& args, const std::string& ts = TESTSET);
extern const std::string USAGE;

// Waits up to 20 s for every orphan to end, reaping it; false when one is
// still running then.
bool no_child_left();
// The names beside a set that testset left: its temporary directories.
std::vector<std::string> leftovers(const std::string& parent);

// A copy of testset in a folder of its own, beside the real generators or
// stand-ins for them, written as shell scripts; its path.
std::string with_standins(const Tmp& t, const std::map<std::string, std::string>& scripts);
// Stand-ins whose size -77 marks itself running in t/marks and never ends;
// any other run is the real program's.
std::string blocking_standins(const Tmp& t);
// A copy of helper NAME (tests/helper.cpp) at PATH.
void helper(const std::string& name, const std::string& path);

// Starts testset with its output into files, in a process group of its own.
pid_t start_testset(const std::string& ts, const Words& args, const std::string& out, const std::string& err);
// Its exit status, or 128 + the signal that killed it.
int status_of(pid_t pid);
// Waits up to 60 s for cond.
bool eventually(const std::function<bool()>& cond);
size_t count_lines(const std::string& path);
