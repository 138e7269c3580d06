// SHA-256 from the system's Cryptography API: Next Generation.
#include "digest.h"

#include <windows.h>
#include <bcrypt.h>

struct Digest {
    BCRYPT_HASH_HANDLE h;
};

// One provider for the whole process, opened by the first digest; threads
// may share it, each with hashes of its own.
static BCRYPT_ALG_HANDLE provider()
{
    static const BCRYPT_ALG_HANDLE alg = [] {
        BCRYPT_ALG_HANDLE a = nullptr;
        return BCryptOpenAlgorithmProvider(&a, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 ? a : nullptr;
    }();
    return alg;
}

Digest* digest_new()
{
    BCRYPT_ALG_HANDLE alg = provider();
    BCRYPT_HASH_HANDLE h;
    if (!alg || BCryptCreateHash(alg, &h, nullptr, 0, nullptr, 0, 0) != 0)
        return nullptr;
    return new Digest{h};
}

void digest_feed(Digest* d, const char* p, size_t n)
{
    // BCryptHashData takes at most 2^32 - 1 bytes a call.
    while (n > 0) {
        ULONG k = n > 0x40000000 ? 0x40000000 : static_cast<ULONG>(n);
        BCryptHashData(d->h, reinterpret_cast<PUCHAR>(const_cast<char*>(p)), k, 0);
        p += k;
        n -= k;
    }
}

void digest_final(Digest* d, unsigned char out[32])
{
    BCryptFinishHash(d->h, out, 32, 0);
    BCryptDestroyHash(d->h);
    delete d;
}
