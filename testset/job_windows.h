// What a run's job object has used, on Windows: the CPU time of every
// process it has held, and the resident memory of those it holds.
#pragma once

#include <windows.h>

#include <cstdint>
#include <map>
#include <utility>

struct JobUse {
    double cpu = 0;   // the most CPU time seen, in seconds
    int64_t peak = 0; // the most memory seen, in bytes
    // Where the job keeps no CPU times: what each thread of the run had used
    // when last seen, by its id and the time it was made.
    std::map<std::pair<DWORD, ULONGLONG>, double> threads;
    void measure(HANDLE job);
};

// The CPU time of every process the job has held, ended ones too, where
// the system keeps it; how many processes it holds now.
double job_cpu(HANDLE job);
DWORD job_active(HANDLE job);
// One process's own CPU time and its peak working set.
double process_cpu(HANDLE proc);
int64_t process_peak(HANDLE proc);
