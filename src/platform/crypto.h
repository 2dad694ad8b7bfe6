// Digests and random bytes from the system's cryptographic provider.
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

core::Result<std::string> RandomBytes(size_t n);
// n random bytes as 2n lower-case hexadecimal characters.
core::Result<std::string> RandomHex(size_t n);

}  // namespace platform
