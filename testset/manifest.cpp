#include "manifest.h"

#include <cctype>
#include <set>

std::string sums_text(const Manifest& m)
{
    std::string t;
    for (auto& e : m)
        t += e.digest + "  " + e.name + "\n";
    return t;
}

static bool is_digest(const std::string& l)
{
    if (l.size() < 67 || l[64] != ' ' || (l[65] != ' ' && l[65] != '*'))
        return false;
    for (size_t i = 0; i < 64; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(l[i])))
            return false;
    return true;
}

Manifest sums_parse(const std::string& text, std::vector<int64_t>& bad)
{
    Manifest m;
    size_t pos = 0;
    for (int64_t no = 1; pos < text.size(); ++no) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos)
            eol = text.size();
        std::string l = text.substr(pos, eol - pos);
        pos = eol + 1;
        if (!l.empty() && l.back() == '\r')
            l.pop_back();
        if (!is_digest(l)) {
            bad.push_back(no);
            continue;
        }
        std::string d = l.substr(0, 64);
        for (auto& c : d)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        m.push_back({l.substr(66), d});
    }
    return m;
}

std::vector<Problem> compare(const Manifest& made, const std::string& made_sums, const std::string* listed_text,
                             const std::map<std::string, Found>& found)
{
    std::vector<Problem> out;
    std::map<std::string, std::string> listed;
    std::vector<int64_t> bad;
    if (listed_text)
        for (auto& e : sums_parse(*listed_text, bad))
            listed[e.name] = e.digest;
    std::set<std::string> wanted;
    for (auto& e : made)
        wanted.insert(e.name);
    wanted.insert("SHA256SUMS");

    if (!listed_text && !found.count("SHA256SUMS"))
        out.push_back({Diff::sums_missing, "SHA256SUMS"});
    for (int64_t no : bad)
        out.push_back({Diff::bad_line, "SHA256SUMS", no});

    // One file: what it is, whether SHA256SUMS holds it, and its bytes.
    auto judge = [&](const std::string& name, const std::string* want) {
        auto f = found.find(name);
        if (f == found.end()) {
            out.push_back({want ? Diff::missing : Diff::listed_only, name});
            return;
        }
        if (!f->second.regular) {
            out.push_back({Diff::irregular, name});
            return;
        }
        if (f->second.digest.empty()) {
            out.push_back({Diff::unreadable, name});
            return;
        }
        if (!want) {
            out.push_back({Diff::extra, name});
            return;
        }
        auto l = listed.find(name);
        if (l == listed.end())
            out.push_back({Diff::unlisted, name});
        else if (l != listed.end() && l->second != f->second.digest)
            out.push_back({Diff::unmatched, name});
        if (f->second.digest != *want)
            out.push_back({Diff::differs, name});
    };
    for (auto& e : made)
        judge(e.name, &e.digest);
    for (auto& [name, f] : found)
        if (!wanted.count(name))
            judge(name, nullptr);
    for (auto& [name, d] : listed)
        if (!wanted.count(name) && !found.count(name))
            out.push_back({Diff::listed_only, name});
    auto sums = found.find("SHA256SUMS");
    if (sums != found.end() && !sums->second.regular)
        out.push_back({Diff::irregular, "SHA256SUMS"});
    else if (listed_text && *listed_text != made_sums)
        out.push_back({Diff::sums_differ, "SHA256SUMS"});
    return out;
}
