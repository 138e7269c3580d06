#include "verify.h"

#include "digest.h"
#include "fs.h"
#include "staging.h"
#include "scan.h"
#include "text.h"

#include <cstdio>
#include <vector>

static const char* kind_name(Kind k)
{
    return k == Kind::link ? "a symbolic link" : k == Kind::dir ? "a directory" : "a FIFO, socket or device";
}

static Found hash_file(const std::string& path, const std::atomic<bool>& cancel)
{
    Found f;
    Kind k;
    Handle h = file_open_regular(path, k);
    if (h < 0) {
        if (k == Kind::none || k == Kind::file)
            f.why = sys_error();
        else
            f.regular = false, f.what = kind_name(k);
        return f;
    }
    Digest* d = digest_new();
    std::vector<char> buf(size_t{1} << 16);
    long long n = 0;
    while (d && !cancel && (n = file_read(h, buf.data(), buf.size())) > 0)
        digest_feed(d, buf.data(), static_cast<size_t>(n));
    if (n < 0)
        f.why = sys_error();
    file_close(h);
    if (d) {
        std::string digest = digest_end(d);
        if (n == 0 && !cancel)
            f.digest = digest;
    } else {
        f.why = "no SHA-256 from the system";
    }
    return f;
}

bool read_dir(Pool& pool, const std::string& dir, std::map<std::string, Found>& found, std::string& sums,
              bool& have_sums, std::string& msg)
{
    std::vector<std::string> names;
    if (!dir_list(dir, names)) {
        msg = "cannot read " + clean(dir) + ": " + sys_error();
        return false;
    }
    for (auto& n : names) {
        found[n] = {};
        pool.task<Found>([p = dir + "/" + n, &pool] { return hash_file(p, pool.cancel()); },
                         [&found, n](Found& f) { found[n] = f; });
    }
    std::string why;
    have_sums = found.count("SHA256SUMS") && file_slurp(dir + "/SHA256SUMS", sums, int64_t{1} << 24, why);
    return pool.drain();
}

int stopped(Pool& pool, Report& rep, const std::string& outcome)
{
    int sig = pool.stopped();
    // A stop request that came is the reason, whatever it did to a run.
    if (sig) {
        const char* name = sig == 130 ? "SIGINT" : sig == 143 ? "SIGTERM" : "SIGHUP";
        rep.say("stopped by " + std::string(name) + "; " + outcome);
        return sig;
    }
    if (rep.faulted())
        rep.say(rep.fault());
    rep.say("stopped; " + outcome);
    return 1;
}

namespace {

bool is_answer(const std::string& name) { return name.size() > 2 && name.compare(name.size() - 2, 2, ".a") == 0; }

// How each difference reads, after "DIR/NAME: ".
std::string told(const Problem& p, const std::map<std::string, Found>& found, const std::string& excerpt)
{
    auto f = found.find(p.name);
    bool answer = is_answer(p.name);
    switch (p.kind) {
    case Diff::missing:
        return "missing";
    case Diff::extra:
        return "not made by the plan";
    case Diff::irregular:
        return "not a regular file, but " + f->second.what;
    case Diff::unreadable:
        return "cannot read it: " + f->second.why;
    case Diff::unlisted:
        return "not listed in SHA256SUMS";
    case Diff::unmatched:
        return "does not match SHA256SUMS";
    case Diff::listed_only:
        return "listed in SHA256SUMS, but missing";
    case Diff::differs:
        if (p.name == "PLAN")
            return "differs from the plan";
        if (p.name == "INDEX")
            return "differs from the plan's index";
        return std::string("differs from the regenerated ") + (answer ? "answer" : "test") +
               (excerpt.empty() ? "" : ": " + excerpt);
    case Diff::bad_line:
        return "line " + std::to_string(p.line) + " is not a digest line";
    case Diff::sums_missing:
        return "missing";
    case Diff::sums_differ:
        return "differs from the manifest the plan makes";
    }
    return "";
}

// How many of each kind: "2 tests differ, PLAN differs, 1 file missing".
std::string tally(const std::vector<Problem>& ps)
{
    int64_t tests = 0, answers = 0, missing = 0, extra = 0, odd = 0, sums = 0;
    bool plan = false, index = false;
    for (auto& p : ps) {
        bool answer = is_answer(p.name);
        if (p.kind == Diff::differs)
            p.name == "PLAN" ? plan = true : p.name == "INDEX" ? index = true : answer ? ++answers : ++tests;
        else if (p.kind == Diff::missing)
            ++missing;
        else if (p.kind == Diff::extra)
            ++extra;
        else if (p.kind == Diff::irregular || p.kind == Diff::unreadable)
            ++odd;
        else
            ++sums;
    }
    std::vector<std::string> parts;
    auto add = [&](int64_t n, const char* one, const char* many) {
        if (n)
            parts.push_back(count(n, one, many));
    };
    add(tests, "test differs", "tests differ");
    add(answers, "answer differs", "answers differ");
    if (plan)
        parts.push_back("PLAN differs");
    if (index)
        parts.push_back("INDEX differs");
    add(missing, "file missing", "files missing");
    add(extra, "file not made by the plan", "files not made by the plan");
    add(odd, "file not read", "files not read");
    add(sums, "difference from SHA256SUMS", "differences from SHA256SUMS");
    std::string t;
    for (auto& s : parts) {
        if (!t.empty())
            t += ", ";
        t += s;
    }
    return t;
}

} // namespace

std::vector<std::string> sums_faults(const std::string& shown_dir, const std::map<std::string, Found>& found,
                                     const std::string* sums)
{
    // The set that SHA256SUMS lists stands for the one a plan would make:
    // a file it does not list is then one to name as unlisted, and a digest
    // that differs is named once, as not matching.
    std::vector<int64_t> bad;
    Manifest listed = sums ? sums_parse(*sums, bad) : Manifest{};
    std::vector<std::string> out;
    for (Problem p : compare(listed, sums ? *sums : "", sums, found)) {
        if (p.kind == Diff::differs)
            continue;
        if (p.kind == Diff::extra)
            p.kind = Diff::unlisted;
        out.push_back(shown_dir + "/" + clean(p.name) + ": " + told(p, found, ""));
    }
    return out;
}

int verify_set(int jobs, const Plan& plan, const Options& opt, const std::string& dir)
{
    Report rep(false, false);
    std::string shown_dir = clean(dir), msg;
    if (path_kind(dir) != Kind::dir) {
        rep.say("not a directory: " + shown_dir);
        return 1;
    }
    Staging stage;
    if (!stage.scratch("testset-check-", msg)) {
        rep.say(msg);
        return 1;
    }
    Pool pool(jobs);
    Made made;
    if (!make_tests(pool, plan, opt, stage.path(), shown_dir, rep, made))
        return stopped(pool, rep, shown_dir + " was not checked");
    std::map<std::string, Found> found;
    std::string sums;
    bool have_sums = false;
    if (!read_dir(pool, dir, found, sums, have_sums, msg)) {
        if (!msg.empty())
            rep.fault(msg);
        return stopped(pool, rep, shown_dir + " was not checked");
    }
    std::vector<Problem> ps = compare(made.manifest, made.sums, have_sums ? &sums : nullptr, found);
    // Where a test or answer differs, its first differing line shows how.
    std::vector<std::string> excerpts(ps.size());
    for (size_t i = 0; i < ps.size(); ++i)
        if (ps[i].kind == Diff::differs && ps[i].name != "PLAN" && ps[i].name != "INDEX")
            pool.task<std::string>(
                [a = dir + "/" + ps[i].name, b = stage.at(ps[i].name), &pool] {
                    return first_difference(a, b, &pool.cancel());
                },
                [&excerpts, i](std::string& e) { excerpts[i] = e; });
    if (!pool.drain())
        return stopped(pool, rep, shown_dir + " was not checked");
    for (size_t i = 0; i < ps.size(); ++i)
        rep.say(shown_dir + "/" + clean(ps[i].name) + ": " + told(ps[i], found, excerpts[i]));
    if (!ps.empty()) {
        rep.say(shown_dir + ": not verified: " + tally(ps));
        return 1;
    }
    std::printf("%s: %s verified\n", shown_dir.c_str(), count(plan.tests, "test", "tests").c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
