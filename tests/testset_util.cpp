#include "testset_util.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

const bool subreaper = prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& text, mode_t mode)
{
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), mode);
}

std::string sha(const std::string& bytes) { return run(SHA256SUM, {}, Out::pipe, bytes).out.substr(0, 64); }

std::string direct(const std::string& prog, const std::string& size, const std::string& seed)
{
    return run(fs::path(TESTSET).parent_path() / prog, {size, seed}).out;
}

std::string crlf(const std::string& s)
{
    std::string t;
    for (char c : s)
        t += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return t;
}

std::set<std::string> listing(const std::string& dir)
{
    std::set<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        names.insert(e.path().filename());
    return names;
}

Tmp::Tmp()
{
    char t[] = "/tmp/testset-test.XXXXXX";
    path = mkdtemp(t);
}

Tmp::~Tmp() { fs::remove_all(path); }

Result testset(const Words& args, const std::string& ts) { return run(ts, args); }

const std::string USAGE = "usage: testset [-f] [-v] [-j N] PLAN DIR\n"
                          "       testset -c [-j N] PLAN DIR\n"
                          "       testset -r [-j N] [-o FILE] PLAN DIR [PATH...]\n"
                          "       testset -n PLAN\n";

bool no_child_left()
{
    for (int i = 0; i < 2000; ++i) {
        pid_t p = waitpid(-1, nullptr, WNOHANG);
        if (p < 0 && errno == ECHILD)
            return true;
        if (p == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::vector<std::string> leftovers(const std::string& parent)
{
    std::vector<std::string> v;
    for (auto& n : listing(parent))
        if (n.find(".testset-") != std::string::npos)
            v.push_back(n);
    return v;
}

std::string with_standins(const Tmp& t, const std::map<std::string, std::string>& scripts)
{
    std::string bin = t / "bin";
    fs::create_directories(bin);
    fs::copy_file(TESTSET, bin + "/testset", fs::copy_options::overwrite_existing);
    for (const char* p : {"seesaw", "funnel", "staircase"}) {
        fs::remove(bin + "/" + p);
        if (scripts.count(p))
            spit(bin + "/" + p, "#!/bin/sh\n" + scripts.at(p), 0755);
        else
            fs::create_symlink(fs::path(TESTSET).parent_path() / p, bin + "/" + p);
    }
    return bin + "/testset";
}

std::string blocking_standins(const Tmp& t)
{
    fs::create_directory(t / "marks");
    std::map<std::string, std::string> scripts;
    for (const char* p : {"seesaw", "funnel", "staircase"})
        scripts[p] = "if [ \"$1\" = -77 ]; then : >\"" + t / "marks" + "/$$\"; exec sleep 1000; fi\nexec \"" +
                     (fs::path(TESTSET).parent_path() / p).string() + "\" \"$@\"\n";
    return with_standins(t, scripts);
}

void helper(const std::string& name, const std::string& path)
{
    fs::create_directories(fs::path(path).parent_path());
    fs::copy_file(HELPERS "/helper_" + name, path, fs::copy_options::overwrite_existing);
}

pid_t start_testset(const std::string& ts, const Words& args, const std::string& out, const std::string& err)
{
    Spawn how;
    how.out = out, how.err = err;
    how.group = true;
    return spawn(ts, args, how);
}

int status_of(pid_t pid)
{
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

bool eventually(const std::function<bool()>& cond)
{
    for (int i = 0; i < 6000; ++i) {
        if (cond())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

size_t count_lines(const std::string& path)
{
    std::string s = slurp(path);
    return static_cast<size_t>(std::count(s.begin(), s.end(), '\n'));
}
