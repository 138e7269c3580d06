#include "job_windows.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <vector>

using Clock = std::chrono::steady_clock;

static ULONGLONG ticks(const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; }

static double secs(ULONGLONG t100ns) { return static_cast<double>(t100ns) / 1e7; }

// The CPU time of every process the job has held, ended ones too.
double job_cpu(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION a{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &a, sizeof a, nullptr))
        return 0;
    return secs(static_cast<ULONGLONG>(a.TotalUserTime.QuadPart + a.TotalKernelTime.QuadPart));
}

DWORD job_active(HANDLE job)
{
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION a{};
    if (!QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &a, sizeof a, nullptr))
        return 0;
    return a.ActiveProcesses;
}

// The ids of the processes in the job now.
static std::vector<DWORD> job_pids(HANDLE job)
{
    // The list's header takes the room of one entry.
    constexpr size_t at = offsetof(JOBOBJECT_BASIC_PROCESS_ID_LIST, ProcessIdList);
    static_assert(at == sizeof(ULONG_PTR));
    std::vector<ULONG_PTR> mem(64);
    for (int tries = 0;; ++tries) {
        auto* list = reinterpret_cast<JOBOBJECT_BASIC_PROCESS_ID_LIST*>(mem.data());
        DWORD bytes = static_cast<DWORD>(mem.size() * sizeof(ULONG_PTR));
        if (!QueryInformationJobObject(job, JobObjectBasicProcessIdList, list, bytes, nullptr)) {
            if (GetLastError() != ERROR_MORE_DATA)
                return {};
            if (tries < 8 && list->NumberOfAssignedProcesses + 1 > mem.size()) {
                mem.resize(list->NumberOfAssignedProcesses + 16);
                continue;
            }
        }
        // The list is longer than the struct declares: its entries are read
        // from the memory after it.
        std::vector<DWORD> pids;
        const char* base = reinterpret_cast<const char*>(mem.data()) + at;
        DWORD n = std::min<DWORD>(list->NumberOfProcessIdsInList, static_cast<DWORD>(mem.size() - 1));
        for (DWORD i = 0; i < n; ++i) {
            ULONG_PTR id;
            std::memcpy(&id, base + i * sizeof id, sizeof id);
            pids.push_back(static_cast<DWORD>(id));
        }
        return pids;
    }
}

// Whether a job's accounting has ever shown CPU time here. Where it shows
// none, and GetProcessTimes none for another process, as on some systems
// that run Windows programs, the times of each thread still come: a run is
// then measured thread by thread, as often as it is polled, and a thread
// that ends keeps the time it was last seen with.
static std::atomic<bool> job_times{false};

// The threads of the system, by process: one snapshot serves the runs
// polled together.
static std::mutex snap_m;
static Clock::time_point snap_at;
static std::vector<std::pair<DWORD, DWORD>> snap;

static void thread_cpu(JobUse& u, const std::vector<DWORD>& pids)
{
    std::vector<DWORD> tids;
    {
        std::lock_guard<std::mutex> g(snap_m);
        if (snap_at == Clock::time_point{} || Clock::now() - snap_at > std::chrono::milliseconds(5)) {
            snap.clear();
            HANDLE s = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
            THREADENTRY32 te{};
            te.dwSize = sizeof te;
            if (s != INVALID_HANDLE_VALUE && Thread32First(s, &te))
                do
                    snap.emplace_back(te.th32OwnerProcessID, te.th32ThreadID);
                while (Thread32Next(s, &te));
            if (s != INVALID_HANDLE_VALUE)
                CloseHandle(s);
            snap_at = Clock::now();
        }
        for (auto& [pid, tid] : snap)
            if (std::find(pids.begin(), pids.end(), pid) != pids.end())
                tids.push_back(tid);
    }
    for (DWORD tid : tids) {
        HANDLE t = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, tid);
        FILETIME made, gone, kernel, user;
        if (t && GetThreadTimes(t, &made, &gone, &kernel, &user))
            u.threads[{tid, ticks(made)}] = secs(ticks(kernel) + ticks(user));
        if (t)
            CloseHandle(t);
    }
}

// What the run uses now: its CPU time, and the working sets of its
// processes, summed, or the largest peak of one of them where that is
// more.
void JobUse::measure(HANDLE job)
{
    double now = job_cpu(job);
    if (now > 0)
        job_times = true;
    std::vector<DWORD> pids = job_pids(job);
    int64_t sum = 0, top = 0;
    for (DWORD pid : pids) {
        HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_VM_READ, FALSE, pid);
        if (!h)
            continue;
        PROCESS_MEMORY_COUNTERS pm{};
        pm.cb = sizeof pm;
        if (GetProcessMemoryInfo(h, &pm, sizeof pm)) {
            sum += static_cast<int64_t>(pm.WorkingSetSize);
            top = std::max(top, static_cast<int64_t>(pm.PeakWorkingSetSize));
        }
        CloseHandle(h);
    }
    if (!job_times) {
        thread_cpu(*this, pids);
        double t = 0;
        for (auto& th : threads)
            t += th.second;
        now = std::max(now, t);
    }
    cpu = std::max(cpu, now);
    peak = std::max({peak, sum, top});
}

double process_cpu(HANDLE proc)
{
    FILETIME made, gone, kernel, user;
    return GetProcessTimes(proc, &made, &gone, &kernel, &user) ? secs(ticks(kernel) + ticks(user)) : 0;
}

int64_t process_peak(HANDLE proc)
{
    PROCESS_MEMORY_COUNTERS pm{};
    pm.cb = sizeof pm;
    return GetProcessMemoryInfo(proc, &pm, sizeof pm) ? static_cast<int64_t>(pm.PeakWorkingSetSize) : 0;
}
