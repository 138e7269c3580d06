// testset -c: DIR is exactly the set that the plan makes. The set is made
// again under the temporary folder, and its manifest compared with DIR's
// files and DIR's SHA256SUMS; nothing in DIR is trusted or written.
#pragma once

#include "make.h"
#include "manifest.h"
#include "pool.h"

#include <map>
#include <string>
#include <vector>

// Every file in DIR read once, on the pool: a regular file, opened without
// following a link or waiting on a FIFO, is hashed; anything else is named
// for what it is. `sums` gets SHA256SUMS's text where it is a regular file
// of a sane size. False with the message when DIR cannot be read, or on a
// stop.
bool read_dir(Pool& pool, const std::string& dir, std::map<std::string, Found>& found, std::string& sums,
              bool& have_sums, std::string& msg);

// DIR's files against its own SHA256SUMS (`sums`, or none): every file it
// lists there, a regular file with that digest, and no other file but
// SHA256SUMS. A line for each fault, "DIR/NAME: ...", worded as -c words
// it; none when they match.
std::vector<std::string> sums_faults(const std::string& shown_dir, const std::map<std::string, Found>& found,
                                     const std::string* sums);

// The exit status of testset -c, with at most `jobs` programs or checks at
// once.
int verify_set(int jobs, const Plan& plan, const Options& opt, const std::string& dir);


// Ends a run of testset that has stopped: the fault, or the stop request,
// and what became of DIR; the exit status.
int stopped(Pool& pool, Report& rep, const std::string& outcome);
