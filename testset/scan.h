// One read of a file: it is checked as a command stream where asked, and
// hashed, with each line end made the set's as it goes; the converted
// bytes go to a new file. The check sees the bytes as they came, and the
// read stops at the first fault that they decide.
#pragma once

#include "checker.h"

#include <atomic>
#include <cstdint>
#include <string>

struct ScanArgs {
    std::string src;         // the file to read
    std::string dst;         // where the bytes go; "" to write nothing
    bool in_place = false;   // dst replaces src, and is written only when a line end changes
    bool convert = false;    // make each line end crlf's
    bool crlf = false;
    bool check = false;      // check it as a command stream
    int64_t most = 0;        // the most bytes it may hold, as written; 0 for no bound
    double wall = 0;         // seconds it may take; 0 for no bound
    const std::atomic<bool>* cancel = nullptr;
};

enum class Fault { none, read, write, stream, nomem, size, wall, cancelled, no_digest };

struct Scanned {
    Fault fault = Fault::none;
    std::string why;     // the system's reason for a read or write fault
    int64_t line = 0;    // a stream fault's line, and its reason
    std::string reason;
    std::string digest;  // of the bytes as written
    int64_t bytes = 0;
    Summary summary{};   // of a checked stream
};

Scanned scan(const ScanArgs& s);

// Where two files first differ: the line number, the byte offset of that
// line, and a short excerpt of it from each, quoted with its line end, or
// "(end of file)"; reads both once, a block at a time. Empty when they are
// the same, or one cannot be read.
std::string first_difference(const std::string& a, const std::string& b, const std::atomic<bool>* cancel);
