// Child processes: started with their standard streams on files and under
// limits, waited for together with the signals that stop testset, and
// stopped with whatever they started. No child outlives this process, even
// when it is killed.
#pragma once

#include "fs.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct Job {
    std::vector<std::string> argv; // argv[0] is the program's path
    Handle in = -1;                // a file, or -1 for the null device
    Handle out = -1, err = -1;     // files
    double cpu = 0;                // seconds of CPU time; 0 for no limit
    int64_t mem = 0;               // bytes of memory; 0 for no limit
    double wall = 0;               // seconds of wall time; 0 for no limit
};

enum class End { exited, signal, cpu, mem, wall };

struct Exit {
    End end;
    int code;     // the status, or the signal or exception number
    double cpu;   // seconds of CPU time used
    int64_t peak; // the most memory held, in bytes; 0 when unknown
};

// Readies the process to start children and to be stopped: call once,
// first. From then on a stop request (SIGINT, SIGTERM or SIGHUP; Ctrl-C or
// a closed console on Windows) is held until proc_wait or proc_stopped
// sees it.
void proc_init();

// Starts a child; returns its number, or -1 with why() saying why.
int proc_start(const Job& job, std::string& why);

// Runs fn as a task beside this process, where the system can copy a
// process (fork on POSIX) in a child that is such a copy, so that tasks run
// on several processors at once; elsewhere at once, before it returns.
// Either way proc_wait reports its end as a child's, and proc_result then
// gives what fn returned. Returns -1 with why on failure.
int proc_call(const std::function<std::string()>& fn, std::string& why);
// What the task that proc_wait last reported returned.
std::string proc_result();

// Waits up to ms milliseconds (or without end when ms < 0) for a child to
// end or a stop request. Returns the number of the child that ended, which
// is then gone, with how it ended; or -1 on a stop request or when the time
// passed. A child past its wall time is stopped and ends with End::wall.
int proc_wait(int ms, Exit& e);

// The exit status a stop request asks for (130, 143 or 129), or 0 if none
// has come.
int proc_stopped();

// Stops a child at once, and everything it started; proc_wait then
// reports its end.
void proc_kill(int child);

// How many processors this process may run on.
int proc_cpus();

// The most children that can run at once.
int proc_max();

// "signal 9 (SIGKILL)" on POSIX; "exception 0xC0000005" on Windows.
std::string signal_text(int code);
