// What the black-box tests of testset share: files made and read whole, a
// fresh directory, the round trip's plan with what it must make, testset
// run from its built path or from a copy beside stand-ins, children started
// in a group of their own, a trace of its system calls, and the orphans
// this process collects. The test process is a child subreaper, so that a
// process that outlived testset shows up as its own child. Every expected
// test is a direct run of its program; every expected digest is sha256sum's
// over the expected bytes.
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

// A shell script at path, "#!/bin/sh" then body, executable; the folders
// above it are made.
void script(const std::string& path, const std::string& body);
// Every file of dir, by name, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& dir);
bool has(const std::string& s, const std::string& part);
// The offset of the first byte where a and b differ; the length of the
// shorter when it is the other's start.
size_t differs_at(const std::string& a, const std::string& b);
// sha256sum's digest of the bytes.
std::string sha(const std::string& bytes);
// What a built-in generator writes.
std::string direct(const std::string& prog, const std::string& size, const std::string& seed);
// Each LF made CR LF.
std::string crlf(const std::string& s);
std::set<std::string> listing(const std::string& dir);

// The plan of the round trip: two small runs, a refusal and a large one,
// with comments and a blank line; and the tests it makes, each with its
// name, run, description and plan line.
extern const std::string PLAN;
struct Expected {
    std::string name, prog, size, seed, desc;
    int line;
};
extern const std::vector<Expected> PLAN_TESTS;
// INDEX of a set of these tests.
std::string index_of(const std::vector<Expected>& tests);
// The manifest of a set of these tests from the plan, the tests with CR LF
// line ends where to_crlf.
std::string sums_of(const std::vector<Expected>& tests, const std::string& plan, bool to_crlf = false);
// What the validator says of a built-in generator's stream: its summary.
std::string summary_of(const std::string& stream);

Result testset(const Words& args, const std::string& ts = TESTSET);
extern const std::string USAGE;

// Waits up to 20 s for every orphan to end, reaping it; false when one is
// still running then.
bool no_child_left();
// The names beside a set that testset left: its temporary directories.
std::vector<std::string> leftovers(const std::string& parent);

// A copy of testset in a folder of its own, beside its init and the real
// generators or stand-ins for them, written as shell scripts; its path.
std::string with_standins(const Tmp& t, const std::map<std::string, std::string>& scripts);
// Stand-ins whose size -77 marks itself running in t/marks and never ends;
// any other run is the real program's.
std::string blocking_standins(const Tmp& t);
// Stand-ins for funnel that count how many of them run at once: each waits
// up to 20 s for `want` of them to be running, then records in t/counts
// how many it saw, and runs the real funnel.
std::string counting_standins(const Tmp& t, int want);
// The numbers recorded in t/counts.
std::set<int> counts(const Tmp& t);
// A copy of helper NAME (tests/helper.cpp) at PATH.
void helper(const std::string& name, const std::string& path);

// Starts testset with its output into files, in a process group of its own.
pid_t start_testset(const std::string& ts, const Words& args, const std::string& out, const std::string& err);
// Its exit status, or 128 + the signal that killed it.
int status_of(pid_t pid);
// Waits up to 60 s for cond.
bool eventually(const std::function<bool()>& cond);
size_t count_lines(const std::string& path);
// The lines of s; a last line without a line end counts.
std::vector<std::string> lines_of(const std::string& s);

// One system call of a trace that strace -f -y wrote: its name and
// arguments (each descriptor followed by its path in <>), and where it
// started and ended among the trace's lines, a call cut by another
// process's line ("<unfinished ...>", "<... resumed>") ending later.
struct Call {
    std::string name, args;
    size_t start, end;
};
std::vector<Call> traced(const std::string& log);
// The path strace -y shows for the descriptor that a call's arguments
// start with; "" when there is none.
std::string fd_path(const Call& c);
