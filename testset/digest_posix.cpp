// SHA-256 from OpenSSL's libcrypto, which uses the processor's SHA
// instructions where it has them.
#include "digest.h"

#include <openssl/evp.h>

struct Digest {
    EVP_MD_CTX* ctx;
};

Digest* digest_new()
{
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    if (!ctx)
        return nullptr;
    if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(ctx);
        return nullptr;
    }
    return new Digest{ctx};
}

void digest_feed(Digest* d, const char* p, size_t n) { EVP_DigestUpdate(d->ctx, p, n); }

void digest_final(Digest* d, unsigned char out[32])
{
    unsigned int n = 0;
    EVP_DigestFinal_ex(d->ctx, out, &n);
    EVP_MD_CTX_free(d->ctx);
    delete d;
}
