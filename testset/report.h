// What testset tells its user on standard error: progress as tests are
// done, on a terminal one status line rewritten in place; warnings; and
// the first fault, which stops the work.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

// A program's messages as a message shows them: one line after ": ", or
// several, each on a line of its own, indented; every byte cleaned.
std::string said(const std::string& msg);

class Report {
public:
    Report(bool progress, bool tty) : on(progress), tty(tty) {}

    // "testset: MSG" on a line of its own.
    void say(const std::string& msg);
    void warn(const std::string& msg) { say("warning: " + msg); }
    // The first fault is kept, to be said once the work has stopped.
    void fault(const std::string& msg)
    {
        if (first.empty())
            first = msg;
    }
    bool faulted() const { return !first.empty(); }
    const std::string& fault() const { return first; }

    // A test is done, or a line of progress stands on its own.
    void done(int total, int64_t bytes, const std::string& line);
    void note(const std::string& line);
    // Rewrites the status line, on a terminal.
    void tick();
    // The last line: the totals, and `more` after them.
    void end(const std::string& dir, const std::string& more);
    int tests_done() const { return n; }

private:
    bool on, tty;
    bool shown = false;
    int n = 0, total = 0;
    int64_t bytes = 0;
    std::string first;
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    void clear();
    double secs() const;
};
