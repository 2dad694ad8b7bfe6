// The verified copy of one file of a move: its content and its named
// streams, each hashed as it is read and read back once written, and what
// else makes it the same file (attributes, times, encryption, its own
// access rules), put on the copy and compared after.
#include <memory>
#include <string>
#include <vector>

#include "core/text.h"
#include "core/winpath.h"
#include "jobs/jobs.h"
#include "modules/relocate.h"
#include "platform/bigfile.h"
#include "platform/crypto.h"
#include "platform/samefile.h"

namespace modules {

namespace {

constexpr size_t kCopyBlock = 1 << 20;

// The SHA-256 of what was read and how much.
struct poured {
    std::string hash;
    int64_t bytes = 0;
};

// Reads in to its end in 1 MiB blocks, hashing each block and writing it to
// out when there is one; the job, when given, counts the bytes.
core::Result<poured> pour(const core::Context& ctx, platform::BigFile& in, platform::BigFile* out,
                          jobs::Job* job) {
    auto hasher = platform::Hasher::New(platform::HashAlgo::Sha256);
    if (!hasher) return core::Fail(hasher.error());
    auto buf = std::make_unique<char[]>(kCopyBlock);
    poured p;
    for (;;) {
        if (auto err = ctx.Err()) return core::Fail(*err);
        auto n = in.Read(buf.get(), kCopyBlock);
        if (!n) return core::Fail(n.error());
        if (*n == 0) break;
        std::string_view block(buf.get(), *n);
        if (out) {
            if (auto st = out->Write(block); !st) return core::Fail(st.error());
        }
        hasher->Write(block);
        p.bytes += static_cast<int64_t>(*n);
        if (job) job->Prog.Bytes += static_cast<int64_t>(*n);
    }
    p.hash = platform::HexLower(hasher->Sum());
    return p;
}

// Copies the named stream of src to the new file dst; the hash of what was
// read.
core::Result<std::string> copyStream(const core::Context& ctx, std::string_view src,
                                     std::string_view dst, const std::string& name) {
    auto in = platform::BigFile::OpenStream(src, name);
    if (!in) return core::Fail(in.error());
    auto out = platform::BigFile::CreateStream(dst, name);
    if (!out) return core::Fail(out.error());
    auto p = pour(ctx, *in, &*out, nullptr);
    if (!p) return core::Fail(p.error());
    if (auto st = out->Flush(); !st) return core::Fail(st.error());
    if (auto st = out->Close(); !st) return core::Fail(st.error());
    return p->hash;
}

bool near(int64_t a, int64_t b, int64_t slackTicks) {
    return (a > b ? a - b : b - a) <= slackTicks;
}

// What of want the copy did not keep, as the user reads it; empty when
// everything was.
std::string notKept(const platform::KeptFacts& want, const platform::KeptFacts& got,
                    std::chrono::nanoseconds slack) {
    const int64_t ticks = slack.count() / 100;
    if (got.Attributes != want.Attributes) return "attributes";
    if (!near(got.Created, want.Created, ticks) ||
        !near(core::UnixNanos(got.Modified) / 100, core::UnixNanos(want.Modified) / 100, ticks)) {
        return "times";
    }
    if (got.Encrypted != want.Encrypted) return "encryption";
    if (got.Streams != want.Streams) return "streams";
    if (got.OwnAccess != want.OwnAccess) return "access rights";
    return "";
}

core::Error verifyFailed(std::string_view src, std::string_view what = "") {
    std::string text = "verification after copy failed for " + core::BaseName(src);
    if (!what.empty()) text += ": its " + std::string(what) + " differ from the original";
    return core::Error::New(std::move(text));
}

// Reads the copy back: its content, each named stream and the kept facts
// must be what was written. The facts as the copy keeps them.
core::Result<platform::KeptFacts> verifyCopy(const core::Context& ctx, std::string_view src,
                                             std::string_view dst, const std::string& hash,
                                             const std::vector<std::string>& streamHashes,
                                             const platform::KeptFacts& want,
                                             std::chrono::nanoseconds slack) {
    auto back = platform::BigFile::OpenRegular(dst);
    if (!back) return core::Fail(back.error());
    auto read = pour(ctx, *back, nullptr, nullptr);
    if (!read) return core::Fail(read.error());
    if (read->hash != hash) return core::Fail(verifyFailed(src));
    auto got = back->Kept();
    if (!got) return core::Fail(got.error());
    if (auto what = notKept(want, *got, slack); !what.empty()) {
        return core::Fail(verifyFailed(src, what));
    }
    for (size_t i = 0; i < want.Streams.size(); ++i) {
        auto in = platform::BigFile::OpenStream(dst, want.Streams[i].Name);
        if (!in) return core::Fail(in.error());
        auto stream = pour(ctx, *in, nullptr, nullptr);
        if (!stream) return core::Fail(stream.error());
        if (stream->hash != streamHashes[i]) return core::Fail(verifyFailed(src, "streams"));
    }
    return got;
}

}  // namespace

core::Status relocCopy(const core::Context& ctx, std::string_view src, std::string_view dst,
                       relocCopying& how, const relocFile& row) {
    auto in = platform::BigFile::OpenRegular(src);
    if (!in) return core::Fail(in.error());
    auto kept = in->Kept();
    if (!kept) return core::Fail(kept.error());
    auto out = platform::BigFile::CreateNew(dst, kept->Encrypted);
    if (!out) {
        if (!out.error().Is(platform::ErrNotEncrypted())) return core::Fail(out.error());
        return core::Fail(core::Format("%s is encrypted and the new drive cannot keep it encrypted",
                                       std::string(src).c_str()));
    }
    if (auto st = how.journal.Record({.path = std::string(dst)}); !st) return st;
    auto content = pour(ctx, *in, &*out, &how.job);
    if (!content) return core::Fail(content.error());
    if (auto st = out->Flush(); !st) return st;
    if (content->bytes != row.size) {
        return core::Fail(core::Format("%s changed size while copying", std::string(src).c_str()));
    }
    // Writing a stream touches the file's times: the streams go first, and
    // the kept facts go on last, through the file's own handle.
    std::vector<std::string> streamHashes;
    for (const auto& s : kept->Streams) {
        auto hash = copyStream(ctx, src, dst, s.Name);
        if (!hash) return core::Fail(hash.error());
        streamHashes.push_back(std::move(*hash));
    }
    if (auto st = out->Keep(*kept); !st) return st;
    if (auto st = out->Close(); !st) return st;
    auto got = verifyCopy(ctx, src, dst, content->hash, streamHashes, *kept, how.slack);
    if (!got) return core::Fail(got.error());
    return how.journal.Record(
        {.path = std::string(dst), .whole = true, .size = content->bytes, .mod = got->Modified});
}

}  // namespace modules
