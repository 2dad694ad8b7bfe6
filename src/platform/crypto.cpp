#include "platform/crypto.h"

#include "platform/win.h"
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/errors.h"

namespace platform {

struct Hasher::Impl {
    BCRYPT_ALG_HANDLE alg = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    DWORD length = 0;
    ~Impl() {
        if (hash) BCryptDestroyHash(hash);
        if (alg) BCryptCloseAlgorithmProvider(alg, 0);
    }
};

Hasher::Hasher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

core::Result<Hasher> Hasher::New(HashAlgo algo) {
    const wchar_t* id = algo == HashAlgo::Sha1     ? BCRYPT_SHA1_ALGORITHM
                        : algo == HashAlgo::Sha256 ? BCRYPT_SHA256_ALGORITHM
                                                   : BCRYPT_MD5_ALGORITHM;
    auto impl = std::make_unique<Impl>();
    NTSTATUS st = BCryptOpenAlgorithmProvider(&impl->alg, id, nullptr, 0);
    if (st < 0)
        return core::Fail(core::Format("cannot open the hash provider (0x%08lx)",
                                       static_cast<unsigned long>(st)));
    DWORD got = 0;
    st = BCryptGetProperty(impl->alg, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&impl->length),
                           sizeof impl->length, &got, 0);
    if (st < 0) return core::Fail("cannot read the hash length");
    st = BCryptCreateHash(impl->alg, &impl->hash, nullptr, 0, nullptr, 0, 0);
    if (st < 0) return core::Fail("cannot create the hash");
    return Hasher(std::move(impl));
}

void Hasher::Write(std::string_view data) {
    while (!data.empty()) {
        ULONG chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
        BCryptHashData(impl_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk,
                       0);
        data.remove_prefix(chunk);
    }
}

std::string Hasher::Sum() {
    std::string out(impl_->length, '\0');
    BCryptFinishHash(impl_->hash, reinterpret_cast<PUCHAR>(out.data()), impl_->length, 0);
    return out;
}

namespace {
std::string Digest(HashAlgo algo, std::string_view data) {
    auto h = Hasher::New(algo);
    if (!h) return "";  // the system providers are always there on Windows
    h->Write(data);
    return h->Sum();
}
}  // namespace

std::string Sha1(std::string_view data) {
    return Digest(HashAlgo::Sha1, data);
}
std::string Sha256(std::string_view data) {
    return Digest(HashAlgo::Sha256, data);
}
std::string Md5(std::string_view data) {
    return Digest(HashAlgo::Md5, data);
}

std::string HexLower(std::string_view bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

core::Result<std::string> RandomBytes(size_t n) {
    std::string out(n, '\0');
    NTSTATUS st = BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                  static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (st < 0) return core::Fail("the system's random source failed");
    return out;
}

core::Result<std::string> RandomHex(size_t n) {
    auto bytes = RandomBytes(n);
    if (!bytes) return core::Fail(bytes.error());
    return HexLower(*bytes);
}

}  // namespace platform
