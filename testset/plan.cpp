#include "plan.h"

#include "fs.h"

#include <cstdio>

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

        Run r{line, {}, false, "", ""};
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
        bool builtin = false;
        for (auto g : GENERATORS)
            builtin = builtin || w0 == g;
        if (!builtin)
            return bad("not a generator: " + shown(w0) + " (seesaw, funnel or staircase)");
        size_t n = r.words.size();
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
