// Writes the generated part of the seed corpus: volume images and table
// records made with the test record builder, and (given the folder that
// tests/platform/mft_images.sh fills) real ntfs-3g images cut down to the
// bytes up to the end of their table.
//   make_seeds <fuzz/corpus> [<folder of n.img, p.img, o.img>]
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/mft.h"
#include "support/mftbuild.h"

namespace {

void write(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    std::printf("%s: %zu bytes\n", path.c_str(), bytes.size());
}

std::vector<std::vector<uint8_t>> sampleRecords(const mftbuild::Layout& l) {
    using namespace mftbuild;
    std::vector<std::vector<uint8_t>> recs(24);
    Record root = Folder(".", 5);
    recs[5] = EncodeRecord(root, l.recordSize);
    recs[16] = EncodeRecord(Folder("Users", 5), l.recordSize);
    recs[17] = EncodeRecord(File("notes.txt", 16, 600, 0, 1600000000), l.recordSize);
    recs[18] = EncodeRecord(File("big.bin", 16, 5 << 20, 5 << 20, 1700000000), l.recordSize);
    recs[19] = EncodeRecord(Folder("deep", 16), l.recordSize);
    recs[20] = EncodeRecord(File("x.dat", 19, 70000, 73728, 1500000000), l.recordSize);
    return recs;
}

// The default layout's table as the records target takes it: from cluster
// 16 on, each record in its fixed-up form.
std::vector<uint8_t> tableRecords(const std::vector<uint8_t>& image, const mftbuild::Layout& l) {
    const size_t start = 16 * l.cluster;
    std::vector<uint8_t> out(image.begin() + start, image.end());
    for (size_t off = 0; off + l.recordSize <= out.size(); off += l.recordSize) {
        platform::fixup(std::span<uint8_t>(out).subspan(off, l.recordSize), l.sector);
    }
    return out;
}

void realImage(const std::string& dir, const char* name, const std::string& outDir) {
    std::ifstream in(dir + "/" + name + ".img", std::ios::binary);
    if (!in) return;
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto src = std::make_shared<mftbuild::MemSource>(bytes);
    auto reader = platform::openMFTFrom(src, {});
    if (!reader) return;
    int64_t end = 0;
    for (const auto& r : (*reader)->runs) {
        if (r.lcn >= 0) end = std::max(end, (r.lcn + r.length) * (*reader)->clusterSize);
    }
    if (end <= 0 || end > 512 * 1024) return;  // too large to fuzz well
    bytes.resize(size_t(end));
    write(outDir + "/real-" + name + ".img", bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_seeds <fuzz/corpus> [<mft image folder>]\n");
        return 2;
    }
    const std::string corpus = argv[1];
    mftbuild::Layout plain;
    auto image = mftbuild::BuildImage(plain, sampleRecords(plain));
    write(corpus + "/mft_image/seeds/builder-4k.img", image);
    write(corpus + "/mft_records/seeds/builder.bin", tableRecords(image, plain));

    mftbuild::Layout small;
    small.cluster = 512;
    small.mftRuns = {{4, 20}, {40, 28}};  // a table in two pieces
    write(corpus + "/mft_image/seeds/builder-512-fragmented.img",
          mftbuild::BuildImage(small, sampleRecords(small)));

    if (argc > 2) {
        for (const char* name : {"n", "p", "o"})
            realImage(argv[2], name, corpus + "/mft_image/seeds");
    }
    return 0;
}
