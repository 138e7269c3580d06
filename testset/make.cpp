#include "make.h"

#include "digest.h"
#include "fs.h"
#include "bounds.h"
#include "scan.h"
#include "text.h"

#include <map>

namespace {

struct Maker {
    Pool& pool;
    const Plan& plan;
    const Options& opt;
    std::string dir, shown_dir;
    Report& rep;
    Made& made;
    std::vector<size_t> record_of; // by run: its test's record
    std::vector<int> checks_left;  // by run: validators still running
    int64_t most;                  // the size limit, in bytes
    double cap;                    // the solution's CPU time limit here

    std::string path(const std::string& name) const { return dir + "/" + name; }
    std::string in_set(const std::string& name) const { return shown_dir + "/" + name; }
    Record& rec(size_t i) { return made.tests[record_of[i]]; }

    void fail(const std::string& msg)
    {
        rep.fault(msg);
        pool.halt();
    }
    void fail_run(size_t i, const std::string& msg) { fail(run_place(plan.runs[i]) + ": " + msg); }
    void fail_test(size_t i, const std::string& msg)
    {
        fail_run(i, "test " + plan.runs[i].name + ": " + msg);
    }

    // How every file of the set is read: given the set's line end, within
    // the size limit, until a stop.
    ScanArgs scan_args(const std::string& src) const
    {
        ScanArgs a;
        a.src = src;
        a.convert = true;
        a.crlf = plan.crlf;
        a.most = most;
        a.cancel = &pool.cancel();
        return a;
    }

    Limits tool_limits() const
    {
        Limits l;
        l.wall = plan.wall;
        return l;
    }

    void produce(size_t i)
    {
        const Run& r = plan.runs[i];
        if (r.source == Source::file)
            return check(i);
        Command s;
        s.argv = r.words;
        if (r.source == Source::builtin) {
            s.argv[0] = opt.bin + "/" + r.words[0] + EXE;
            s.contain = false;
        } else {
            s.argv[0] = r.path;
            s.dir = plan.folder;
            s.lim = tool_limits();
        }
        s.lim.size = most;
        Handle out = r.refused ? file_null(true) : file_create(path(r.name));
        if (out < 0)
            return fail("cannot write " + in_set(r.refused ? "(the null device)" : r.name) + ": " + sys_error());
        s.out = out;
        pool.run(s, [this, i, out, lim = s.lim](Outcome& o) {
            file_close(out);
            produced(i, o, lim);
        });
    }

    void produced(size_t i, const Outcome& o, const Limits& lim)
    {
        const Run& r = plan.runs[i];
        std::string prog = shown(r.words[0]);
        bool ok = o.end.end == End::exited && o.end.code == 0;
        if (o.end.end == End::not_run)
            return fail_run(i, "cannot run " + clean(r.source == Source::builtin ? r.words[0] : r.path) + ": " +
                                   o.end.why);
        if (r.refused) {
            // A refusal says why, and exits: a crash or silence is a fault.
            if (ok)
                return fail_run(i, "expected a refusal, but the run succeeded");
            if (o.end.end != End::exited)
                return fail_run(i, "expected a refusal, but " + prog + " " + how(o.end, lim) + said(o.msg));
            if (o.msg.empty())
                return fail_run(i, "expected a refusal, but " + prog + " failed with status " +
                                       std::to_string(o.end.code) + " and gave no reason");
            rep.note("refused as expected: " + cut(run_text(r), 200) + said(o.msg));
            return;
        }
        if (!ok)
            return fail_run(i, prog + " " + how(o.end, lim) + said(o.msg));
        if (opt.verbose && !o.msg.empty())
            rep.say(run_place(r) + ": " + prog + " said" + said(o.msg));
        check(i);
    }

    // The test is read once: checked, hashed and given the plan's line end;
    // a file of the plan's is copied as it goes.
    void check(size_t i)
    {
        const Run& r = plan.runs[i];
        bool copy = r.source == Source::file;
        ScanArgs sp = scan_args(copy ? r.path : path(r.name));
        sp.dst = copy ? path(r.name) : path(r.name) + "~";
        sp.in_place = !copy;
        sp.check = plan.stream_check;
        sp.wall = copy ? plan.wall : 0;
        pool.task<Scanned>([sp] { return scan(sp); }, [this, i](Scanned& s) { checked(i, s); }, Pool::front);
    }

    // A fault that scan found, as a message; "" for none.
    std::string scan_fault(size_t i, const Scanned& s, const std::string& file)
    {
        const Run& r = plan.runs[i];
        bool copy = r.source == Source::file && file == r.name;
        switch (s.fault) {
        case Fault::none:
        case Fault::cancelled:
            return "";
        case Fault::read:
            return copy ? run_place(r) + ": cannot read " + shown(r.words.back()) + ": " + s.why
                        : "cannot read " + in_set(file) + ": " + s.why;
        case Fault::write:
            return "cannot write " + in_set(file) + ": " + s.why;
        case Fault::stream:
            return run_place(r) + ": the validator rejected the test: line " + std::to_string(s.line) + ": " +
                   s.reason;
        case Fault::nomem:
            return run_place(r) + ": the validator ran out of memory";
        case Fault::size:
            return run_place(r) + ": " + file + " is larger than the size limit of " + std::to_string(plan.size_mb) +
                   " MB";
        case Fault::wall:
            return run_place(r) + ": copying the file exceeded the wall time limit of " + number(plan.wall) + " s";
        case Fault::no_digest:
            return "no SHA-256 from the system";
        }
        return "";
    }

    void checked(size_t i, const Scanned& s)
    {
        if (s.fault != Fault::none) {
            std::string m = scan_fault(i, s, plan.runs[i].name);
            return m.empty() ? pool.halt() : fail(m);
        }
        Record& t = rec(i);
        t.digest = s.digest;
        t.bytes = s.bytes;
        t.summary = plan.stream_check ? summary_text(s.summary) : count(s.bytes, "byte", "bytes");
        validate(i);
    }

    // Every validator of the plan's reads the test at once.
    void validate(size_t i)
    {
        const Run& r = plan.runs[i];
        checks_left[i] = static_cast<int>(plan.validators.size());
        if (checks_left[i] == 0)
            return solve(i);
        for (auto& v : plan.validators) {
            Command s = command_of(plan, v, tool_limits());
            s.in = file_open(path(r.name));
            if (s.in < 0)
                return fail("cannot read " + in_set(r.name) + ": " + sys_error());
            pool.run(
                s,
                [this, i, &v, in = s.in, lim = s.lim](Outcome& o) {
                    file_close(in);
                    validated(i, v, o, lim);
                },
                Pool::front);
        }
    }

    void validated(size_t i, const Program& v, const Outcome& o, const Limits& lim)
    {
        std::string who = "the validator " + shown(v.word);
        if (o.end.end == End::not_run)
            return fail_test(i, "cannot run " + who + ": " + o.end.why);
        if (o.end.end == End::exited && o.end.code != 0)
            return fail_test(i, who + " rejected it, with status " + std::to_string(o.end.code) + said(o.msg));
        if (o.end.end != End::exited)
            return fail_test(i, who + " " + how(o.end, lim) + said(o.msg));
        if (--checks_left[i] == 0)
            solve(i);
    }

    // The solution answers the test, under its limits, into NAME.a.
    void solve(size_t i)
    {
        if (!plan.solution)
            return finish(i);
        const Run& r = plan.runs[i];
        Command s = command_of(plan, *plan.solution, solution_limits(plan, cap));
        s.in = file_open(path(r.name));
        s.out = file_create(path(r.name + ".a"));
        if (s.in < 0 || s.out < 0) {
            std::string why = sys_error();
            file_close(s.in), file_close(s.out);
            return fail("cannot write " + in_set(r.name + ".a") + ": " + why);
        }
        pool.run(
            s,
            [this, i, in = s.in, out = s.out, lim = s.lim](Outcome& o) {
                file_close(in), file_close(out);
                solved(i, o, lim);
            },
            Pool::front);
    }

    void solved(size_t i, const Outcome& o, const Limits& lim)
    {
        const Run& r = plan.runs[i];
        std::string who = "the solution " + shown(plan.solution->word);
        if (o.end.end == End::not_run)
            return fail_test(i, "cannot run " + who + ": " + o.end.why);
        Limits stated = solution_limits(plan, plan.seconds);
        if (o.end.end != End::exited || o.end.code != 0)
            return fail_test(i, "the solution " + how(o.end, o.end.end == End::cpu ? stated : lim) + said(o.msg));
        if (o.end.cpu > plan.seconds)
            rep.warn("test " + test_place(r) + ": the solution took " +
                     secs(o.end.cpu) + " s of CPU time, over its limit of " + number(plan.seconds) + " s");
        rec(i).cpu = o.end.cpu;
        ScanArgs sp = scan_args(path(r.name + ".a"));
        sp.dst = sp.src + "~";
        sp.in_place = true;
        pool.task<Scanned>([sp] { return scan(sp); },
                           [this, i](Scanned& s) {
                               if (s.fault != Fault::none) {
                                   std::string m = scan_fault(i, s, plan.runs[i].name + ".a");
                                   return m.empty() ? pool.halt() : fail(m);
                               }
                               rec(i).answer = s.digest;
                               rec(i).answer_bytes = s.bytes;
                               finish(i);
                           },
                           Pool::front);
    }

    void finish(size_t i)
    {
        const Run& r = plan.runs[i];
        Record& t = rec(i);
        rep.done(plan.tests, t.bytes + t.answer_bytes, r.name + " " + cut(run_text(r), 200) + ": " + t.summary);
    }

    bool write(const std::string& name, const std::string& text)
    {
        std::string why;
        if (file_put(path(name), text, false, why))
            return true;
        fail("cannot write " + in_set(name) + ": " + why);
        return false;
    }

    // The manifest, in plan order: each test then its answer, then PLAN and
    // INDEX.
    void manifest(const std::string& index)
    {
        for (auto& t : made.tests) {
            made.manifest.push_back({t.run->name, t.digest});
            if (plan.solution)
                made.manifest.push_back({t.run->name + ".a", t.answer});
            made.bytes += t.bytes + t.answer_bytes;
            if (plan.solution && (!made.slowest || t.cpu > made.slowest->cpu))
                made.slowest = &t;
        }
        made.manifest.push_back({"PLAN", digest_of(plan.text)});
        made.manifest.push_back({"INDEX", digest_of(index)});
        for (auto& e : made.manifest)
            made.files.push_back(e.name);
        made.sums = sums_text(made.manifest);
    }

    // Two tests with the same bytes make a set no stronger, but may be
    // meant; each pair is named.
    void warn_duplicates()
    {
        std::map<std::string, const Run*> first;
        for (auto& t : made.tests) {
            auto [it, fresh] = first.insert({t.digest, t.run});
            if (!fresh)
                rep.warn("tests " + test_place(*it->second) + " and " + test_place(*t.run) + " have the same bytes");
        }
    }
};

} // namespace

bool make_tests(Pool& pool, const Plan& plan, const Options& opt, const std::string& dir, const std::string& shown_dir,
                Report& rep, Made& made)
{
    Maker m{pool, plan, opt, dir, shown_dir, rep, made, {}, {}, plan.size_mb << 20,
            opt.check ? 1.5 * plan.seconds : plan.seconds};
    m.record_of.assign(plan.runs.size(), 0);
    m.checks_left.assign(plan.runs.size(), 0);
    for (size_t i = 0; i < plan.runs.size(); ++i)
        if (!plan.runs[i].refused) {
            m.record_of[i] = made.tests.size();
            made.tests.push_back({});
            made.tests.back().run = &plan.runs[i];
        }
    std::string index = index_text(plan);
    if (!m.write("PLAN", plan.text) || !m.write("INDEX", index))
        return false;
    for (size_t i = 0; i < plan.runs.size(); ++i)
        m.produce(i);
    if (!pool.drain() || rep.faulted())
        return false;
    m.manifest(index);
    m.warn_duplicates();
    if (!opt.check && made.slowest && made.slowest->cpu > plan.seconds / 2)
        rep.warn("the solution's slowest test, " + test_place(*made.slowest->run) + ", took " +
                 secs(made.slowest->cpu) + " s of CPU time, more than half its limit of " + number(plan.seconds) + " s");
    return true;
}
