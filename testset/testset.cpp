// testset PLAN DIR: makes a whole test set from a plan of generator runs,
// every test checked, with an index and a manifest of digests; testset -c
// checks a set against its plan, and testset -n lists what a plan makes.
// See testset(1).
//
// The set is made in a new directory beside DIR and renamed onto DIR only
// once every file in it is on disk, so DIR is either the whole set or as it
// was. Each program writes its test straight into the file; the file is then
// read once, and each block of it checked, hashed and, where the line end
// differs from the plan's, written out converted.
#include "checker.h"
#include "digest.h"
#include "fs.h"
#include "plan.h"
#include "proc.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using Clock = std::chrono::steady_clock;

static void say(const std::string& msg) { std::fprintf(stderr, "testset: %s\n", msg.c_str()); }

[[noreturn]] static void usage()
{
    std::fputs("usage: testset [-j N] PLAN DIR\n"
               "       testset -c [-j N] PLAN DIR\n"
               "       testset -n PLAN\n",
               stderr);
    std::exit(2);
}

// Progress on standard error: on a terminal one status line rewritten in
// place; elsewhere one line for each test as it is done, then the totals.
struct Progress {
    bool quiet, tty;
    int n, done = 0;
    long long bytes = 0;
    Clock::time_point start = Clock::now();
    bool shown = false;

    double secs() const { return std::chrono::duration<double>(Clock::now() - start).count(); }
    void status()
    {
        std::fprintf(stderr, "\r%d/%d tests, %.1f MB, %.1f s\033[K", done, n, static_cast<double>(bytes) / 1e6, secs());
        std::fflush(stderr);
        shown = true;
    }
    // A line that must stand on its own, such as a message.
    void clear()
    {
        if (shown)
            std::fputs("\r\033[K", stderr);
        shown = false;
    }
    void line(const std::string& s)
    {
        if (quiet)
            return;
        if (tty)
            status();
        else
            std::fprintf(stderr, "%s\n", s.c_str());
    }
    // The last line; `more` follows the totals.
    void end(const std::string& dir, const std::string& more)
    {
        if (quiet)
            return;
        if (tty) {
            status();
            std::fprintf(stderr, "%s\n", more.c_str());
            shown = false;
        } else {
            std::fprintf(stderr, "%s: %d tests, %lld bytes, %.2f s%s\n", dir.c_str(), n, bytes, secs(), more.c_str());
        }
    }
};

// One finished file of the set.
struct Made {
    std::string digest;
    long long bytes = 0;
};

// Reads src once: each block goes to the checker as it is, then to the
// digest and to dst with each line end made the plan's. The source's line
// end is that of its first line; a stream whose later lines differ is the
// checker's to reject. When nothing needs converting and copy is false, the
// bytes stay where they are and nothing is written; otherwise they go to
// the new file dst. With no dst, src is only hashed, as it is.
static constexpr size_t BLOCK = 1 << 16;

struct Scan {
    Made made;
    bool wrote = false;     // whether dst was written
    std::string why;        // a read or write fault
    const char* where = ""; // "read" or "write"
};

static bool scan(Handle src, const std::string& dst, bool copy, bool crlf, Checker* chk, Scan& s)
{
    static char in[BLOCK], out[2 * BLOCK + 1];
    enum { unknown, same, strip, add } mode = unknown;
    Digest* d = digest_new();
    if (!d) {
        s.why = "no SHA-256 from the system", s.where = "hash";
        return false;
    }
    Handle h = -1;
    bool pending_cr = false; // strip: a CR ended the last block
    char prev = 0;           // add: the last byte of the last block
    bool ok = true;
    for (;;) {
        long long got = file_read(src, in, BLOCK);
        if (got < 0) {
            s.why = sys_error(), s.where = "read";
            ok = false;
            break;
        }
        size_t n = static_cast<size_t>(got);
        if (mode == unknown) {
            auto* lf = static_cast<char*>(n ? std::memchr(in, '\n', n) : nullptr);
            bool src_crlf = lf && lf > in && lf[-1] == '\r';
            mode = dst.empty() || !lf || src_crlf == crlf ? same : crlf ? add : strip;
            if (mode != same || copy) {
                h = file_create(dst);
                if (h < 0) {
                    s.why = sys_error(), s.where = "write";
                    ok = false;
                    break;
                }
                s.wrote = true;
            }
        }
        if (chk && n > 0)
            check_feed(chk, in, n);
        const char* p = in;
        size_t m = n;
        if (mode == strip) {
            size_t k = 0;
            for (size_t i = 0; i < n; ++i) {
                if (pending_cr && in[i] != '\n')
                    out[k++] = '\r';
                pending_cr = in[i] == '\r';
                if (!pending_cr)
                    out[k++] = in[i];
            }
            if (n == 0 && pending_cr)
                out[k++] = '\r';
            p = out, m = k;
        } else if (mode == add) {
            size_t k = 0;
            for (size_t i = 0; i < n; ++i) {
                if (in[i] == '\n' && prev != '\r')
                    out[k++] = '\r';
                out[k++] = prev = in[i];
            }
            p = out, m = k;
        }
        digest_feed(d, p, m);
        s.made.bytes += static_cast<long long>(m);
        if (h >= 0 && m > 0 && !file_write(h, p, m)) {
            s.why = sys_error(), s.where = "write";
            ok = false;
            break;
        }
        if (n == 0)
            break;
    }
    // A test of the set starts going to disk now, to be synced with the
    // others once every run is done; a file only read for its digest is
    // not the set's.
    if (ok && (h >= 0 || !dst.empty()) && !file_writeback(h >= 0 ? h : src)) {
        s.why = sys_error(), s.where = "write";
        ok = false;
    }
    file_close(h);
    s.made.digest = digest_end(d);
    return ok;
}

// The first line of at most 4 KiB that a child wrote on standard error,
// without its line end, as a message of the shell version gave it.
static std::string err_text(Handle h)
{
    std::string t;
    char buf[4096];
    long long n;
    if (!file_rewind(h))
        return t;
    while (t.size() < sizeof buf && (n = file_read(h, buf, sizeof buf)) > 0)
        t.append(buf, static_cast<size_t>(n));
    if (t.size() > sizeof buf)
        t.resize(sizeof buf);
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r'))
        t.pop_back();
    return t;
}

// How a child ended, as "failed with status 1" or "was killed by ...".
static std::string how(const Exit& e)
{
    switch (e.end) {
    case End::exited:
        return "failed with status " + std::to_string(e.code);
    case End::signal:
        return "was killed by " + signal_text(e.code);
    case End::cpu:
        return "passed its CPU time limit";
    case End::mem:
        return "passed its memory limit";
    case End::wall:
        return "passed its wall time limit";
    }
    return "";
}

// Making the set: the runs, started as processors come free, and the files
// they write in the temporary directory.
struct Maker {
    const Plan& plan;
    std::string bin;  // the folder of the built-in programs
    std::string tmp;  // the temporary directory
    std::string show; // DIR, as messages name it
    int jobs;
    Progress prog;
    std::string fault; // the first fault; the set is then not made
    std::vector<Made> made; // by run

    Maker(const Plan& p, const std::string& b, const std::string& t, const std::string& d, int j, Progress pr)
        : plan(p), bin(b), tmp(t), show(d), jobs(j), prog(pr)
    {
    }

    // What a run is doing: its program runs, its test is checked, the
    // solution answers it, or the answer is read. A run keeps its processor
    // through all of them.
    enum class Stage { run, check, solve, answer };
    struct Live {
        size_t run;
        Stage stage;
        Handle out, err;
    };
    std::vector<Made> answers; // by run, when the plan has a solution
    double slowest = -1;       // the solution's most CPU time on a test
    size_t slowest_run = 0;
    std::map<int, Live> live;

    std::string path(const std::string& name) const { return tmp + "/" + name; }

    void fail(const std::string& msg)
    {
        if (fault.empty())
            fault = msg;
    }

    static std::string run_fault(const Run& r, const std::string& msg)
    {
        return "plan line " + std::to_string(r.line) + " (" + run_text(r) + "): " + msg;
    }

    void fail_run(const Run& r, const std::string& msg) { fail(run_fault(r, msg)); }

    std::string program(const Run& r) const
    {
        return r.source == Source::builtin ? bin + "/" + r.words[0] + EXE : r.path;
    }

    // Starts a task that checks the test; a file of the plan's is copied
    // by it.
    void start_check(size_t i)
    {
        const Run& r = plan.runs[i];
        std::string why;
        int c = proc_call([&] { return check_test(r); }, why);
        if (c < 0)
            return fail_run(r, "cannot check the test: " + why);
        live[c] = {i, Stage::check, -1, -1};
    }

    void start(size_t i)
    {
        const Run& r = plan.runs[i];
        if (r.source == Source::file)
            return start_check(i);
        Live l{i, Stage::run, -1, -1};
        std::string out_path = r.refused ? "" : path(r.name);
        l.out = r.refused ? file_null() : file_create(out_path);
        if (l.out < 0)
            return fail("cannot write " + show + "/" + r.name + ": " + sys_error());
        l.err = file_scratch();
        if (l.err < 0) {
            file_close(l.out);
            return fail("cannot make a file for the messages of a run: " + sys_error());
        }
        Job job;
        job.argv = r.words;
        job.argv[0] = program(r);
        job.out = l.out, job.err = l.err;
        std::string why;
        int c = proc_start(job, why);
        if (c < 0) {
            file_close(l.out), file_close(l.err);
            return fail_run(r, "cannot run " + job.argv[0] + ": " + why);
        }
        live[c] = l;
    }

    // A run has ended: its test, if it made one, is checked and hashed in a
    // task of its own.
    void run_done(const Live& l, const Exit& e)
    {
        const Run& r = plan.runs[l.run];
        std::string msg = err_text(l.err);
        file_close(l.err);
        bool ok = e.end == End::exited && e.code == 0;
        if (r.refused) {
            file_close(l.out);
            if (ok)
                return fail_run(r, "expected a refusal, but the run succeeded");
            return prog.line("refused as expected: " + run_text(r) + ": " + msg);
        }
        if (!ok) {
            file_close(l.out);
            return fail_run(r, r.words[0] + " " + how(e) + (msg.empty() ? "" : ": " + msg));
        }
        file_close(l.out);
        start_check(l.run);
    }

    // In the task: reads the test once, checking, hashing and converting
    // it, and puts it on disk. Returns "ok", the digest, the size and the
    // summary, or "fault" and the message, a line each.
    std::string check_test(const Run& r)
    {
        auto fault = [](const std::string& m) { return "fault\n" + m; };
        Checker* chk = check_new(fresh_seed());
        if (!chk)
            return fault(run_fault(r, "out of memory"));
        Scan s;
        std::string name = path(r.name);
        bool copy = r.source == Source::file;
        Handle in = copy ? file_open(r.path) : file_open(name, true);
        bool read = in >= 0 && scan(in, copy ? name : name + "~", copy, plan.crlf, chk, s);
        // A file cannot be replaced while it is open on Windows.
        file_close(in);
        std::string res;
        if (in < 0)
            res = fault(run_fault(r, "cannot read " + shown(r.words.back()) + ": " + sys_error()));
        else if (!read)
            res = fault("cannot " + std::string(s.where) + " " + show + "/" + r.name + ": " +
                        (s.why.empty() ? sys_error() : s.why));
        else if (!check_end(chk))
            res = fault(run_fault(r, check_nomem(chk) ? "the validator ran out of memory"
                                                      : "the validator rejected the test: line " +
                                                            std::to_string(check_line(chk)) + ": " +
                                                            check_reason(chk)));
        else if (s.wrote && !copy && !file_replace(name + "~", name))
            res = fault("cannot write " + show + "/" + r.name + ": " + sys_error());
        else
            res = "ok\n" + s.made.digest + "\n" + std::to_string(s.made.bytes) + "\n" +
                  summary_text(check_summary(chk));
        check_free(chk);
        return res;
    }

    // The lines of what a task returned; a fault when it did not end well
    // or returned one.
    bool task_result(const Run& r, const Exit& e, std::vector<std::string>& f)
    {
        std::string res = proc_result();
        for (size_t pos = 0; pos <= res.size();) {
            size_t eol = res.find('\n', pos);
            eol = eol == std::string::npos ? res.size() : eol;
            f.push_back(res.substr(pos, eol - pos));
            pos = eol + 1;
        }
        if (e.end != End::exited || e.code != 0 || f.size() < 2)
            return fail_run(r, "the check " + how(e)), false;
        if (f[0] != "ok")
            return fail(res.substr(6)), false;
        return true;
    }

    // A test's check has ended; the solution answers it next.
    void test_done(const Live& l, const Exit& e)
    {
        const Run& r = plan.runs[l.run];
        std::vector<std::string> f;
        if (!task_result(r, e, f))
            return;
        made[l.run] = {f[1], std::stoll(f[2])};
        ++prog.done;
        prog.bytes += made[l.run].bytes;
        prog.line(std::to_string(std::stoi(r.name)) + "/" + std::to_string(plan.tests) + " " + run_text(r) + ": " +
                  f[3]);
        if (!plan.solution.empty())
            solve(l.run);
    }

    // The solution, with the test on its standard input and its answer
    // into NAME.a, under its limits.
    void solve(size_t i)
    {
        const Run& r = plan.runs[i];
        Job job;
        job.argv = {plan.solution};
        job.in = file_open(path(r.name));
        job.out = file_create(path(r.name + ".a"));
        job.err = file_scratch();
        job.cpu = plan.seconds;
        job.mem = plan.megabytes << 20;
        job.wall = 2 * plan.seconds + 1;
        std::string why;
        int c = job.in < 0 || job.out < 0 || job.err < 0 ? -1 : proc_start(job, why);
        if (c < 0) {
            std::string e = why.empty() ? sys_error() : why;
            file_close(job.in), file_close(job.out), file_close(job.err);
            return fail_run(r, "test " + r.name + ": cannot run the solution " + shown(plan.solution_word) + ": " + e);
        }
        file_close(job.in);
        live[c] = {i, Stage::solve, job.out, job.err};
    }

    void solved(const Live& l, const Exit& e)
    {
        const Run& r = plan.runs[l.run];
        std::string msg = err_text(l.err);
        file_close(l.err);
        file_close(l.out);
        char limit[64] = "";
        if (e.end == End::cpu || e.end == End::wall)
            std::snprintf(limit, sizeof limit, " of %g s", e.end == End::cpu ? plan.seconds : 2 * plan.seconds + 1);
        else if (e.end == End::mem)
            std::snprintf(limit, sizeof limit, " of %lld MB", plan.megabytes);
        if (e.end != End::exited || e.code != 0)
            return fail_run(r, "test " + r.name + ": the solution " + how(e) + limit + (msg.empty() ? "" : ": " + msg));
        if (e.cpu > slowest)
            slowest = e.cpu, slowest_run = l.run;
        std::string why;
        int c = proc_call([&] { return check_answer(r); }, why);
        if (c < 0)
            return fail_run(r, "test " + r.name + ": cannot read the answer: " + why);
        live[c] = {l.run, Stage::answer, -1, -1};
    }

    // In the task: reads the answer once, hashing it and converting its line
    // ends, and starts putting it on disk.
    std::string check_answer(const Run& r)
    {
        Scan s;
        std::string name = path(r.name + ".a");
        Handle in = file_open(name, true);
        bool read = in >= 0 && scan(in, name + "~", false, plan.crlf, nullptr, s);
        file_close(in);
        if (!read || (s.wrote && !file_replace(name + "~", name)))
            return "fault\ncannot " + std::string(read ? "write" : "read") + " " + show + "/" + r.name + ".a: " +
                   (s.why.empty() ? sys_error() : s.why);
        return "ok\n" + s.made.digest + "\n" + std::to_string(s.made.bytes);
    }

    void answered(const Live& l, const Exit& e)
    {
        std::vector<std::string> f;
        if (task_result(plan.runs[l.run], e, f)) {
            answers[l.run] = {f[1], std::stoll(f[2])};
            prog.bytes += answers[l.run].bytes;
        }
    }

    // Runs the whole plan; false on a fault or a stop request, when every
    // child has been stopped and waited for.
    bool run_all()
    {
        made.assign(plan.runs.size(), {});
        answers.assign(plan.runs.size(), {});
        size_t next = 0;
        auto fill = [&] {
            while (fault.empty() && next < plan.runs.size() && live.size() < static_cast<size_t>(jobs))
                start(next++);
        };
        while (fault.empty() && !proc_stopped() && (next < plan.runs.size() || !live.empty())) {
            fill();
            if (live.empty())
                break;
            Exit e;
            int c = proc_wait(prog.tty && !prog.quiet ? 200 : -1, e);
            if (c < 0) {
                if (prog.tty && !prog.quiet)
                    prog.status();
                continue;
            }
            // A run's processor stays its own until its test is checked;
            // then it takes the next run.
            Live l = live[c];
            live.erase(c);
            switch (l.stage) {
            case Stage::run:
                run_done(l, e);
                break;
            case Stage::check:
                test_done(l, e);
                break;
            case Stage::solve:
                solved(l, e);
                break;
            case Stage::answer:
                answered(l, e);
                break;
            }
        }
        if (!fault.empty() || proc_stopped()) {
            stop_all();
            return false;
        }
        return true;
    }

    // Stops every child and task, and waits for each to end.
    void stop_all()
    {
        for (auto& [c, l] : live)
            proc_kill(c);
        while (!live.empty()) {
            Exit e;
            int c = proc_wait(-1, e);
            if (c < 0)
                continue;
            file_close(live[c].out);
            file_close(live[c].err);
            live.erase(c);
        }
    }

    // Writes a file of testset's own into the set.
    // It goes to disk now with sync, and otherwise with the tests.
    bool write(const std::string& name, const std::string& text, Made* m, bool sync)
    {
        Handle h = file_create(path(name));
        if (h < 0)
            return fail("cannot write " + show + "/" + name + ": " + sys_error()), false;
        bool ok = file_write(h, text.data(), text.size()) && (sync ? file_sync(h) : file_writeback(h));
        if (!ok)
            fail("cannot write " + show + "/" + name + ": " + sys_error());
        file_close(h);
        if (ok && m) {
            Digest* d = digest_new();
            if (!d)
                return fail("no SHA-256 from the system"), false;
            digest_feed(d, text.data(), text.size());
            *m = {digest_end(d), static_cast<long long>(text.size())};
        }
        return ok;
    }

    // Puts every file made so far on disk, in as many tasks at once as there
    // are jobs, so that the file system can take their flushes together.
    // Each was already started on its way out when it was written.
    bool sync_files()
    {
        std::vector<std::string> names;
        if (!dir_list(tmp, names))
            return fail("cannot read " + tmp + ": " + sys_error()), false;
        size_t n = std::min(names.size(), static_cast<size_t>(jobs));
        for (size_t k = 0; k < n; ++k) {
            std::string why;
            int c = proc_call(
                [&] {
                    for (size_t i = k; i < names.size(); i += n) {
                        Handle h = file_open(path(names[i]), true);
                        bool ok = h >= 0 && file_sync(h);
                        file_close(h);
                        if (!ok)
                            return "cannot write " + show + "/" + names[i] + ": " + sys_error();
                    }
                    return std::string();
                },
                why);
            if (c < 0)
                return fail("cannot write " + show + ": " + why), false;
            live[c] = {0, Stage::check, -1, -1};
        }
        while (!live.empty()) {
            Exit e;
            int c = proc_wait(-1, e);
            if (c < 0) {
                stop_all();
                return false;
            }
            live.erase(c);
            if (e.end != End::exited || e.code != 0)
                fail("cannot write " + show + ": the flush " + how(e));
            else if (!proc_result().empty())
                fail(proc_result());
        }
        return fault.empty();
    }

    // Two tests with the same bytes make a set no stronger, but may be
    // meant; each pair is named.
    void warn_duplicates()
    {
        if (prog.quiet)
            return;
        std::map<std::string, size_t> first;
        for (size_t i = 0; i < plan.runs.size(); ++i) {
            const Run& r = plan.runs[i];
            if (r.refused)
                continue;
            auto [it, fresh] = first.insert({made[i].digest, i});
            if (fresh)
                continue;
            const Run& a = plan.runs[it->second];
            prog.clear();
            say("warning: tests " + a.name + " (plan line " + std::to_string(a.line) + ") and " + r.name +
                " (plan line " + std::to_string(r.line) + ") have the same bytes");
        }
    }

    std::string sums; // SHA256SUMS, once made

    // The whole set in tmp; false with fault set, or on a stop request.
    // PLAN and INDEX, which no run changes, come first, and go to disk with
    // the tests; SHA256SUMS comes last.
    bool make()
    {
        Made plan_made, index_made;
        std::string index;
        for (auto& r : plan.runs)
            if (!r.refused)
                index += index_line(r) + "\n";
        if (!write("PLAN", plan.text, &plan_made, false) || !write("INDEX", index, &index_made, false))
            return false;
        if (!run_all())
            return false;
        if (!sync_files())
            return false;
        warn_duplicates();
        for (size_t i = 0; i < plan.runs.size(); ++i)
            if (!plan.runs[i].refused) {
                sums += made[i].digest + "  " + plan.runs[i].name + "\n";
                if (!plan.solution.empty())
                    sums += answers[i].digest + "  " + plan.runs[i].name + ".a\n";
            }
        sums += plan_made.digest + "  PLAN\n" + index_made.digest + "  INDEX\n";
        if (!write("SHA256SUMS", sums, nullptr, true))
            return false;
        if (!dir_sync(tmp))
            return fail("cannot write " + show + ": " + sys_error()), false;
        return !proc_stopped();
    }

    // Removes the temporary directory and everything in it.
    void remove()
    {
        std::vector<std::string> names;
        dir_list(tmp, names);
        for (auto& f : names)
            file_remove(path(f));
        dir_remove(tmp);
    }
};

static std::string stop_name(int status)
{
    return status == 130 ? "SIGINT" : status == 143 ? "SIGTERM" : status == 129 ? "SIGHUP" : "a signal";
}

// Ends a failed make or check: the fault and what became of DIR.
static int stopped(Maker& m, const std::string& outcome)
{
    m.prog.clear();
    int sig = proc_stopped();
    if (!m.fault.empty())
        say(m.fault);
    if (m.fault.empty() && sig)
        say("stopped by " + stop_name(sig) + "; " + outcome);
    else
        say("stopped; " + outcome);
    return m.fault.empty() && sig ? sig : 1;
}

// The folder that holds the built-in programs, checked for those the plan
// uses.
static bool find_programs(const Plan& plan, const std::string& argv0, std::string& bin)
{
    std::string self = self_path();
    if (self.empty())
        self = argv0;
    bin = path_dir(self);
    for (auto& r : plan.runs) {
        std::string p = bin + "/" + r.words[0] + EXE;
        if (r.source == Source::builtin && !is_program(p)) {
            say("no " + r.words[0] + " beside " + self);
            return false;
        }
    }
    return true;
}

// Makes every missing folder above dir, outermost first; `made` gets those
// it made.
static bool make_parents(const std::string& dir, std::vector<std::string>& made)
{
    std::string up = path_dir(dir);
    if (up == dir || path_kind(up) == Kind::dir)
        return true;
    if (!make_parents(up, made))
        return false;
    if (!dir_make(up)) {
        say("cannot make " + up + ": " + sys_error());
        return false;
    }
    made.push_back(up);
    return true;
}

static int make_set(const Plan& plan, const std::string& dir, int jobs, const std::string& bin)
{
    Kind k = path_kind(dir);
    if (k == Kind::dir) {
        std::vector<std::string> names;
        if (!dir_list(dir, names)) {
            say("cannot read " + dir + ": " + sys_error());
            return 1;
        }
        if (!names.empty()) {
            say("refusing to write into a directory that is not empty: " + dir);
            return 1;
        }
    } else if (k != Kind::none) {
        say("not a directory: " + dir);
        return 1;
    }
    proc_init();
    std::vector<std::string> parents;
    if (!make_parents(dir, parents))
        return 1;
    auto undo_parents = [&] {
        for (auto it = parents.rbegin(); it != parents.rend(); ++it)
            dir_remove(*it);
    };
    std::string up = path_dir(dir);
    std::string tmp = dir_unique(up + "/" + path_base(dir) + ".testset-unfinished-");
    if (tmp.empty()) {
        say("cannot make a temporary directory beside " + dir + ": " + sys_error());
        undo_parents();
        return 1;
    }
    Maker m(plan, bin, tmp, dir, jobs, {false, err_is_terminal(), plan.tests});
    bool ok = m.make();
    // Once renamed, the set is whole: a stop request then changes nothing.
    if (ok && !dir_rename(tmp, dir))
        m.fail("cannot rename " + tmp + " to " + dir + ": " + sys_error()), ok = false;
    if (!ok) {
        m.remove();
        undo_parents();
        return stopped(m, "no test set was made");
    }
    dir_sync(up);
    std::string more;
    if (!plan.solution.empty()) {
        const Run& r = plan.runs[m.slowest_run];
        char t[32];
        std::snprintf(t, sizeof t, "%.2f", m.slowest);
        more = "; the solution's slowest test: " + r.name + " (plan line " + std::to_string(r.line) + "), " + t +
               " s of CPU time";
    }
    m.prog.end(dir, more);
    return 0;
}

static std::string digest_of(const std::string& path, bool& ok)
{
    Handle h = file_open(path);
    ok = h >= 0;
    if (!ok)
        return "";
    Scan s;
    ok = scan(h, "", false, false, nullptr, s);
    file_close(h);
    return s.made.digest;
}

// The first line where two files differ: its number, the archived text and
// the regenerated text, each quoted with its line end.
static std::string first_diff(const std::string& a, const std::string& b)
{
    std::string x, y;
    if (!read_file(a, x) || !read_file(b, y))
        return "";
    size_t i = 0, j = 0;
    for (long long line = 1;; ++line) {
        size_t ei = x.find('\n', i), ej = y.find('\n', j);
        std::string lx = i < x.size() ? x.substr(i, ei == std::string::npos ? std::string::npos : ei + 1 - i) : "";
        std::string ly = j < y.size() ? y.substr(j, ej == std::string::npos ? std::string::npos : ej + 1 - j) : "";
        if (lx != ly)
            return "line " + std::to_string(line) + ": archived " + (lx.empty() ? "(end of file)" : quoted(lx)) +
                   ", regenerated " + (ly.empty() ? "(end of file)" : quoted(ly));
        if (lx.empty())
            return "";
        i += lx.size(), j += ly.size();
    }
}

// testset -c: DIR is exactly the set the plan makes.
static int check_set(const Plan& plan, const std::string& dir, int jobs, const std::string& bin)
{
    if (path_kind(dir) != Kind::dir) {
        say("not a directory: " + dir);
        return 1;
    }
    std::vector<std::string> names;
    if (!dir_list(dir, names)) {
        say("cannot read " + dir + ": " + sys_error());
        return 1;
    }
    proc_init();
    std::string tmp = dir_unique(temp_root() + "/testset-check-");
    if (tmp.empty()) {
        say("cannot make a temporary directory in " + temp_root() + ": " + sys_error());
        return 1;
    }
    Maker m(plan, bin, tmp, dir, jobs, {true, false, plan.tests});
    if (!m.make()) {
        m.remove();
        return stopped(m, dir + " was not checked");
    }

    // The manifest DIR holds, and the one the plan makes.
    std::map<std::string, std::string> listed;
    std::vector<std::string> problems;
    std::string text;
    if (!read_file(dir + "/SHA256SUMS", text)) {
        problems.push_back(dir + "/SHA256SUMS: missing");
    } else {
        size_t pos = 0;
        for (int line = 1; pos < text.size(); ++line) {
            size_t eol = text.find('\n', pos);
            std::string l = text.substr(pos, eol == std::string::npos ? std::string::npos : eol - pos);
            pos = eol == std::string::npos ? text.size() : eol + 1;
            if (l.size() < 67 || l[64] != ' ' || (l[65] != ' ' && l[65] != '*')) {
                problems.push_back(dir + "/SHA256SUMS: line " + std::to_string(line) + " is not a digest line");
                continue;
            }
            listed[l.substr(66)] = l.substr(0, 64);
        }
    }
    std::vector<std::pair<std::string, std::string>> want; // name, digest
    size_t ntests = 0;
    for (size_t i = 0; i < plan.runs.size(); ++i)
        if (!plan.runs[i].refused) {
            ++ntests;
            want.push_back({plan.runs[i].name, m.made[i].digest});
            if (!plan.solution.empty())
                want.push_back({plan.runs[i].name + ".a", m.answers[i].digest});
        }
    bool ok;
    want.push_back({"PLAN", digest_of(m.path("PLAN"), ok)});
    want.push_back({"INDEX", digest_of(m.path("INDEX"), ok)});

    std::map<std::string, bool> present;
    for (auto& n : names)
        present[n] = true;
    bool diff_shown = false;
    for (size_t i = 0; i < want.size(); ++i) {
        auto& [name, digest] = want[i];
        std::string p = dir + "/" + name;
        if (!present.count(name)) {
            problems.push_back(p + ": missing");
            continue;
        }
        std::string got = digest_of(p, ok);
        if (!ok) {
            problems.push_back(p + ": cannot read it: " + sys_error());
            continue;
        }
        if (!listed.count(name))
            problems.push_back(p + ": not listed in SHA256SUMS");
        else if (listed[name] != got)
            problems.push_back(p + ": does not match SHA256SUMS");
        if (got == digest)
            continue;
        if (name == "PLAN") {
            problems.push_back(p + ": differs from " + "the plan");
        } else if (name == "INDEX") {
            problems.push_back(p + ": differs from the plan's index");
        } else {
            std::string where = diff_shown ? "" : first_diff(p, m.path(name));
            diff_shown = diff_shown || !where.empty();
            bool answer = name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0;
            problems.push_back(p + ": differs from the regenerated " + (answer ? "answer" : "test") +
                               (where.empty() ? "" : ": " + where));
        }
    }
    std::map<std::string, bool> wanted;
    for (auto& w : want)
        wanted[w.first] = true;
    for (auto& n : names)
        if (!wanted.count(n) && n != "SHA256SUMS")
            problems.push_back(dir + "/" + n + ": not made by the plan");
    for (auto& [n, d] : listed)
        if (!wanted.count(n) && !present.count(n))
            problems.push_back(dir + "/" + n + ": listed in SHA256SUMS, but missing");
    if (problems.empty() && text != m.sums)
        problems.push_back(dir + "/SHA256SUMS: differs from the manifest the plan makes");
    m.remove();
    for (auto& p : problems)
        say(p);
    if (!problems.empty())
        return 1;
    std::printf("%s: %zu tests verified\n", dir.c_str(), ntests);
    return std::fflush(stdout) == 0 ? 0 : 1;
}

static int list_plan(const Plan& plan)
{
    for (auto& r : plan.runs)
        if (!r.refused)
            std::printf("%s\n", index_line(r).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

int main(int argc, char** argv)
{
    std::vector<std::string> args = args_utf8(argc, argv);
    char mode = 'm';
    int jobs = 0;
    size_t i = 1;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if ((a == "-c" || a == "-n") && mode == 'm') {
            mode = a[1];
        } else if (a.compare(0, 2, "-j") == 0 && jobs == 0) {
            std::string v = a.size() > 2 ? a.substr(2) : ++i < args.size() ? args[i] : "";
            char* end;
            long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end || v[0] < '0' || v[0] > '9' || n < 1 || n > proc_max())
                usage();
            jobs = static_cast<int>(n);
        } else {
            usage();
        }
    }
    size_t operands = args.size() - i;
    if (operands != (mode == 'n' ? 1u : 2u) || (mode == 'n' && jobs))
        usage();
    if (jobs == 0)
        jobs = std::min(proc_cpus(), proc_max());

    Plan plan;
    std::string msg;
    if (!plan_read(args[i], plan, msg)) {
        say(msg);
        return 1;
    }
    if (mode == 'n')
        return list_plan(plan);
    std::string bin;
    if (!find_programs(plan, args[0], bin))
        return 1;
    return mode == 'c' ? check_set(plan, args[i + 1], jobs, bin) : make_set(plan, args[i + 1], jobs, bin);
}
