// Document text and Office thumbnails: small, bounded readers of the plain
// text of Word, PowerPoint, Excel and OpenDocument files, of the picture
// such a file stores as its own thumbnail, and of the visible text of simple
// PDF files. They never run macros or resolve fonts, read a bounded part of
// the file, and give up quietly: every failure is the empty text or no
// picture. They share no state, so any number may run at once.
//
// The readers of bytes (doctext.cpp) need no Windows call and are fuzzed as
// they are; the readers of files (doctext_file.cpp) open the file and hand
// its bytes or its archive to them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "pictures/image.h"
#include "platform/bigfile.h"
#include "platform/zipread.h"

namespace server {

// The most bytes read of any one archive part; longer content is cut.
inline constexpr size_t kZipEntryMax = size_t{8} << 20;
// The most of a PDF read, the streams taken of it and the inflated bytes
// kept of each stream.
inline constexpr size_t kPdfHeadBytes = size_t{3} << 20;
inline constexpr int kPdfMaxStreams = 40;
inline constexpr size_t kPdfStreamMax = size_t{256} << 10;
// The most tags of one XML part that are parsed: the first tags of a part
// hold far more text than any caller asks for, and each tag parsed is held
// in memory until the part is read.
inline constexpr size_t kXmlMaxTags = size_t{1} << 17;
// The largest stored thumbnail decoded, checked on the picture's declared
// size before any pixel is decoded (stored thumbnails are a few hundred
// pixels wide; a small file can declare a huge picture).
inline constexpr int kOfficeThumbMaxSide = 4096;

// Whether text may be read from files of this lower-case extension (with
// its dot): true for the six text-bearing Office and OpenDocument types,
// false for the macro-enabled ones and any other extension.
bool officeExt(std::string_view ext);
// Whether the path's extension, compared in lower case, is text-bearing.
bool isOfficeZip(std::string_view path);

// An open archive as the readers here use it: its entries in archive order
// and one entry read at a time. platform::ZipReader is one; the fuzz
// targets read archives held in memory.
class ZipParts {
  public:
    virtual ~ZipParts() = default;
    virtual const std::vector<platform::ZipEntry>& Entries() const = 0;
    virtual core::Status OpenEntry(size_t i) = 0;
    virtual core::Result<size_t> Read(char* buf, size_t len) = 0;
    virtual core::Status CloseEntry() = 0;
};

// platform::ZipReader as the readers here take it.
class ReaderParts final : public ZipParts {
  public:
    explicit ReaderParts(platform::ZipReader r) : r_(std::move(r)) {}
    const std::vector<platform::ZipEntry>& Entries() const override { return r_.Entries(); }
    core::Status OpenEntry(size_t i) override { return r_.OpenEntry(i); }
    core::Result<size_t> Read(char* buf, size_t len) override { return r_.Read(buf, len); }
    core::Status CloseEntry() override { return r_.CloseEntry(); }

  private:
    platform::ZipReader r_;
};

// Entry i's content, at most kZipEntryMax bytes (longer content is cut).
core::Result<std::string> readZipEntry(ZipParts& zip, size_t i);

// Appends the text of one XML part to out until out holds max bytes or
// more: paragraphs, shared strings and table rows end lines, cells end with
// two blanks, line breaks and tabs are kept. Only the part's first
// kXmlMaxTags tags are read; its depth costs no stack.
void xmlText(std::string_view xml, std::string& out, size_t max);
// The Office text of an open archive whose file has the lower-case
// extension ext: at most max bytes, trimmed.
std::string officeTextOf(ZipParts& zip, std::string_view ext, size_t max);
// The stored thumbnail of an open archive, decoded as RGBA.
std::optional<pictures::SimPicture> officeThumbnailOf(ZipParts& zip);
// A stored picture decoded as RGBA, only when it is a JPEG, PNG or GIF
// of at most kOfficeThumbMaxSide pixels on each side.
std::optional<pictures::SimPicture> decodeThumbnail(std::string_view data);

// Appends the literal strings of a PDF content stream that read as text.
void pdfStrings(std::string_view data, std::string& out, size_t max);
// The text of a PDF's first bytes (see pdfText).
std::string pdfTextOf(std::string_view data, size_t max);

// The document's text, at most max bytes, trimmed; empty when the path is
// not a text-bearing Office type, is no regular file (a link, an
// online-only file), cannot be opened as an archive, or no part yields text.
std::string officeText(std::string_view path, size_t max);
// The same of a file the caller has opened; path names its type.
std::string officeText(platform::BigFile file, std::string_view path, size_t max);
// The picture the document stores as its thumbnail.
std::optional<pictures::SimPicture> officeThumbnail(std::string_view path);
std::optional<pictures::SimPicture> officeThumbnail(platform::BigFile file, std::string_view path);
// The text found in the content streams of the first 3 MiB of a PDF,
// trimmed; empty when the file cannot be read or does not begin with "%PDF".
// Reading stops once the text holds max bytes; the last string added may
// pass it.
std::string pdfText(std::string_view path, size_t max);

// Up to the first n bytes of the file, in one read; only a failure to open
// is an error, a failed read gives no bytes.
core::Result<std::string> readHead(std::string_view path, size_t n);

}  // namespace server
