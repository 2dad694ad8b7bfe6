// The sorting rules of the four ways: which files stay, the type folders,
// the word rules of the smart way, the date folders and the download hosts.
#include <array>
#include <chrono>
#include <map>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "modules/names.h"
#include "organise/organise.h"
#include "platform/origin.h"
#include "server/doctext.h"
#include "server/library.h"

namespace organise {
namespace {

using ExtSet = std::set<std::string, std::less<>>;

// The most text of a document the word rules read.
constexpr size_t kContentText = 3000;

// The sets order with std::less<>, so contains takes the string_view without building a
// std::string. The match is exact: ext must be lower case with its dot, as orgExt returns it.
bool inSet(const ExtSet& set, std::string_view ext) {
    return set.contains(ext);
}

// The rows read folder first, for easy editing, and are turned round once, on the first call, into
// extension to folder. Later calls share that one table.
const std::map<std::string, std::string, std::less<>>& typeFolders() {
    static const auto table = [] {
        const std::vector<std::pair<std::string, std::vector<std::string>>> rows = {
            {"PDFs", {".pdf"}},
            {"Word documents", {".doc", ".docx", ".odt", ".rtf"}},
            {"Spreadsheets", {".csv", ".ods", ".xls", ".xlsx"}},
            {"Presentations", {".odp", ".ppt", ".pptx"}},
            {"Text files", {".md", ".txt"}},
            {"eBooks", {".epub", ".mobi"}},
            {"Photos and images",
             {".arw", ".bmp", ".cr2", ".dng", ".gif", ".heic", ".heif", ".jpeg", ".jpg", ".nef",
              ".png", ".psd", ".raw", ".svg", ".tif", ".tiff", ".webp"}},
            {"Videos",
             {".3gp", ".avi", ".flv", ".m2ts", ".m4v", ".mkv", ".mov", ".mp4", ".mts", ".webm",
              ".wmv"}},
            {"Music and audio",
             {".aac", ".flac", ".m4a", ".mid", ".mp3", ".ogg", ".opus", ".wav", ".wma"}},
            {"Archives", {".7z", ".bz2", ".cab", ".gz", ".rar", ".tar", ".tgz", ".xz", ".zip"}},
            {"Installers", {".appx", ".exe", ".msi", ".msix", ".msixbundle"}},
            {"Android apps", {".apk", ".xapk"}},
            {"Disk images", {".img", ".iso"}},
            {"Database files",
             {".accdb", ".bak", ".db", ".dbf", ".dump", ".mdb", ".sql", ".sqlite", ".sqlite3"}},
            {"Fonts", {".otf", ".ttf", ".woff", ".woff2"}},
            {"Torrents", {".torrent"}},
        };
        std::map<std::string, std::string, std::less<>> byExt;
        for (const auto& [folder, exts] : rows) {
            // emplace keeps what is already there, so if an extension were listed in two rows, the
            // earlier row would win.
            for (const auto& ext : exts) byExt.emplace(ext, folder);
        }
        return byExt;
    }();
    return table;
}

// Web hosts of the services whose downloads get a folder named after them.
const std::map<std::string, std::string, std::less<>>& sourceNames() {
    static const std::map<std::string, std::string, std::less<>> names = {
        {"mail.google.com", "Gmail"},
        {"web.whatsapp.com", "WhatsApp"},
        {"drive.google.com", "Google Drive"},
        {"drive.usercontent.google.com", "Google Drive"},
        {"doc-00-drive.googleusercontent.com", "Google Drive"},
        {"outlook.live.com", "Outlook"},
        {"outlook.office.com", "Outlook"},
        {"onedrive.live.com", "OneDrive"},
        {"www.irctc.co.in", "IRCTC"},
        {"web.telegram.org", "Telegram"},
        {"github.com", "GitHub"},
        {"objects.githubusercontent.com", "GitHub"},
        {"www.dropbox.com", "Dropbox"},
        {"uidai.gov.in", "UIDAI"},
        {"myaadhaar.uidai.gov.in", "UIDAI"},
    };
    return names;
}

// The smart way's reading of a document's first text; "" when it has none.
std::string contentText(std::string_view path, std::string_view ext) {
    // The kind of file decides the reader, and kContentText is handed on as the limit. An
    // extension that no branch takes gives "", which orgSmartFolder treats as having no contents
    // to match.
    if (ext == ".pdf") return server::pdfText(path, kContentText);
    if (server::isOfficeZip(path)) return server::officeText(path, kContentText);
    if (ext == ".txt") {
        // A failed read gives "" too, so an unreadable file is still sorted, by its type.
        auto head = server::readHead(path, kContentText);
        return head ? *head : "";
    }
    return "";
}

// month must be 1 to 12, since the index is not checked and 0 would wrap to a huge one. Both paths
// to monthFolder keep to this: dayOf refuses unreal dates, and a date made from a time point is
// real.
std::string_view monthName(unsigned month) {
    static constexpr std::array<std::string_view, 12> names = {
        "January", "February", "March",     "April",   "May",      "June",
        "July",    "August",   "September", "October", "November", "December"};
    return names[month - 1];
}

std::string monthFolder(std::chrono::year_month_day ymd) {
    // 5 March 2024 gives "2024\03 March": a year folder with a month folder in it. The two-digit
    // number makes the months sort in calendar order by name. The name is copied to a std::string
    // because %s needs a terminating zero, which a string_view does not promise.
    return core::Format("%d\\%02u %s", static_cast<int>(ymd.year()),
                        static_cast<unsigned>(ymd.month()),
                        std::string(monthName(static_cast<unsigned>(ymd.month()))).c_str());
}

// The calendar date of a name's YYYYMMDD, when it is a real day.
std::optional<std::chrono::sys_days> dayOf(std::string_view yyyymmdd) {
    // Digits are not checked, so the text must be eight ASCII digits: "20240305" gives 2024, 3 and
    // 5. Text shorter than six characters would make substr throw.
    auto num = [&](size_t at, size_t n) {
        int v = 0;
        for (char c : yyyymmdd.substr(at, n)) v = v * 10 + (c - '0');
        return v;
    };
    std::chrono::year_month_day ymd{std::chrono::year(num(0, 4)),
                                    std::chrono::month(static_cast<unsigned>(num(4, 2))),
                                    std::chrono::day(static_cast<unsigned>(num(6, 2)))};
    // Refuses days such as 20240230 or a month 13 before the conversion, which has no proper
    // answer for them. orgDateFolder then uses the file's modification time.
    if (!ymd.ok()) return std::nullopt;
    return std::chrono::sys_days(ymd);
}

}  // namespace

bool orgMode(std::string_view mode) {
    return mode == "type" || mode == "smart" || mode == "date" || mode == "source";
}

// Lower-cased because every extension table here is in lower case and compared exactly; ".PDF"
// would otherwise match nothing.
std::string orgExt(std::string_view name) {
    return core::ToLower(core::ExtName(name));
}

// Admits a file to the word rules of orgSmartFolder, on its name and then its contents. ext must
// come from orgExt.
bool orgSmartExt(std::string_view ext) {
    static const ExtSet set = {".pdf",  ".doc",  ".docx", ".odt", ".rtf",  ".txt",
                               ".xls",  ".xlsx", ".ods",  ".csv", ".ppt",  ".pptx",
                               ".odp",  ".jpg",  ".jpeg", ".png", ".heic", ".heif",
                               ".webp", ".tif",  ".tiff", ".bmp"};
    return inSet(set, ext);
}

// These are only tested for the WhatsApp and screenshot names. The word rules do not apply to
// them, so "invoice.mp4" goes to Videos.
bool orgMediaExt(std::string_view ext) {
    static const ExtSet set = {".3gp", ".aac", ".m4a",  ".ogg", ".mov",
                               ".mp3", ".mp4", ".opus", ".webm"};
    return inSet(set, ext);
}

// Each entry is also in orgSmartExt, but the two lists are kept by hand. Spreadsheets,
// presentations, .heif, .tif, .tiff and .bmp are left out here.
bool orgAIExt(std::string_view ext) {
    static const ExtSet set = {".pdf", ".doc",  ".docx", ".odt",  ".rtf", ".txt",
                               ".jpg", ".jpeg", ".png",  ".heic", ".webp"};
    return inSet(set, ext);
}

// The order is a priority, because firstRule stops at the first match: "hall ticket" has to stand
// in a rule before the plain "ticket" of the travel rule. A word with a leading blank, " cv", is
// matched without its plural.
const std::vector<orgSmartRule>& orgSmartRules() {
    static const std::vector<orgSmartRule> rules = {
        {"Invoices and bills",
         {"invoice", "bill", "receipt", "payment", "order id", "order no", "gst", "gstin",
          "recharge", "electricity", "challan", "amount paid", "tax invoice"}},
        {"Bank and finance",
         {"statement",   "bank",    "passbook",    "account no",  "a/c",     "emi",
          "loan",        "upi",     "mutual fund", "itr",         "form 16", "form16",
          "salary slip", "payslip", "pay slip",    "insurance",   "policy",  "premium",
          "tds",         "26as",    "ifsc",        "credit card", "demat"}},
        {"Exam results and tests",
         {"rank list", "ranklist", "merit list", "result", "scorecard", "score card", "typing test",
          "skill test", "cbt", "answer key", "cut off", "cutoff", "admit card", "hall ticket",
          "call letter", "marks"}},
        {"ID and certificates",
         {"aadhaar", "aadhar", "pan card", "e-pan", "epan", "passport", "voter", "driving licence",
          "driving license", "certificate", "marksheet", "mark sheet", "ration card", "domicile",
          "birth cert", "uidai"}},
        {"Tickets and travel",
         {"ticket", "irctc", "pnr", "e-ticket", "eticket", "boarding pass", "flight", "booking",
          "hotel", "itinerary", "redbus", "makemytrip", "train", "bus"}},
        {"Letters and circulars",
         {"circular", "office order", "notification", "memorandum", "gazette", "letter no",
          "ref no", "rbe", "railway board", "sanction", "order no."}},
        {"Study material",
         {"notes", "syllabus", "question paper", "mock test", "chapter", "lecture", "previous year",
          "pyq", "ncert", "study", "exam", "tutorial"}},
        {"Work and reports",
         {"resume", "curriculum vitae", " cv", "offer letter", "appointment letter",
          "experience letter", "report", "proposal", "minutes", "agenda", "presentation",
          "mismatch"}},
    };
    return rules;
}

// Returns the reason a file is left alone, in words, or "" when it may be sorted. The first test
// that fits gives the reason, so a name that starts with a dot and ends in .tmp counts as a system
// file.
std::string orgSkipName(std::string_view name) {
    const std::string lower = core::ToLower(name);
    const std::string ext = orgExt(lower);
    if (lower.starts_with(".") || lower == "desktop.ini" || lower == "thumbs.db" ||
        lower.starts_with("~$"))
        return "system files";
    if (ext == ".lnk" || ext == ".url") return "shortcuts";
    // The extension is compared whole, not by its beginning, so .part and .partial both need an
    // entry.
    for (std::string_view partial : {".crdownload", ".part", ".partial", ".tmp", ".download"}) {
        if (ext == partial) return "downloads still in progress";
    }
    return "";
}

std::string orgTypeFolder(std::string_view name) {
    const auto& table = typeFolders();
    const std::string ext = orgExt(name);
    // The table goes first, so .txt and .md keep their own folder whatever the Library says of
    // them. The result is never empty: an unknown or missing extension still gets one of the two
    // folders below.
    if (auto it = table.find(ext); it != table.end()) return it->second;
    // The Library's text and code extensions that no folder above names.
    return server::libIsTextExt(ext) ? "Code and text" : "Other files";
}

// Brings a name or a text into the form orgMatch searches: lower-case words, one blank between
// them and one at each end. "ElectricityBill2024_Mar(final)" becomes " electricity bill 2024 mar
// final ".
std::string orgWords(std::string_view text) {
    auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    auto isUpper = [](char c) { return c >= 'A' && c <= 'Z'; };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    // A blank between a lower-case letter and a capital, then between a
    // letter and a digit: each pair's second character cannot start another.
    std::string camel;
    // Only a lower-case letter before a capital makes a break, so "GSTBill" stays one word.
    for (size_t i = 0; i < text.size(); ++i) {
        camel += text[i];
        if (i + 1 < text.size() && isLower(text[i]) && isUpper(text[i + 1])) camel += ' ';
    }
    std::string split;
    for (size_t i = 0; i < camel.size(); ++i) {
        split += camel[i];
        // The break is made from letter to digit only: "Form16A" becomes "form 16a", and "2024Mar"
        // stays together.
        if (i + 1 < camel.size() && (isLower(camel[i]) || isUpper(camel[i])) &&
            isDigit(camel[i + 1]))
            split += ' ';
    }
    // Lower-casing has to wait until here, since the camel-case breaks are found by the case of
    // the letters.
    std::string lower = core::ToLower(split);
    for (char& c : lower) {
        if (std::string_view("_-.()[]").find(c) != std::string_view::npos) c = ' ';
    }
    // Splitting and joining shrinks runs of blanks to one, which rule words of several parts, such
    // as "order id", need in order to match. The outer blanks let the first and last word match
    // like the others.
    return " " + core::Join(core::Fields(lower), " ") + " ";
}

// words must come from orgWords, as the search relies on its blanks. Whole words match, and so
// does a plain added "s": "bill" finds "bill" and "bills" but not "billing".
bool orgMatch(std::string_view words, const orgSmartRule& rule) {
    for (const auto& raw : rule.Words) {
        const std::string word = core::ToLower(raw);
        if (word.starts_with(" ")) {
            // The word brings its own front blank; a second one would look for two blanks in a
            // row, which orgWords does not leave between words.
            if (words.find(word + " ") != std::string_view::npos) return true;
            continue;
        }
        if (words.find(" " + word + " ") != std::string_view::npos ||
            words.find(" " + word + "s ") != std::string_view::npos)
            return true;
    }
    return false;
}

namespace {

// Earlier rules win: " train ticket bill " goes to "Invoices and bills", although the travel rule
// would match as well. "" means no rule fits.
std::string firstRule(std::string_view words) {
    for (const auto& rule : orgSmartRules()) {
        if (orgMatch(words, rule)) return rule.Folder;
    }
    return "";
}

}  // namespace

// Goes from special file names to words in the name, then words in the contents, then the type.
// The second value says what decided, and is "" when only the type did.
Sorted orgSmartFolder(std::string_view path, std::string_view name) {
    const std::string ext = orgExt(name);
    if (orgSmartExt(ext) || orgMediaExt(ext)) {
        if (modules::waFileName(name)) return {"WhatsApp media", "WhatsApp file name"};
        if (modules::shotFileName(name)) return {"Screenshots", "screenshot file name"};
    }
    if (orgSmartExt(ext)) {
        // Cutting ext.size() bytes is exact: the extension is in the ASCII list by now, so
        // lower-casing did not change its length.
        std::string_view stem = name.substr(0, name.size() - ext.size());
        if (auto folder = firstRule(orgWords(stem)); !folder.empty()) return {folder, "name"};
        // The file is opened only when its name matched no rule. A name therefore outranks the
        // contents: "invoice.pdf" stays with the invoices even if its text speaks of a passport.
        if (auto text = contentText(path, ext); !text.empty()) {
            if (auto folder = firstRule(orgWords(text)); !folder.empty())
                return {folder, "contents"};
        }
    }
    return {orgTypeFolder(name), ""};
}

std::string orgDateFolder(std::string_view name, core::Time mod, core::Time now) {
    using namespace std::chrono;
    if (auto date = modules::nameDate(name); !date.empty()) {
        // The day counts as midnight UTC, and 24 hours of slack admit a local date already ahead
        // of UTC. At 20:00 UTC on 10 May, a name with 11 May is accepted and one with 12 May is
        // not.
        if (auto day = dayOf(date); day && sys_time<seconds>(*day) <= now + hours(24))
            return monthFolder(year_month_day(*day));
    }
    // The offset is the one in force at mod, and is added before rounding down to a day. A file
    // changed on 31 January at 20:00 UTC, at +5:30, is 01:30 on 1 February and goes to "02
    // February".
    auto local = time_point_cast<seconds>(mod) + seconds(core::LocalOffsetSeconds(mod));
    return monthFolder(year_month_day(floor<days>(local)));
}

std::string orgSourceName(std::string_view host) {
    if (auto it = sourceNames().find(host); it != sourceNames().end()) return "From " + it->second;
    std::string_view rest = host;
    if (rest.starts_with("www.")) rest.remove_prefix(4);
    std::string safe;
    for (char c : rest) {
        // The cast matters where char is signed: bytes of UTF-8 letters would be negative, count
        // as below 32 and become '_'. The listed characters cannot stand in a Windows file name;
        // "localhost:8080" gives "From localhost_8080".
        bool bad = static_cast<unsigned char>(c) < 32 ||
                   std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos;
        safe += bad ? '_' : c;
    }
    return "From " + safe;
}

std::string orgSourceFolder(std::string_view path) {
    auto origin = platform::ReadOrigin(path);
    // No readable origin and an origin without a host are treated alike: "" tells the caller that
    // no source folder applies.
    if (!origin || origin->HostName.empty()) return "";
    return orgSourceName(origin->HostName);
}

}  // namespace organise
