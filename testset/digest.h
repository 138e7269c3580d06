// SHA-256 from the platform's library, fed in pieces.
#pragma once

#include <cstddef>
#include <string>

struct Digest;

// nullptr when the library cannot give one.
Digest* digest_new();
void digest_feed(Digest* d, const char* p, size_t n);
// The digest in lower-case hex, as sha256sum prints it; frees d.
std::string digest_end(Digest* d);
