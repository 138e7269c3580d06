// What the plain test programs of the platform layer share: they run on
// Windows too, under Wine, where there is no test framework. Each check
// prints "ok NAME" or "FAIL NAME: WHY"; the program's status is 1 when
// any failed.
#pragma once

#include "fs.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/stat.h>
#endif

inline int failures = 0;

inline bool check(bool ok, const std::string& name, const std::string& why = "")
{
    if (ok) {
        std::printf("ok %s\n", name.c_str());
    } else {
        ++failures;
        std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
    }
    std::fflush(stdout);
    return ok;
}

// A check that prints only when it fails: what a check needs first.
inline bool need(bool ok, const std::string& name, const std::string& why)
{
    return ok || check(false, name, why);
}

// Ends the program with status 1 after `seconds`: a run that is never
// stopped fails the test rather than hanging it.
inline void watchdog(int seconds)
{
    std::thread([seconds] {
        std::this_thread::sleep_for(std::chrono::seconds(seconds));
        std::printf("FAIL: not done after %d s\n", seconds);
        std::fflush(stdout);
        std::_Exit(1);
    }).detach();
}

// The whole of a file, or "" when it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::string text, why;
    file_slurp(path, text, int64_t{1} << 30, why);
    return text;
}

// Copies a program, which stays one to run.
inline bool copy_program(const std::string& from, const std::string& to)
{
    std::string text, why;
    file_remove(to);
    if (!file_slurp(from, text, int64_t{1} << 30, why) || !file_put(to, text, false, why))
        return false;
#ifndef _WIN32
    chmod(to.c_str(), 0755);
#endif
    return true;
}

// Whether the process with this id is there and has not ended.
inline bool alive(long pid)
{
#ifdef _WIN32
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h)
        return false;
    bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    CloseHandle(h);
    return running;
#else
    return kill(static_cast<pid_t>(pid), 0) == 0;
#endif
}
