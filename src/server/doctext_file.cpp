// The readers of document files: they open the file (an archive through
// platform::ZipReader, a PDF's head in one read) and hand it to the readers
// of bytes in doctext.cpp. An Office file is opened as the regular file at
// its path: a link there is not followed and an online-only file is not
// downloaded.
#include <memory>

#include "core/text.h"
#include "core/winpath.h"
#include "platform/bigfile.h"
#include "server/doctext.h"

namespace server {

namespace {

// The archive of a text-bearing Office file; nothing for any other file.
std::unique_ptr<ReaderParts> openOffice(platform::BigFile file, std::string_view path) {
    if (!isOfficeZip(path)) return nullptr;
    auto r = platform::ZipReader::Open(std::move(file));
    if (!r) return nullptr;
    return std::make_unique<ReaderParts>(std::move(*r));
}

}  // namespace

std::string officeText(std::string_view path, size_t max) {
    auto file = platform::BigFile::OpenRegular(path);
    if (!file) return {};
    return officeText(std::move(*file), path, max);
}

std::string officeText(platform::BigFile file, std::string_view path, size_t max) {
    auto zip = openOffice(std::move(file), path);
    if (!zip) return {};
    return officeTextOf(*zip, core::ToLower(core::ExtName(path)), max);
}

std::optional<pictures::SimPicture> officeThumbnail(std::string_view path) {
    auto file = platform::BigFile::OpenRegular(path);
    if (!file) return std::nullopt;
    return officeThumbnail(std::move(*file), path);
}

std::optional<pictures::SimPicture> officeThumbnail(platform::BigFile file, std::string_view path) {
    auto zip = openOffice(std::move(file), path);
    if (!zip) return std::nullopt;
    return officeThumbnailOf(*zip);
}

std::string pdfText(std::string_view path, size_t max) {
    auto head = readHead(path, kPdfHeadBytes);
    if (!head) return {};
    return pdfTextOf(*head, max);
}

core::Result<std::string> readHead(std::string_view path, size_t n) {
    auto f = platform::BigFile::OpenRead(path);
    if (!f) return core::Fail(f.error());
    std::string data(n, '\0');
    auto got = f->Read(data.data(), n);
    data.resize(got ? *got : 0);
    return data;
}

}  // namespace server
