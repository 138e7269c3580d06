#include "digest.h"

std::string digest_end(Digest* d)
{
    unsigned char md[32];
    digest_final(d, md);
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (unsigned char b : md) {
        s += hex[b >> 4];
        s += hex[b & 15];
    }
    return s;
}

std::string digest_of(const std::string& text)
{
    Digest* d = digest_new();
    if (!d)
        return "";
    digest_feed(d, text.data(), text.size());
    return digest_end(d);
}
