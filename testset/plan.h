// The plan: what a test set holds, read and checked whole before anything
// runs.
#pragma once

#include <string>
#include <vector>

// What makes a test: a built-in generator, a program of the setter's, or
// a file copied as it is.
enum class Source { builtin, program, file };

struct Run {
    int line;                       // its line in the plan, from 1
    std::vector<std::string> words; // as written: the program, then its arguments
    bool refused;                   // the program must refuse it
    std::string desc;               // after a "#" word; may be empty
    std::string name;               // the test's name; empty for a refusal
    Source source;
    std::string path; // a program's or a file's, from the plan's folder
};

struct Plan {
    std::string text; // the plan's bytes, as PLAN holds them
    std::vector<Run> runs;
    bool crlf = false; // the line end of every test
    int tests = 0;
    // The reference solution, when the plan names one: its line, its word,
    // the program that runs it, and its limits (megabytes 0 for none).
    int solution_line = 0;
    std::string solution_word, solution;
    double seconds = 0;
    long long megabytes = 0;
};

extern const char* const GENERATORS[3];

// Reads the plan at path; false with the message on any fault. Every path
// in it is taken from the plan's folder, and must name a program, or for
// "file" a file, that is there.
bool plan_read(const std::string& path, Plan& p, std::string& msg);

// A word or line from a plan, shown unambiguously: as it is when it holds
// only visible ASCII, inner blanks and neither '"' nor '\'; otherwise in
// double quotes with '"', '\' and every other byte escaped.
std::string shown(const std::string& s);
// Always in double quotes, escaped as above.
std::string quoted(const std::string& s);
// A run's words, each shown, joined by blanks.
std::string run_text(const Run& r);
// A test's line of INDEX, without its line end: its name, its plan line,
// the run, and "# description" where it has one.
std::string index_line(const Run& r);

// The whole of a regular file; false when it cannot be read.
bool read_file(const std::string& path, std::string& text);
