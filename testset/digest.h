// SHA-256, fed in pieces: the platform's library in digest_posix.cpp and
// digest_windows.cpp, the hex that sha256sum prints in digest.cpp.
#pragma once

#include <cstddef>
#include <string>

struct Digest;

// nullptr when the library cannot give one.
Digest* digest_new();
void digest_feed(Digest* d, const char* p, size_t n);
// The 32 bytes of the digest, into out; frees d.
void digest_final(Digest* d, unsigned char out[32]);

// The digest in lower-case hex, as sha256sum prints it; frees d.
std::string digest_end(Digest* d);
// The digest of a text, or "" when the library cannot give one.
std::string digest_of(const std::string& text);
