// What bounds the programs that a plan names, and how a run that ended
// badly is told.
#pragma once

#include "plan.h"
#include "proc.h"

#include <string>

// The solution's limits, with `cpu` seconds of CPU time: its memory, a
// wall time of twice `cpu` and one second, and the size of every answer.
Limits solution_limits(const Plan& p, double cpu);

// A program of the plan's, given its words, in the plan's folder, under lim.
Command command_of(const Plan& p, const Program& prog, const Limits& lim);

// How a run that did not succeed ended, for a message: "failed with
// status 1", "was killed by signal 9 (SIGKILL)", "exceeded its CPU time
// limit of 1 s".
std::string how(const Ended& e, const Limits& lim);

// Seconds to a hundredth: "0.25".
std::string secs(double x);
