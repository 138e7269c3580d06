#include "plan.h"

#include "fs.h"

#include <cstdio>
#include <cstdlib>

const char* const GENERATORS[3] = {"seesaw", "funnel", "staircase"};

std::string quoted(const std::string& s)
{
    std::string t = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            t += '\\';
            t += static_cast<char>(c);
        } else if (c == '\t') {
            t += "\\t";
        } else if (c == '\r') {
            t += "\\r";
        } else if (c == '\n') {
            t += "\\n";
        } else if (c < 0x20 || c > 0x7e) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            t += hex;
        } else {
            t += static_cast<char>(c);
        }
    }
    return t + "\"";
}

std::string shown(const std::string& s)
{
    bool plain = !s.empty() && s.front() != ' ' && s.back() != ' ';
    for (unsigned char c : s)
        plain = plain && c >= 0x20 && c <= 0x7e && c != '"' && c != '\\';
    return plain ? s : quoted(s);
}

std::string run_text(const Run& r)
{
    std::string t;
    for (auto& w : r.words)
    {
        if (!t.empty())
            t += ' ';
        t += shown(w);
    }
    return t;
}

// An optional '-', then one or more digits: what the programs read as a
// decimal integer.
static bool is_int(const std::string& w)
{
    size_t i = !w.empty() && w[0] == '-';
    if (i == w.size())
        return false;
    for (; i < w.size(); ++i)
        if (w[i] < '0' || w[i] > '9')
            return false;
    return true;
}

static bool is_blank(char c) { return c == ' ' || c == '\t'; }

// Whether the program that a plan's word names is there to run; the
// message when it is not.
static bool program_there(const std::string& path, const std::string& word, std::string& msg)
{
    if (path_kind(path) == Kind::none)
        msg = "no such program: " + shown(word);
    else if (!is_program(path))
        msg = "not an executable program: " + shown(word);
    else
        return true;
    return false;
}

std::string index_line(const Run& r)
{
    return r.name + " " + std::to_string(r.line) + " " + run_text(r) + (r.desc.empty() ? "" : " # " + r.desc);
}

bool read_file(const std::string& path, std::string& text)
{
    if (path_kind(path) != Kind::file)
        return false;
    Handle h = file_open(path);
    if (h < 0)
        return false;
    char buf[1 << 16];
    long long n;
    while ((n = file_read(h, buf, sizeof buf)) > 0)
        text.append(buf, static_cast<size_t>(n));
    file_close(h);
    return n == 0;
}

bool plan_read(const std::string& path, Plan& p, std::string& msg)
{
    if (!read_file(path, p.text)) {
        msg = "cannot read the plan: " + path;
        return false;
    }
    // A byte-order mark, and a CR before each LF, belong to the editor that
    // saved the plan, not to its words.
    size_t pos = p.text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
    bool line_end_set = false;
    std::string folder = path_dir(path);
    for (int line = 1; pos < p.text.size(); ++line) {
        size_t eol = p.text.find('\n', pos);
        if (eol == std::string::npos)
            eol = p.text.size();
        std::string text = p.text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
        auto bad = [&](const std::string& m) {
            msg = "plan line " + std::to_string(line) + ": " + m;
            return false;
        };

        Run r{line, {}, false, "", "", Source::builtin, ""};
        bool has_desc = false;
        for (size_t i = 0; i < text.size();) {
            if (is_blank(text[i])) {
                ++i;
                continue;
            }
            size_t j = i;
            while (j < text.size() && !is_blank(text[j]))
                ++j;
            if (text[i] == '#' && !r.words.empty()) {
                // The rest of the line, less the '#' and the blanks around it.
                size_t a = i + 1, b = text.size();
                while (a < b && is_blank(text[a]))
                    ++a;
                while (b > a && is_blank(text[b - 1]))
                    --b;
                r.desc = text.substr(a, b - a);
                has_desc = true;
                break;
            }
            r.words.push_back(text.substr(i, j - i));
            i = j;
        }
        if (r.words.empty() || r.words[0][0] == '#')
            continue;
        const std::string& w0 = r.words[0];
        if (w0 == "line-end") {
            if (has_desc || r.words.size() != 2 || (r.words[1] != "lf" && r.words[1] != "crlf"))
                return bad("expected line-end lf or line-end crlf: " + shown(text));
            if (line_end_set)
                return bad("a second line-end");
            if (!p.runs.empty())
                return bad("line-end must come before the first run");
            line_end_set = true;
            p.crlf = r.words[1] == "crlf";
            continue;
        }
        if (w0 == "solution") {
            if (has_desc || r.words.size() < 3 || r.words.size() > 4)
                return bad("expected solution PATH SECONDS [MEGABYTES]: " + shown(text));
            if (p.solution_line)
                return bad("a second solution");
            if (!p.runs.empty())
                return bad("solution must come before the first run");
            char* end;
            const std::string& s = r.words[2];
            p.seconds = std::strtod(s.c_str(), &end);
            if (s.find_first_not_of("0123456789.") != std::string::npos || *end || !(p.seconds > 0) ||
                p.seconds > 1e6)
                return bad("SECONDS is not a positive number: " + shown(s));
            if (r.words.size() == 4) {
                const std::string& m = r.words[3];
                p.megabytes = std::strtoll(m.c_str(), &end, 10);
                if (m.find_first_not_of("0123456789") != std::string::npos || *end || p.megabytes < 1 ||
                    p.megabytes > 1 << 30)
                    return bad("MEGABYTES is not a positive whole number: " + shown(m));
            }
            if (!is_path(r.words[1]))
                return bad("the solution is not a path: " + shown(r.words[1]) + " (a path holds a /)");
            p.solution_line = line;
            p.solution_word = r.words[1];
            p.solution = program_file(path_from(folder, r.words[1]));
            if (!program_there(p.solution, r.words[1], msg))
                return bad(msg);
            continue;
        }
        size_t n = r.words.size();
        if (w0 == "file") {
            if (n != 2)
                return bad("expected file PATH: " + shown(text));
            r.source = Source::file;
            r.path = path_from(folder, r.words[1]);
            Kind k = path_kind(r.path);
            if (k == Kind::none)
                return bad("no such file: " + shown(r.words[1]));
            if (k != Kind::file)
                return bad("not a regular file: " + shown(r.words[1]));
            p.tests += 1;
            p.runs.push_back(r);
            continue;
        }
        if (is_path(w0)) {
            if (n > 1 && r.words.back() == "refused") {
                r.refused = true;
                r.words.pop_back();
            }
            r.source = Source::program;
            r.path = program_file(path_from(folder, w0));
            if (!program_there(r.path, w0, msg))
                return bad(msg);
            p.tests += !r.refused;
            p.runs.push_back(r);
            continue;
        }
        bool builtin = false;
        for (auto g : GENERATORS)
            builtin = builtin || w0 == g;
        if (!builtin)
            return bad("not a generator: " + shown(w0) + " (seesaw, funnel, staircase, or a path with a /)");
        if (n == 4 && r.words[3] == "refused") {
            r.refused = true;
            r.words.pop_back();
        } else if (n != 3) {
            return bad("expected PROGRAM SIZE SEED, or PROGRAM SIZE SEED refused: " + shown(text));
        }
        if (!is_int(r.words[1]))
            return bad("SIZE is not a decimal integer: " + shown(r.words[1]));
        if (!is_int(r.words[2]))
            return bad("SEED is not a decimal integer: " + shown(r.words[2]));
        p.tests += !r.refused;
        p.runs.push_back(r);
    }
    if (p.runs.empty()) {
        msg = "the plan holds no run";
        return false;
    }
    if (p.tests == 0) {
        msg = "the plan makes no test";
        return false;
    }
    // Test k is named k, zero-padded to the width of the number of tests
    // and at least two digits wide; a refusal takes no number.
    size_t width = std::to_string(p.tests).size();
    width = width < 2 ? 2 : width;
    int k = 0;
    for (auto& r : p.runs)
        if (!r.refused) {
            std::string s = std::to_string(++k);
            r.name = std::string(width - s.size(), '0') + s;
        }
    return true;
}
