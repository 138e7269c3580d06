// The new process of a run, on POSIX systems: what it is given, and the
// code it runs before execve(2), as the program itself, or as the run's
// init that runs the program, ends whatever it leaves and reports. It is a
// copy of a process with threads, or shares its memory, so it calls only
// async-signal-safe functions.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>

// What the new process needs, made ready before it is cloned.
struct Launch {
    char* const* argv;
    const char* dir;
    int in, out, err;
    int report; // the write end
    int go;     // read end: a byte once testset has set the process up
    rlim_t fsize;
    bool contained, ns;
    pid_t parent;
};

// The init's last words, after a byte 'E' once the program runs, and a
// byte 'R'.
struct Report {
    int32_t exec_errno; // why the program did not run, or 0
    int32_t status;     // its wait status
    int64_t cpu_us;     // CPU time of every process of the run
};

// The first code of the new process, given a Launch.
int child_main(void* arg);
