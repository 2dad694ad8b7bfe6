/*
 * Makes an Ed25519 key pair through libgcrypt and keeps both halves as raw byte strings. Each
 * signature rebuilds a private key expression from them, so no libgcrypt object outlives a call.
 */
#include "signing.h"

#include <gcrypt.h>

#include <stdexcept>

#include "core/base64.h"

namespace testutil {

namespace {

// Owns one libgcrypt expression and releases it on scope exit, also when a throw cuts the function
// short. A copy would release the same handle twice.
struct sexp {
    gcry_sexp_t p = nullptr;
    ~sexp() {
        if (p) gcry_sexp_release(p);
    }
};

// The bytes of the token named name inside s.
std::string token(gcry_sexp_t s, const char* name) {
    sexp t;
    t.p = gcry_sexp_find_token(s, name, 0);
    if (!t.p) throw std::runtime_error(std::string("no ") + name);
    size_t n = 0;
    // data points into t's expression, so the bytes are copied out before t is destroyed. The
    // explicit length keeps zero bytes inside a key.
    const char* data = gcry_sexp_nth_data(t.p, 1, &n);
    return std::string(data, n);
}

}  // namespace

SigningKey::SigningKey() {
    gcry_check_version(nullptr);
    sexp params, pair;
    if (gcry_sexp_build(&params.p, nullptr, "(genkey (ecc (curve Ed25519) (flags eddsa)))") ||
        gcry_pk_genkey(&pair.p, params.p)) {
        throw std::runtime_error("cannot make an Ed25519 key");
    }
    public_ = token(pair.p, "q");
    // A point may come with the compressed-form prefix 0x40.
    if (public_.size() == 33 && public_[0] == 0x40) public_.erase(0, 1);
    secret_ = token(pair.p, "d");
    if (public_.size() != 32 || secret_.size() != 32) throw std::runtime_error("odd key length");
}

std::string SigningKey::PublicBase64() const {
    return core::Base64(public_);
}

std::string SigningKey::Sign(std::string_view message) const {
    sexp key, data, sig;
    // Each %b consumes an int length and then a pointer. The || chain stops at the first failure,
    // so signing never sees a half-built key.
    if (gcry_sexp_build(&key.p, nullptr,
                        "(private-key (ecc (curve Ed25519) (flags eddsa) (q %b) (d %b)))",
                        static_cast<int>(public_.size()), public_.data(),
                        static_cast<int>(secret_.size()), secret_.data()) ||
        gcry_sexp_build(&data.p, nullptr, "(data (flags eddsa) (hash-algo sha512) (value %b))",
                        static_cast<int>(message.size()), message.data()) ||
        gcry_pk_sign(&sig.p, data.p, key.p)) {
        throw std::runtime_error("cannot sign");
    }
    std::string out = token(sig.p, "r") + token(sig.p, "s");
    if (out.size() != 64) throw std::runtime_error("odd signature length");
    return out;
}

}  // namespace testutil
