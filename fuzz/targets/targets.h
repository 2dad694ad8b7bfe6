// Fuzz targets of the parsers that read untrusted bytes: state files (JSON,
// gzip), stored times, path texts, the NTFS master file table of a
// damaged or crafted drive, the finders' readers, winget's console output,
// pictures, HTTP requests, the ranges asked of a served file, the file
// index's records, app packages and documents (Office archives and PDF
// heads), and whole PDFs as the PDF tools read and join them. Each target takes one input and answers
// false when a property the code promises does not hold; memory errors and
// undefined behaviour are the sanitizers' to find. The same targets build
// into libFuzzer binaries (fuzz/CMakeLists.txt, scripts/fuzz.sh) and into
// the test that replays every kept input under
// Wine.
#pragma once

#include <cstdint>
#include <span>

namespace fuzz {

using Input = std::span<const uint8_t>;

bool Json(Input in);
bool Time(Input in);
bool Path(Input in);
bool Gunzip(Input in);
// The input is a whole volume image.
bool MftImage(Input in);
// The input is the table's records, laid out behind a fixed boot sector.
bool MftRecords(Input in);
// App and folder names, uninstall commands and the finders' name patterns.
bool Names(Input in);
// A MySQL or MariaDB option file.
bool MyIni(Input in);
// Other programs' files: the first byte chooses the reader.
bool AppFiles(Input in);
// Other programs' output: the first byte chooses the reader.
bool ToolOutput(Input in);
// winget's upgrade listing.
bool Winget(Input in);
// A picture file as the picture decoder reads it.
bool Pictures(Input in);
// The bytes one connection delivers; the first byte chooses how they are cut.
bool HttpRequest(Input in);
// The file index and its checkpoint: the first byte chooses the record.
bool IndexFile(Input in);
// App packages' manifests and entry names; the first byte chooses the reader.
bool Packages(Input in);
// A file's content served for a request's Range and condition headers.
bool HttpContent(Input in);
// Steam's files: the first byte chooses the library list or a manifest.
bool SteamFiles(Input in);
// An Office or OpenDocument archive, or one of its XML parts: the first
// byte chooses.
bool OfficeZip(Input in);
// The head of a PDF file.
bool PdfText(Input in);
// A whole PDF file opened by the program's own reader.
bool PdfParse(Input in);
// A whole PDF file's pages, walked and their contents decoded.
bool PdfPages(Input in);
// A whole PDF file's pages joined into a new file, which must read back.
bool PdfJoin(Input in);

struct Target {
    const char* name;  // the folder under fuzz/corpus
    bool (*run)(Input);
};
// One target a line.
// clang-format off
inline constexpr Target kTargets[] = {
    {"json", Json},
    {"time", Time},
    {"path", Path},
    {"gunzip", Gunzip},
    {"mft_image", MftImage},
    {"mft_records", MftRecords},
    {"names", Names},
    {"myini", MyIni},
    {"app_files", AppFiles},
    {"tool_output", ToolOutput},
    {"winget", Winget},
    {"pictures", Pictures},
    {"http_request", HttpRequest},
    {"index_file", IndexFile},
    {"packages", Packages},
    {"http_content", HttpContent},
    {"steam_files", SteamFiles},
    {"office_zip", OfficeZip},
    {"pdf_text", PdfText},
    {"pdf_parse", PdfParse},
    {"pdf_pages", PdfPages},
    {"pdf_join", PdfJoin},
};
// clang-format on

// Reports a broken property on stderr; returns ok.
bool Check(bool ok, const char* what);

}  // namespace fuzz
