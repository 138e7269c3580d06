// The manifest of a set: the digest of every file in it, in the order of
// SHA256SUMS, which sha256sum can check; and how two manifests, and the
// files of a directory, differ.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Entry {
    std::string name, digest;
};
using Manifest = std::vector<Entry>;

// "DIGEST  NAME" a line, as sha256sum prints it.
std::string sums_text(const Manifest& m);

// The lines of a SHA256SUMS text, in sha256sum's text form ("DIGEST  NAME")
// or binary form ("DIGEST *NAME"); `bad` gets the number of each line that
// is neither.
Manifest sums_parse(const std::string& text, std::vector<int64_t>& bad);

// A file that a directory holds, as it was read.
struct Found {
    bool regular = true;    // false: a link, FIFO, device or directory, `what`
    std::string what;
    std::string digest;     // "" when it could not be read, and why
    std::string why;
};

// Each way a directory can differ from the set a plan makes.
enum class Diff {
    missing,      // the plan makes it; the directory lacks it
    extra,        // the directory holds it; the plan does not make it
    irregular,    // not a regular file
    unreadable,   // could not be read
    unlisted,     // SHA256SUMS does not list it
    unmatched,    // its digest is not the one SHA256SUMS lists
    listed_only,  // SHA256SUMS lists it, but neither the plan nor the directory has it
    differs,      // its bytes are not those the plan makes
    bad_line,     // a line of SHA256SUMS that is no digest line
    sums_missing, // there is no SHA256SUMS
    sums_differ,  // SHA256SUMS is not the manifest the plan makes
};

struct Problem {
    Diff kind;
    std::string name; // the file's, or SHA256SUMS's
    int64_t line = 0; // for bad_line
};

// Every difference between the set that the plan makes (`made`, and its
// SHA256SUMS text), the manifest the directory holds (`listed`, or none),
// and the files it holds (`found`, SHA256SUMS among them), in the order of
// the made set, then the rest by name.
std::vector<Problem> compare(const Manifest& made, const std::string& made_sums, const std::string* listed_text,
                             const std::map<std::string, Found>& found);
