// The master file table of a damaged or crafted drive: the reader and the
// size tree built from what it read. Reading may fail with an error; it may
// not misbehave.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fsx/mft.h"
#include "platform/mft.h"
#include "support/mftbuild.h"
#include "targets/targets.h"

namespace {

// The fuzz input as a volume of `size` bytes: what lies past the input reads
// as zeros, so a seed cut short after its table still passes the reader's
// check that the volume is as large as its boot sector says. Nothing is
// padded ahead: a read copies what the input has and zeroes only the rest
// of the caller's buffer.
class InputSource : public platform::ByteSource {
  public:
    InputSource(std::vector<uint8_t> bytes, int64_t size) : bytes_(std::move(bytes)), size_(size) {}
    core::Result<size_t> ReadAt(std::span<uint8_t> buf, int64_t offset) override {
        if (offset < 0 || offset >= size_) return size_t(0);
        const size_t n = size_t(std::min<int64_t>(int64_t(buf.size()), size_ - offset));
        size_t have = 0;
        if (offset < int64_t(bytes_.size())) {
            have = std::min(n, bytes_.size() - size_t(offset));
            std::memcpy(buf.data(), bytes_.data() + offset, have);
        }
        std::memset(buf.data() + have, 0, n - have);
        return n;
    }

  private:
    std::vector<uint8_t> bytes_;
    int64_t size_;
};

// Volumes claimed larger than this read as ending with the input.
constexpr int64_t kMaxPaddedVolume = int64_t(256) << 20;

// The volume size the boot sector claims (sectors at offset 40 times the
// bytes per sector at offset 11), or the input's own size.
int64_t volumeSize(const std::vector<uint8_t>& image) {
    const int64_t own = int64_t(image.size());
    if (image.size() < 48) return own;
    const uint64_t sector = platform::le16(image.data() + 11);
    uint64_t sectors = 0;
    for (int i = 7; i >= 0; --i) sectors = sectors << 8 | image[40 + size_t(i)];
    if (sector == 0 || sectors > uint64_t(kMaxPaddedVolume) / sector) return own;
    return std::max(own, int64_t(sectors * sector));
}

bool readVolume(std::vector<uint8_t> image) {
    const int64_t size = volumeSize(image);
    auto reader = platform::openMFTFrom(std::make_shared<InputSource>(std::move(image), size), {});
    if (!reader) return true;
    const auto ctx = core::Context::Background();
    auto res = (*reader)->entries(ctx, "C:\\", {});
    if (!res) return true;
    bool ok = fuzz::Check(res->Files >= 0 && res->Dirs >= 0, "counts are not negative");
    auto tree = fsx::TreeFromMFT(ctx, "C:\\", *res, {});
    (void)tree;
    return ok;
}

constexpr size_t kSector = 512;
constexpr size_t kRecord = 1024;
constexpr int64_t kMftLcn = 16;
constexpr size_t kCluster = 4096;

// Writes the update sequence into a record given as its fixed-up content, so
// that the reader's check passes and the fuzzer's bytes reach the parser.
void encodeFixups(std::span<uint8_t> rec) {
    if (!platform::hasFileSignature(rec)) return;
    const size_t u = platform::le16(rec.data() + 4);
    const size_t c = platform::le16(rec.data() + 6);
    if (c < 2 || rec.size() < u + 2 * c || (c - 1) * kSector > rec.size()) return;
    for (size_t i = 1; i < c; ++i) {
        uint8_t* tail = rec.data() + i * kSector - 2;
        rec[u + 2 * i] = tail[0];
        rec[u + 2 * i + 1] = tail[1];
        tail[0] = rec[u];
        tail[1] = rec[u + 1];
    }
}

}  // namespace

namespace fuzz {

bool MftImage(Input in) {
    return readVolume(std::vector<uint8_t>(in.begin(), in.end()));
}

// Records of 1 KiB from cluster 16 of a volume with 512-byte sectors and
// 4 KiB clusters; record 0 (the $MFT's own) comes from the input too.
bool MftRecords(Input in) {
    mftbuild::Layout layout;
    layout.sector = kSector;
    layout.cluster = kCluster;
    layout.recordSize = kRecord;
    std::vector<uint8_t> image = mftbuild::BootSector(layout, kMftLcn);
    const size_t start = kMftLcn * kCluster;
    image.resize(start + in.size());
    std::copy(in.begin(), in.end(), image.begin() + start);
    for (size_t off = start; off + kRecord <= image.size(); off += kRecord) {
        encodeFixups(std::span<uint8_t>(image).subspan(off, kRecord));
    }
    // The volume's size in sectors: the image rounded up to whole clusters.
    const uint64_t sectors = (image.size() + kCluster - 1) / kCluster * (kCluster / kSector);
    mftbuild::put64(image, 40, sectors);
    return readVolume(std::move(image));
}

}  // namespace fuzz
