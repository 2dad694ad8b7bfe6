// Ed25519 signature checks through libgcrypt (Windows' own provider has no
// Ed25519).
#include <gcrypt.h>

#include "platform/crypto.h"
#include "platform/gcrypt_init.h"

namespace platform {

namespace {

// Releases an S-expression.
struct sexp {
    // Stays null until a build succeeds, so an early return releases just the expressions already
    // made.
    gcry_sexp_t p = nullptr;
    ~sexp() {
        if (p) gcry_sexp_release(p);
    }
};

}  // namespace

bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature) {
    // Checked first because the signature is split at a fixed offset below: bytes 0 to 31 are r
    // and 32 to 63 are s.
    if (publicKey.size() != 32 || signature.size() != 64) return false;
    InitGcrypt();
    sexp key, sig, data;
    // Each build returns nonzero on failure, so the chain stops at the first one. Every %b takes
    // an int length and then a pointer, hence the casts of the sizes.
    if (gcry_sexp_build(&key.p, nullptr, "(public-key (ecc (curve Ed25519) (flags eddsa) (q %b)))",
                        static_cast<int>(publicKey.size()), publicKey.data()) ||
        gcry_sexp_build(&sig.p, nullptr, "(sig-val (eddsa (r %b) (s %b)))", 32, signature.data(),
                        32, signature.data() + 32) ||
        gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data())) {
        return false;
    }
    // Zero means the signature fits; a wrong signature and an error inside the library both give
    // false.
    return gcry_pk_verify(sig.p, data.p, key.p) == 0;
}

}  // namespace platform
