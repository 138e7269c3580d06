// testset: makes a whole test set from a plan, every test checked and
// answered, with an index and a manifest of digests; checks a set against
// its plan; lists what a plan makes. See testset(1).
#include "bounds.h"
#include "fs.h"
#include "judge.h"
#include "make.h"
#include "path.h"
#include "plan.h"
#include "pool.h"
#include "proc.h"
#include "staging.h"
#include "text.h"
#include "verify.h"

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

[[noreturn]] static void usage()
{
    std::fputs("usage: testset [-f] [-v] [-j N] PLAN DIR\n"
               "       testset -c [-j N] PLAN DIR\n"
               "       testset -r [-j N] [-o FILE] PLAN DIR [PATH...]\n"
               "       testset -n PLAN\n",
               stderr);
    std::exit(2);
}

static void say(const std::string& msg) { std::fprintf(stderr, "testset: %s\n", msg.c_str()); }

// The folder that holds the built-in programs, checked for those the plan
// uses.
static bool find_programs(const Plan& plan, const std::string& argv0, std::string& bin)
{
    std::string self = self_path();
    if (self.empty())
        self = argv0;
    bin = path_dir(self);
    for (auto& r : plan.runs)
        if (r.source == Source::builtin && !is_program(bin + "/" + r.words[0] + EXE)) {
            say("no " + r.words[0] + " beside " + clean(self));
            return false;
        }
    return true;
}

static int list_plan(const Plan& plan)
{
    for (auto& r : plan.runs)
        if (r.refused)
            std::printf("refused %d %s\n", r.line, run_text(r).c_str());
        else
            std::printf("%s\n", index_line(r).c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}

static int make_set(int jobs, const Plan& plan, const Options& opt, const std::string& dir, bool replace)
{
    std::string msg, shown_dir = clean(dir);
    Staging stage;
    if (!stage.beside(dir, replace, msg)) {
        say(msg);
        return 1;
    }
    // The pool goes first on every way out, with all it runs, and only then
    // the directory they wrote in.
    Pool pool(jobs);
    Report rep(true, err_is_terminal());
    pool.every(200, [&rep] { rep.tick(); });
    Made made;
    if (!make_tests(pool, plan, opt, stage.path(), shown_dir, rep, made))
        return stopped(pool, rep, "no test set was made");
    if (!stage.commit(pool, made.files, made.sums, msg)) {
        if (!msg.empty())
            rep.fault(msg);
        return stopped(pool, rep, "no test set was made");
    }
    std::string more;
    if (made.slowest)
        more = "; the solution's slowest test: " + test_place(*made.slowest->run) + ", " + secs(made.slowest->cpu) +
               " s of CPU time";
    rep.end(shown_dir, more);
    return 0;
}

int main(int argc, char** argv)
{
    std::vector<std::string> args = args_utf8(argc, argv);
    char mode = 'm';
    int jobs = 0;
    bool replace = false, verbose = false;
    std::string tsv;
    size_t i = 1;
    for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
        const std::string& a = args[i];
        if (a == "--") {
            ++i;
            break;
        }
        if ((a == "-c" || a == "-n" || a == "-r") && mode == 'm') {
            mode = a[1];
        } else if (a == "-f" && !replace) {
            replace = true;
        } else if (a == "-o" && tsv.empty() && i + 1 < args.size() && !args[i + 1].empty()) {
            tsv = args[++i];
        } else if (a == "-v" && !verbose) {
            verbose = true;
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
    bool counted = mode == 'r' ? operands >= 2 : operands == (mode == 'n' ? 1u : 2u);
    if (!counted || (mode == 'n' && jobs) || (mode != 'm' && (replace || verbose)) || (mode != 'r' && !tsv.empty()))
        usage();

    Plan plan;
    std::string msg;
    if (!plan_read(args[i], plan, msg)) {
        say(msg);
        return 1;
    }
    if (mode == 'n')
        return list_plan(plan);
    std::vector<Program> paths(operands - 2);
    for (size_t k = 0; k < paths.size(); ++k)
        if (!plan_program(args[i + 2 + k], paths[k], msg)) {
            say(msg);
            return 1;
        }
    Options opt;
    opt.check = mode == 'c';
    opt.verbose = verbose;
    if (!find_programs(plan, args[0], opt.bin))
        return 1;
    proc_init();
    // A plan that names a program of its own runs it contained, which needs
    // what holds a run together to be there.
    bool programs = plan.solution || !plan.validators.empty() || plan.checker || !plan.submissions.empty() ||
                    !paths.empty();
    for (auto& r : plan.runs)
        programs = programs || r.source == Source::program;
    if (programs && !proc_ready(msg)) {
        say(msg);
        return 1;
    }
    int status;
    // Running out of memory unwinds, so that every directory made for the
    // work is removed on the way out.
    try {
        int n = jobs ? jobs : std::min(proc_cpus(), proc_max());
        const std::string& dir = args[i + 1];
        status = mode == 'c'   ? verify_set(n, plan, opt, dir)
                 : mode == 'r' ? judge_set(n, plan, opt, dir, paths, tsv)
                               : make_set(n, plan, opt, dir, replace);
    } catch (const std::bad_alloc&) {
        say("out of memory; " + std::string(mode == 'm' ? "no test set was made" : "nothing was checked"));
        status = 1;
    }
    proc_end_strays();
    return status;
}
