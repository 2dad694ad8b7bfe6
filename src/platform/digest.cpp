// Digests through libgcrypt, which uses the processor's SHA instructions:
// the system's provider hashes several times slower under Wine, and the
// duplicate finder hashes gigabytes.
#include <gcrypt.h>

#include "platform/crypto.h"
#include "platform/gcrypt_init.h"

#include <mutex>

namespace platform {

struct Hasher::Impl {
    gcry_md_hd_t md = nullptr;
    int algo = 0;
    // md is still null when New gives up because the digest could not be opened.
    ~Impl() {
        if (md) gcry_md_close(md);
    }
};

Hasher::Hasher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it. A moved-from Hasher holds no Impl, so Write and Sum must not be called on it.
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

core::Result<Hasher> Hasher::New(HashAlgo algo) {
    InitGcrypt();
    auto impl = std::make_unique<Impl>();
    impl->algo = algo == HashAlgo::Sha1     ? GCRY_MD_SHA1
                 : algo == HashAlgo::Sha256 ? GCRY_MD_SHA256
                                            : GCRY_MD_MD5;
    if (gcry_md_open(&impl->md, impl->algo, 0) != 0) return core::Fail("cannot create the hash");
    return Hasher(std::move(impl));
}

void Hasher::Write(std::string_view data) {
    gcry_md_write(impl_->md, data.data(), data.size());
}

std::string Hasher::Sum() {
    // gcry_md_read finishes the digest and returns memory that belongs to the handle, so the bytes
    // are copied out: 20 for SHA-1, 32 for SHA-256, 16 for MD5.
    const unsigned char* d = gcry_md_read(impl_->md, impl_->algo);
    return std::string(reinterpret_cast<const char*>(d), gcry_md_get_algo_dlen(impl_->algo));
}

namespace {
std::string Digest(HashAlgo algo, std::string_view data) {
    auto h = Hasher::New(algo);
    if (!h) return "";  // only when the library is out of memory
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
    // The bytes are taken as unsigned so that the shift stays within 0 to 15: 0xAB gives digits 10
    // and 11, "ab". A signed char could index before the table.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void InitGcrypt() {
    static std::once_flag once;
    // Threads that arrive during the first call wait until it is done. gcry_check_version has to
    // come first, because it initialises the library, and secure memory is turned off before
    // initialisation is declared finished.
    std::call_once(once, [] {
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

}  // namespace platform
