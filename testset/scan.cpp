#include "scan.h"

#include "digest.h"
#include "fs.h"
#include "text.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

using Clock = std::chrono::steady_clock;

static constexpr size_t BLOCK = size_t{1} << 16;

namespace {

// Makes each line end the set's as the bytes pass. What a line end is in
// the source is decided at its first LF, wherever that comes: before it the
// bytes pass as they are, but for a CR at the end of a block, held back
// until the next byte tells whether it ends the first line.
struct Convert {
    enum { unknown, same, add, strip } mode = unknown;
    bool on, crlf;
    bool held_cr = false; // unknown or strip: a CR ended the last block
    char prev = 0;        // add: the last byte passed
    bool changes() const { return mode == add || mode == strip; }

    size_t pass(const char* in, size_t n, char* out)
    {
        size_t k = 0;
        for (size_t i = 0; i < n; ++i) {
            char c = in[i];
            if (mode == unknown && c == '\n') {
                bool src_crlf = held_cr || (i > 0 && in[i - 1] == '\r');
                mode = !on || src_crlf == crlf ? same : crlf ? add : strip;
                if (mode == strip && !held_cr)
                    --k; // the CR before this LF was passed already
                else if (mode != strip && held_cr)
                    out[k++] = '\r';
                held_cr = false;
                if (mode == add)
                    out[k++] = '\r';
                out[k++] = prev = c;
                continue;
            }
            if (mode == same) {
                out[k++] = c;
            } else if (mode == add) {
                if (c == '\n' && prev != '\r')
                    out[k++] = '\r';
                out[k++] = prev = c;
            } else {
                // unknown and strip hold a CR until the next byte.
                if (held_cr && (mode == unknown || c != '\n'))
                    out[k++] = '\r';
                held_cr = c == '\r';
                if (!held_cr)
                    out[k++] = c;
                else if (mode == unknown && i + 1 < n)
                    out[k++] = c, held_cr = false;
            }
        }
        return k;
    }
    // The end of the bytes: a CR still held goes out.
    size_t end(char* out)
    {
        size_t k = held_cr ? 1 : 0;
        if (held_cr)
            out[0] = '\r';
        held_cr = false;
        return k;
    }
};

struct Closer {
    Handle h = -1;
    ~Closer() { file_close(h); }
};

} // namespace

Scanned scan(const ScanArgs& s)
{
    Scanned r;
    auto fail = [&](Fault f, std::string why = "") {
        r.fault = f;
        r.why = why;
        return r;
    };
    std::unique_ptr<Checker, void (*)(Checker*)> chk(s.check ? check_new(fresh_seed()) : nullptr, check_free);
    if (s.check && !chk)
        return fail(Fault::nomem);
    std::unique_ptr<Digest, void (*)(Digest*)> d(digest_new(), [](Digest* x) {
        if (x)
            digest_end(x);
    });
    if (!d)
        return fail(Fault::no_digest);
    Closer in, out;
    in.h = file_open(s.src, s.in_place);
    if (in.h < 0)
        return fail(Fault::read, sys_error());
    if (!s.dst.empty() && !s.in_place && (out.h = file_create(s.dst)) < 0)
        return fail(Fault::write, sys_error());
    std::vector<char> ib(BLOCK), ob(2 * BLOCK + 1);
    Convert conv{};
    conv.on = s.convert, conv.crlf = s.crlf;
    auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(s.wall));
    for (bool last = false; !last;) {
        if (s.cancel && *s.cancel)
            return fail(Fault::cancelled);
        if (s.wall > 0 && Clock::now() > deadline)
            return fail(Fault::wall);
        long long got = file_read(in.h, ib.data(), BLOCK);
        if (got < 0)
            return fail(Fault::read, sys_error());
        size_t n = static_cast<size_t>(got);
        last = n == 0;
        if (chk && n > 0 && !check_feed(chk.get(), ib.data(), n))
            break;
        bool was_known = conv.mode != Convert::unknown;
        // Once the line end is known to stay, the bytes pass as they came.
        const char* p = conv.mode == Convert::same ? ib.data() : ob.data();
        size_t m = conv.mode == Convert::same ? n : last ? conv.end(ob.data()) : conv.pass(ib.data(), n, ob.data());
        // In place, the file is written anew only once a line end changes:
        // what passed before, which the conversion left as it was, is copied
        // from the start first; a CR that it held back is not among it.
        if (s.in_place && !was_known && conv.changes()) {
            if ((out.h = file_create(s.dst)) < 0)
                return fail(Fault::write, sys_error());
            Closer again;
            again.h = file_open(s.src);
            for (int64_t left = r.bytes; left > 0;) {
                long long k = again.h < 0 ? -1 : file_read(again.h, ib.data(), std::min<int64_t>(left, BLOCK));
                if (k <= 0)
                    return fail(Fault::read, sys_error());
                if (!file_write(out.h, ib.data(), static_cast<size_t>(k)))
                    return fail(Fault::write, sys_error());
                left -= k;
            }
        }
        digest_feed(d.get(), p, m);
        r.bytes += static_cast<int64_t>(m);
        if (s.most > 0 && r.bytes > s.most)
            return fail(Fault::size);
        if (out.h >= 0 && m > 0 && !file_write(out.h, p, m))
            return fail(Fault::write, sys_error());
    }
    if (chk && !check_end(chk.get())) {
        if (check_nomem(chk.get()))
            return fail(Fault::nomem);
        r.fault = Fault::stream;
        r.line = check_line(chk.get());
        r.reason = check_reason(chk.get());
        return r;
    }
    if (chk)
        r.summary = check_summary(chk.get());
    r.digest = digest_end(d.release());
    // A file of the set starts going to disk now, to be synced with the
    // others at the end.
    Handle written = out.h >= 0 ? out.h : s.in_place ? in.h : -1;
    if (written >= 0 && !file_writeback(written))
        return fail(Fault::write, sys_error());
    if (s.in_place && out.h >= 0) {
        // A file cannot be replaced while it is open on Windows.
        file_close(in.h), in.h = -1;
        file_close(out.h), out.h = -1;
        if (!file_replace(s.dst, s.src))
            return fail(Fault::write, sys_error());
    }
    return r;
}

namespace {

// A file read a block at a time, one byte after another.
struct Bytes {
    Handle h;
    std::vector<char> b = std::vector<char>(BLOCK);
    size_t at = 0, n = 0;
    bool bad = false;
    // The next byte, or -1 at the end.
    int next()
    {
        if (at == n) {
            long long k = file_read(h, b.data(), b.size());
            bad = bad || k < 0;
            n = k > 0 ? static_cast<size_t>(k) : 0, at = 0;
            if (n == 0)
                return -1;
        }
        return static_cast<unsigned char>(b[at++]);
    }
};

// Up to 48 bytes of a line from where it differs, to its line end.
std::string rest_of_line(Bytes& f, bool& more)
{
    std::string t;
    more = false;
    for (int c; t.size() < 48;) {
        if ((c = f.next()) < 0)
            return t;
        t += static_cast<char>(c);
        if (c == '\n')
            return t;
    }
    more = true;
    return t;
}

} // namespace

std::string first_difference(const std::string& a, const std::string& b, const std::atomic<bool>* cancel)
{
    Closer ca, cb;
    ca.h = file_open(a), cb.h = file_open(b);
    if (ca.h < 0 || cb.h < 0)
        return "";
    Bytes x{ca.h}, y{cb.h};
    int64_t line = 1, offset = 0;
    std::string head; // the line so far, its last 24 bytes once it is long
    bool head_cut = false;
    for (;; ++offset) {
        if ((offset & 0xfffff) == 0 && cancel && *cancel)
            return "";
        int p = x.next(), q = y.next();
        if (x.bad || y.bad || (p < 0 && q < 0))
            return "";
        if (p == q) {
            if (p == '\n') {
                ++line, head.clear(), head_cut = false;
            } else {
                head += static_cast<char>(p);
                if (head.size() > 48)
                    head.erase(0, head.size() - 24), head_cut = true;
            }
            continue;
        }
        auto show = [&](Bytes& f, int c) {
            if (c < 0)
                return std::string("(end of file)");
            bool more;
            std::string t = (head_cut ? head.substr(head.size() - 24) : head) + static_cast<char>(c);
            if (c != '\n')
                t += rest_of_line(f, more);
            else
                more = false;
            return (head_cut ? "\xe2\x80\xa6" : "") + quoted(t) + (more ? "\xe2\x80\xa6" : "");
        };
        std::string sx = show(x, p), sy = show(y, q);
        return "line " + std::to_string(line) + ", byte " + std::to_string(offset) + ": archived " + sx +
               ", regenerated " + sy;
    }
}
