// An Ed25519 key pair made afresh for a test, through libgcrypt, to sign
// what the program verifies.
#pragma once

#include <string>
#include <string_view>

namespace testutil {

class SigningKey {
  public:
    SigningKey();
    // The public key: 32 raw bytes, and as standard base64.
    const std::string& Public() const { return public_; }
    std::string PublicBase64() const;
    // The 64-byte signature of message.
    std::string Sign(std::string_view message) const;

  private:
    std::string public_;
    std::string secret_;  // the 32-byte seed
};

}  // namespace testutil
