// Making a set: every run of the plan, its test checked, validated and
// answered, into a staging directory, each test a record on its way to the
// manifest.
#pragma once

#include "manifest.h"
#include "plan.h"
#include "pool.h"
#include "report.h"

#include <string>
#include <vector>

struct Options {
    std::string bin;      // the folder of the built-in programs
    bool check = false;   // for -c: the solution may run to 1.5 times its limit, with a warning past it
    bool verbose = false; // show what successful runs wrote on standard error
};

// What a test became.
struct Record {
    const Run* run = nullptr;
    std::string digest, answer; // the test's and its answer's
    int64_t bytes = 0, answer_bytes = 0;
    double cpu = -1;            // the solution's CPU time on it
    std::string summary;        // the check's, or its size
};

struct Made {
    std::vector<Record> tests;
    Manifest manifest;              // the tests and answers, PLAN and INDEX
    std::vector<std::string> files; // every file of the set, but SHA256SUMS
    std::string sums;
    int64_t bytes = 0;
    const Record* slowest = nullptr; // the solution's slowest test
};

// Makes every test of the plan into `dir`, which messages call `shown_dir`;
// false once a fault or a stop has stopped it, the fault kept in `rep`.
bool make_tests(Pool& pool, const Plan& plan, const Options& opt, const std::string& dir, const std::string& shown_dir,
                Report& rep, Made& made);
