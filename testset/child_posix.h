// The new process of a run, on POSIX systems, from clone(2) to execve(2).
// It shares testset's memory, as after vfork(2), while the thread that
// started it waits, so it calls only async-signal-safe functions. It
// becomes the program itself, or, for a contained run, testset-init, the
// run's init (init_posix.h), which runs the program.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

// What the new process needs, made ready before it is cloned.
struct Launch {
    char* const* argv;   // what it runs: the program, or testset-init
    const char* dir;     // the program's working directory, or nullptr
    int in, out, err;
    int report;          // the write end of the report pipe
    int life;            // for testset-init: the read end of the life pipe
    rlim_t fsize;        // the program's file-size limit, 0 for none
    bool contained;
    bool map_user;       // it is in a new user namespace: map testset's ids
    uid_t uid;
    gid_t gid;
    pid_t parent;
};

// The first code of the new process, given a Launch.
int child_main(void* arg);
