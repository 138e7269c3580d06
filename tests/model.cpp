#include "run.h"

#include <stdexcept>
#include <utility>

namespace {

struct Model {
    Draws d;
    std::vector<int32_t> t;
    std::string out;

    void line(const std::string& s) { out += s + "\n"; }
    void add(int64_t v) { line("ADD " + std::to_string(v)); }

    void shuffle(int64_t passes)
    {
        auto index = [&] { return static_cast<size_t>(d.next() * d.next() % static_cast<int32_t>(t.size())); };
        for (int64_t p = 0; p < passes; ++p) {
            size_t i = index();
            size_t j = index();
            std::swap(t[i], t[j]);
        }
    }

    // Bases 34000, 68000, ... for `pairs` pairs, shuffled by five passes a
    // pair, after the header line.
    void bases(int32_t header, int32_t pairs)
    {
        for (int32_t k = 1; k <= pairs; ++k)
            t.push_back(34000 * k);
        shuffle(5LL * pairs);
        line(std::to_string(header));
    }

    // The two ADD lines of a pair, the base first on an even coin.
    void pair(int64_t base, int64_t off)
    {
        bool even = d.next() % 2 == 0;
        add(even ? base : base + off);
        add(even ? base + off : base);
    }
};

} // namespace

std::string model_stream(const std::string& prog, int32_t size, int32_t seed)
{
    Model m{{static_cast<uint32_t>(seed)}, {}, {}};
    if (prog == "funnel") {
        int32_t n = size > 87000 ? 87000 : size;
        if (n > 0)
            n -= n % 3;
        int32_t L = n > 0 ? n / 3 : 0;
        m.bases(n, L);
        for (int32_t i = 0; i < L; ++i) {
            m.pair(m.t[i], L - i);
            m.line("FIND");
        }
    } else if (prog == "seesaw") {
        int32_t n = size > 0 ? size - size % 8 : size;
        int32_t L = n > 0 ? n / 4 : 0;
        m.bases(n, L);
        // Step k: the pair at 2k takes the falling offset L - k, the pair
        // at 2k + 1 the rising offset k + 1.
        for (int32_t k = 0; k < L / 2; ++k) {
            for (int32_t q : {0, 1}) {
                int32_t off = q == 0 ? L - k : k + 1;
                m.pair(m.t[2 * k + q], off);
                m.line("FIND");
                m.line("DEL " + std::to_string(m.t[2 * k + q] + off));
            }
        }
    } else if (prog == "staircase") {
        int32_t h = size / 2;
        if (h < 1)
            throw std::invalid_argument("staircase fails below size 2");
        m.line(std::to_string(2 * h + 1));
        // Gaps 1, 2, 3, ... upward from the last entry.
        for (int64_t k = h - 1; k >= 0; --k)
            m.t.push_back(static_cast<int32_t>(1 + k * (k + 1) / 2));
        m.shuffle(100);
        m.add(999999999);
        for (int32_t v : m.t) {
            m.add(v);
            m.line("FIND");
        }
    } else {
        throw std::invalid_argument("no model of " + prog);
    }
    return m.out;
}
