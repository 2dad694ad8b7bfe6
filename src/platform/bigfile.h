// Whole-file streaming for large files: a handle opened for sequential
// reading or created new (never over an existing file), read and written in
// big blocks, flushed to disk, and removal of one file and making of one
// folder with the system's error. Also the single-entry ZIP archives that dumps are packed into.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/timeutil.h"
#include "platform/fileinfo.h"
#include "platform/handle.h"
#include "platform/samefile.h"

namespace platform {

class BigFile {
  public:
    // Opens for reading; others may read and write meanwhile but not delete.
    static core::Result<BigFile> OpenRead(std::string_view path);
    // Opens for reading and holds the file as it is: while it is open,
    // others may read and run it but not write, rename or delete it.
    static core::Result<BigFile> OpenHeld(std::string_view path);
    // Opens a regular file for reading, a link at the path not followed:
    // a folder, a link or any reparse point that is not a data-only kind, a
    // cloud-only file (reading would download it) and a handle that reached
    // another place after all are refused ("invalid argument"). Facts tells
    // what was opened; reads go through the same handle.
    static core::Result<BigFile> OpenRegular(std::string_view path);
    // Opens for reading the entry at path itself, a link there not
    // followed (for a file known to be no link: one open instead of two).
    // When the file has more than one name, key is set to its FileKey read
    // through the same handle; when it has one name, no other path can
    // share its identity and key is left empty, sparing a query that costs
    // milliseconds under Wine. A failed open leaves key empty too.
    static core::Result<BigFile> OpenReadWithKey(std::string_view path,
                                                 std::optional<std::string>& key);
    // The facts of the open file, read through its handle.
    core::Result<FileInfo> Facts() const;
    // What a copy of the open file keeps (samefile.h), read through its
    // handle, and put on the file through it.
    core::Result<KeptFacts> Kept() const;
    core::Status Keep(const KeptFacts& kept);
    // Creates the file under its name as written (verbatim: a name Windows
    // would trim or read as a device is that file); fails when anything
    // exists at the path. With encrypted the file is made encrypted, or not
    // at all (ErrNotEncrypted) where the drive cannot.
    static core::Result<BigFile> CreateNew(std::string_view path, bool encrypted = false);
    // Opens a named data stream of the file at path for reading, and
    // creates one (failing when it exists), by the verbatim name.
    static core::Result<BigFile> OpenStream(std::string_view path, std::string_view stream);
    static core::Result<BigFile> CreateStream(std::string_view path, std::string_view stream);
    // Creates the file, or empties the one at the path.
    static core::Result<BigFile> CreateOrTruncate(std::string_view path);
    BigFile(BigFile&& other) noexcept = default;
    BigFile& operator=(BigFile&& other) noexcept = default;

    // Bytes read into buf (0 at the end of the file).
    core::Result<size_t> Read(char* buf, size_t len);
    core::Status Write(std::string_view data);
    core::Status Seek(int64_t offset);
    core::Status Flush();
    core::Status Close();
    // Removes the file when its handle closes: for a file made by CreateNew
    // that could not be written whole. Through the handle, so only that file
    // can go.
    core::Status DeleteOnClose();

  private:
    // Takes over the handle to read an archive through it.
    friend class ZipReader;
    BigFile(std::string path, Handle handle) : path_(std::move(path)), handle_(std::move(handle)) {}
    std::string path_;
    Handle handle_;
};

// Removes one file.
core::Status RemoveFile(std::string_view path);
// Makes one folder under its name as written (verbatim); false when
// something already stands at the path, which the caller then looks at.
core::Result<bool> MakeDir(std::string_view path);

// Writes whatever the system still holds of the file's data to the disk
// (FlushFileBuffers), so that a file renamed into place afterwards is whole
// even after a power cut.
core::Status FlushFile(std::string_view path);

// The lower-case hexadecimal SHA-256 of what f holds from where it stands to
// its end, read in 256 KiB pieces.
core::Result<std::string> Sha256Rest(BigFile& f);

// A ZIP archive being written with one Deflate entry. The archive file must
// already exist (made by BigFile::CreateNew) and is overwritten.
class ZipWriter {
  public:
    // zip64 adds the large-file records an entry of 4 GiB or more needs.
    static core::Result<ZipWriter> Open(std::string_view archive, std::string_view entryName,
                                        core::Time modified, int level, bool zip64);
    ZipWriter(ZipWriter&& other) noexcept;
    ZipWriter& operator=(ZipWriter&& other) noexcept;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();
    core::Status Write(std::string_view data);
    // Ends the entry and writes the central directory.
    core::Status Finish();

  private:
    explicit ZipWriter(void* zf) : zf_(zf) {}
    void* zf_;
    bool entryOpen_ = true;
};

// Opens the archive and reads every entry to its end, which checks each
// entry's CRC-32.
core::Status VerifyZip(std::string_view archive);

}  // namespace platform
