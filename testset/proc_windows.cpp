// Child processes on Windows. Each child runs in a job object of its own
// that kills whatever is in it when its last handle closes, as happens when
// testset ends in any way; a job also carries the child's CPU time and
// memory limits. Children start in a new process group, so that Ctrl-C
// reaches testset alone, which then stops them.
#include "proc.h"

#include <windows.h>

#include <cstdio>

struct Child {
    HANDLE proc, job;
    bool live, walled;
    double cpu;
    int64_t mem;
    ULONGLONG deadline; // in milliseconds of GetTickCount64
    bool timed;
    bool task;          // a task, already done, whose result waits
    std::string result;
};

static std::vector<Child> kids;
static std::string last_result;
static HANDLE stop_event;
static volatile LONG stop_code;

// Runs on a thread of its own; the main loop sees the event.
static BOOL WINAPI on_ctrl(DWORD type)
{
    LONG s = type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT ? 130 : type == CTRL_CLOSE_EVENT ? 129 : 143;
    InterlockedCompareExchange(&stop_code, s, 0);
    SetEvent(stop_event);
    return TRUE;
}

void proc_init()
{
    stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(on_ctrl, TRUE);
    // A child that crashes ends with its exception code rather than waiting
    // on a dialog; children inherit the mode.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

int proc_stopped() { return static_cast<int>(stop_code); }

static int add(const Child& c)
{
    for (size_t i = 0; i < kids.size(); ++i)
        if (!kids[i].live) {
            kids[i] = c;
            return static_cast<int>(i);
        }
    kids.push_back(c);
    return static_cast<int>(kids.size() - 1);
}

// A word quoted as the C runtime's and CommandLineToArgvW's parsing undoes:
// within double quotes, backslashes are literal except before a quote or at
// the end, where each is doubled, and a quote is escaped by a backslash.
static std::string quote(const std::string& w)
{
    if (!w.empty() && w.find_first_of(" \t\n\v\"") == std::string::npos)
        return w;
    std::string q = "\"";
    for (size_t i = 0;; ++i) {
        size_t n = 0;
        while (i < w.size() && w[i] == '\\')
            ++i, ++n;
        if (i == w.size()) {
            q.append(2 * n, '\\');
            break;
        }
        if (w[i] == '"')
            q.append(2 * n + 1, '\\');
        else
            q.append(n, '\\');
        q += w[i];
    }
    return q + "\"";
}

static std::wstring wide(const std::string& s)
{
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

static std::string last_error()
{
    char buf[256];
    DWORD e = GetLastError();
    if (!FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, e, 0, buf, sizeof buf,
                        nullptr))
        return "error " + std::to_string(e);
    std::string s = buf;
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' '))
        s.pop_back();
    return s;
}

int proc_start(const Job& job, std::string& why)
{
    std::string app = job.argv[0];
    for (auto& c : app)
        if (c == '/')
            c = '\\';
    std::string line = quote(app);
    for (size_t i = 1; i < job.argv.size(); ++i) {
        line += ' ';
        line += quote(job.argv[i]);
    }
    std::wstring wline = wide(line);

    HANDLE in = reinterpret_cast<HANDLE>(job.in);
    bool own_in = job.in == -1;
    if (own_in)
        in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE std3[3] = {in, reinterpret_cast<HANDLE>(job.out), reinterpret_cast<HANDLE>(job.err)};

    HANDLE j = CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
    li.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (job.cpu > 0) {
        li.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_TIME;
        li.BasicLimitInformation.PerProcessUserTimeLimit.QuadPart = static_cast<LONGLONG>(job.cpu * 1e7) + 1;
    }
    if (job.mem > 0) {
        li.BasicLimitInformation.LimitFlags |= JOB_OBJECT_LIMIT_PROCESS_MEMORY;
        li.ProcessMemoryLimit = static_cast<SIZE_T>(job.mem);
    }
    if (!j || !SetInformationJobObject(j, JobObjectExtendedLimitInformation, &li, sizeof li)) {
        why = last_error();
        if (j)
            CloseHandle(j);
        if (own_in)
            CloseHandle(in);
        return -1;
    }

    // Only the three standard handles are inheritable, and only while the
    // child is made; every other handle testset holds stays its own.
    for (HANDLE h : std3)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = std3[0], si.hStdOutput = std3[1], si.hStdError = std3[2];
    PROCESS_INFORMATION pi{};
    BOOL made = CreateProcessW(wide(app).c_str(), wline.data(), nullptr, nullptr, TRUE,
                               CREATE_SUSPENDED | CREATE_NEW_PROCESS_GROUP, nullptr, nullptr, &si, &pi);
    if (!made)
        why = last_error();
    for (HANDLE h : std3)
        SetHandleInformation(h, HANDLE_FLAG_INHERIT, 0);
    if (own_in)
        CloseHandle(in);
    if (!made) {
        CloseHandle(j);
        return -1;
    }
    if (!AssignProcessToJobObject(j, pi.hProcess)) {
        why = last_error();
        TerminateProcess(pi.hProcess, 1);
        WaitForSingleObject(pi.hProcess, INFINITE);
        CloseHandle(pi.hThread), CloseHandle(pi.hProcess), CloseHandle(j);
        return -1;
    }
    ResumeThread(pi.hThread);
    CloseHandle(pi.hThread);

    Child c{pi.hProcess, j, true, false, job.cpu, job.mem, 0, job.wall > 0, false, {}};
    if (c.timed)
        c.deadline = GetTickCount64() + static_cast<ULONGLONG>(job.wall * 1000);
    return add(c);
}

// There is no copy of a process to run a task in, so it runs here, now.
int proc_call(const std::function<std::string()>& fn, std::string&)
{
    return add({nullptr, nullptr, true, false, 0, 0, 0, false, true, fn()});
}

std::string proc_result() { return last_result; }

static double secs(const FILETIME& f)
{
    return static_cast<double>((static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime) / 1e7;
}

static void ended(Child& c, Exit& e)
{
    DWORD code = 1;
    GetExitCodeProcess(c.proc, &code);
    FILETIME t0, t1, kt, ut;
    e.cpu = GetProcessTimes(c.proc, &t0, &t1, &kt, &ut) ? secs(kt) + secs(ut) : 0;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION li{};
    e.peak = QueryInformationJobObject(c.job, JobObjectExtendedLimitInformation, &li, sizeof li, nullptr)
                 ? static_cast<int64_t>(li.PeakProcessMemoryUsed)
                 : 0;
    // A code in the range of NTSTATUS errors is an exception that ended it.
    e.end = code >= 0xC0000000u ? End::signal : End::exited;
    e.code = static_cast<int>(code);
    bool ok = code == 0;
    if (c.walled)
        e.end = End::wall;
    else if (c.cpu > 0 && e.cpu > c.cpu)
        e.end = End::cpu;
    else if (c.mem > 0 && !ok && 2 * e.peak >= c.mem)
        e.end = End::mem;
    CloseHandle(c.proc);
    CloseHandle(c.job);
    c.live = false;
    last_result.clear();
}

int proc_wait(int ms, Exit& e)
{
    ULONGLONG until = GetTickCount64() + static_cast<ULONGLONG>(ms < 0 ? 0 : ms);
    for (;;) {
        for (size_t i = 0; i < kids.size(); ++i)
            if (kids[i].live && kids[i].task) {
                kids[i].live = false;
                last_result = std::move(kids[i].result);
                e = {End::exited, 0, 0, 0};
                return static_cast<int>(i);
            }
        if (stop_code)
            return -1;
        ULONGLONG now = GetTickCount64();
        HANDLE hs[MAXIMUM_WAIT_OBJECTS];
        int ids[MAXIMUM_WAIT_OBJECTS];
        DWORD n = 0;
        ULONGLONG next = ms >= 0 ? until : ~0ull;
        for (size_t i = 0; i < kids.size() && n + 1 < MAXIMUM_WAIT_OBJECTS; ++i) {
            Child& c = kids[i];
            if (!c.live)
                continue;
            if (c.timed && !c.walled) {
                if (now >= c.deadline) {
                    c.walled = true;
                    TerminateJobObject(c.job, 1);
                } else if (c.deadline < next) {
                    next = c.deadline;
                }
            }
            hs[n] = c.proc;
            ids[n++] = static_cast<int>(i);
        }
        if (ms >= 0 && now >= until)
            return -1;
        hs[n] = stop_event;
        DWORD wait = next == ~0ull ? INFINITE : static_cast<DWORD>(next > now ? next - now : 0);
        DWORD r = WaitForMultipleObjects(n + 1, hs, FALSE, wait);
        if (r >= WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + n) {
            int id = ids[r - WAIT_OBJECT_0];
            ended(kids[static_cast<size_t>(id)], e);
            return id;
        }
        if (r == WAIT_FAILED)
            Sleep(10);
    }
}

void proc_kill(int child)
{
    Child& c = kids[static_cast<size_t>(child)];
    if (c.live && !c.task)
        TerminateJobObject(c.job, 1);
}

int proc_cpus()
{
    DWORD_PTR mine = 0, sys = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &mine, &sys) || mine == 0)
        return 1;
    int n = 0;
    for (; mine; mine &= mine - 1)
        ++n;
    return n;
}

int proc_max() { return MAXIMUM_WAIT_OBJECTS - 1; }

std::string signal_text(int code)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "exception 0x%08lX", static_cast<unsigned long>(static_cast<DWORD>(code)));
    return buf;
}
