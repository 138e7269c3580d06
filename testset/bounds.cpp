#include "bounds.h"

#include "text.h"

#include <cstdio>

Limits solution_limits(const Plan& p, double cpu)
{
    Limits l;
    l.cpu = cpu;
    l.mem = p.megabytes << 20;
    l.wall = 2 * cpu + 1;
    l.size = p.size_mb << 20;
    return l;
}

Command command_of(const Plan& p, const Program& prog, const Limits& lim)
{
    Command c;
    c.argv = {prog.path};
    c.argv.insert(c.argv.end(), prog.args.begin(), prog.args.end());
    c.dir = p.folder;
    c.lim = lim;
    return c;
}

std::string how(const Ended& e, const Limits& lim)
{
    switch (e.end) {
    case End::exited:
        return "failed with status " + std::to_string(e.code);
    case End::signal:
        return "was killed by " + signal_text(e.code);
    case End::cpu:
        return "exceeded its CPU time limit of " + number(lim.cpu) + " s";
    case End::mem:
        return "exceeded its memory limit of " + std::to_string(lim.mem >> 20) + " MB";
    case End::wall:
        return "exceeded its wall time limit of " + number(lim.wall) + " s";
    case End::size:
        return "exceeded its output size limit of " + std::to_string(lim.size >> 20) + " MB";
    case End::not_run:
        return "could not run: " + e.why;
    }
    return "";
}

std::string secs(double x)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", x);
    return b;
}
