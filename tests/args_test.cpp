// args_test PRINT_ARGS DIR: starts PRINT_ARGS through testset's process
// layer with words that a command line must quote, and checks that each
// arrives as it was given. It writes its files in DIR. On Windows this
// checks the quoting by the platform's command-line rules; on POSIX, that
// words pass through untouched.
#include "proc.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fputs("usage: args_test PRINT_ARGS DIR\n", stderr);
        return 2;
    }
    const std::vector<std::string> words = {
        "plain", "two words", "", "\"quoted\"", "say \"hi\"", "trailing\\", "trailing\\\\", "back\\slash",
        "\\\"lead", "a\\\\\"b", "tab\there", " lead", "end ", "$HOME", "*", ";", "a|b&c", "%PATH%", "caf\xc3\xa9"};
    std::string dir = argv[2];
    proc_init();
    file_remove(dir + "/args.out"), file_remove(dir + "/args.err");
    Handle out = file_create(dir + "/args.out"), err = file_create(dir + "/args.err");
    if (out < 0 || err < 0) {
        std::fprintf(stderr, "args_test: cannot make files in %s: %s\n", dir.c_str(), sys_error().c_str());
        return 1;
    }
    Job job;
    job.argv = {argv[1]};
    job.argv.insert(job.argv.end(), words.begin(), words.end());
    job.out = out, job.err = err;
    std::string why;
    int c = proc_start(job, why);
    if (c < 0) {
        std::fprintf(stderr, "args_test: cannot run %s: %s\n", argv[1], why.c_str());
        return 1;
    }
    Exit e;
    while (proc_wait(-1, e) != c) {
    }
    std::string got, want;
    char buf[4096];
    long long n;
    file_rewind(out);
    while ((n = file_read(out, buf, sizeof buf)) > 0)
        got.append(buf, static_cast<size_t>(n));
    // The helper writes through text mode, which on Windows ends its lines
    // in CR LF.
    std::string lf;
    for (size_t i = 0; i < got.size(); ++i)
        if (!(got[i] == '\r' && i + 1 < got.size() && got[i + 1] == '\n'))
            lf += got[i];
    for (auto& w : words)
        want += "[" + w + "]\n";
    file_close(out), file_close(err);
    if (e.end != End::exited || e.code != 0 || lf != want) {
        std::fprintf(stderr, "args_test: expected\n%sgot (status %d)\n%s", want.c_str(), e.code, lf.c_str());
        return 1;
    }
    return 0;
}
