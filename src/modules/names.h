// Name forms and name patterns of the finders. The names come from outside
// (registry values, file names, option files, program output) and may be of
// any length, so every pattern here is matched by a plain loop that neither
// recurses nor backtracks over the text: a recursive regular-expression
// matcher exhausts a thread's stack on a few kilobytes. Each matcher names
// the expression whose texts it matches, character for character ("\s" is
// the ASCII white space " \t\n\v\f\r", "\b" a change between a word
// character [A-Za-z0-9_] and any other, "." anything but "\n" and "\r", and
// "(?i)" ignores the case of ASCII letters only).
//
// Nothing here touches the disk, so the fuzz targets build these sources as
// they are.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace modules {

// ---- app names and uninstall commands ----

// The comparison form of an app or folder name: white space trimmed, then
// three times over the version or architecture tail (versionTailAt) cut off
// and the rest trimmed, then lower-cased (the Unicode simple mapping) keeping
// only letters of every script, their marks and decimal digits.
std::string NormName(std::string_view s);

// Where the version or architecture tail at the end of s begins, or npos:
// the leftmost match of
// (?i)[\s\-_]*(\(?(x64|x86|64-bit|32-bit|amd64|arm64)\)?|v?\d+(\.\d+)+.*|\s\d{1,4})$
size_t versionTailAt(std::string_view s);

// Program and arguments of an uninstall command line; an msiexec install
// switch is turned into the uninstall switch (msiUninstallArgs).
std::pair<std::string, std::string> ParseUninstallString(std::string_view s);

// Every match of (?i)(^|\s)/I\s*\{ replaced by its first group and "/X{".
std::string msiUninstallArgs(std::string_view args);

// The folder that holds the command's program when that path is absolute
// and the program is not msiexec.exe; otherwise "".
std::string uninstallerDir(std::string_view commandLine);

// Leading and trailing double quotes dropped.
std::string trimQuotes(std::string_view s);

// Where part first occurs in s ignoring the case of ASCII letters, or -1.
int indexFoldASCII(std::string_view s, std::string_view part);

// ---- names in the database servers' folders ----

// ^(mysqld|mariadb|mariadbd|server|mysqld-[\d.]+|mariadb-[\d.]+|mysqld_safe)$
// on a lower-cased option-file section name.
bool isServerSection(std::string_view lowerName);

// Found in the name:
// (?i)^data[\s_\-.]*(backup|bak|broken|corrupt(ed)?|crash(ed|ing)?|from|old|temp|tmp|copy|orig|prev(ious)?|saved?|bad|dead|fail(ed)?)
bool staleStrongName(std::string_view name);
// (?i)^(old|backup|bak|broken|corrupt(ed)?|crash(ed)?)[\s_\-.]*data
bool staleOldPrefixName(std::string_view name);
// (?i)^data[\s_\-.]*\d{4,}
bool staleWeakName(std::string_view name);

// The whole name matches ^\d+\.log$
bool isNumericLogName(std::string_view name);

// ---- tails of dump names: where the leftmost match begins, or npos ----

// \s*\(\d+\)$
size_t copyCounterAt(std::string_view s);
// (?i)[\s_\-]*(-\s*)?copy(\s*\(\d+\))?$
size_t copyWordAt(std::string_view s);
// [\s_\-.]*(\d{4}[-_.]?\d{2}[-_.]?\d{2}([T_\-\s]?\d{2}[-_.:]?\d{2}([-_.:]?\d{2})?)?|\d{10,14})$
size_t stampAt(std::string_view s);
// (?i)[\s_\-.]*(v\d+|backup|bak|old|new|final|latest)$
size_t versionWordAt(std::string_view s);

// ---- names of saved media and copies, found in the name ----

// (?i)^(whatsapp (image|video|audio|ptt|document)|(img|vid|aud|ptt|doc|stk)-\d{8}-wa\d{3,})
bool chatSavedName(std::string_view name);
// (?i)^(screenshot|screen shot|screen_shot|screenshot_|snip|capture|annotation
// \d{4}|snagit|greenshot|lightshot|sharex|image_\d{4}-\d{2}-\d{2})
bool shotNamePrefix(std::string_view stem);
// (?i)\b(screenshot|screen ?capture|snip)\b
bool shotNameWord(std::string_view stem);
// (?i)^(whatsapp image|img-\d{8}-wa\d{4})
bool whatsAppShotName(std::string_view name);
// (?i)(\(\d+\)|\s-\s?copy|\bcopy\b|copy of|_copy|~\d+)
bool hasCopyMarker(std::string_view name);

// The whole text matches ^sha256:[0-9a-f]{64}$
bool isSha256Digest(std::string_view digest);

// ---- names that Organise sorts by ----

// Found in the name:
// (?i)^(img|vid|aud|ptt|doc|stk)-\d{8}-wa\d+|whatsapp (image|video|audio|ptt)
bool waFileName(std::string_view name);
// (?i)^(screenshot|screen shot|screen_shot|capture|snip)
bool shotFileName(std::string_view name);
// The first match of (20[0-3]\d)[-_]?(0[1-9]|1[0-2])[-_]?(0[1-9]|[12]\d|3[01])
// in the name, its three groups joined as YYYYMMDD; "" when none.
std::string nameDate(std::string_view name);

}  // namespace modules
