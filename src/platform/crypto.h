// Digests (libgcrypt), random bytes from the system's cryptographic provider,
// and Ed25519 signatures checked by libgcrypt.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/error.h"

namespace platform {

enum class HashAlgo { Sha1, Sha256, Md5 };

// An incremental digest.
class Hasher {
  public:
    static core::Result<Hasher> New(HashAlgo algo);
    Hasher(Hasher&&) noexcept;
    Hasher& operator=(Hasher&&) noexcept;
    ~Hasher();
    void Write(std::string_view data);
    // The raw digest; the hasher is finished afterwards.
    std::string Sum();

  private:
    struct Impl;
    explicit Hasher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// Raw digests of a whole text.
std::string Sha1(std::string_view data);
std::string Sha256(std::string_view data);
std::string Md5(std::string_view data);

std::string HexLower(std::string_view bytes);

// Whether signature (64 bytes) is a valid plain Ed25519 signature of message
// (no context, no pre-hashing) under publicKey (32 bytes); libgcrypt checks
// it. Keys and signatures of another length are refused.
bool Ed25519Verify(std::string_view publicKey, std::string_view message,
                   std::string_view signature);

core::Result<std::string> RandomBytes(size_t n);
// n random bytes as 2n lower-case hexadecimal characters.
core::Result<std::string> RandomHex(size_t n);

}  // namespace platform
