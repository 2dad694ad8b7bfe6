// Names from outside: app and folder names (their comparison form),
// uninstall command lines and the finders' name patterns. The patterns are
// matched by plain loops that must accept exactly the texts of the regular
// expressions they stand for: on inputs short enough for the recursive
// std::regex matcher, every loop is compared with its expression.
#include <map>
#include <regex>
#include <string>
#include <string_view>

#include "core/text.h"
#include "modules/names.h"
#include "targets/targets.h"

namespace {

// Longer texts would take the recursive matcher too deep into the stack.
constexpr size_t kOracleMax = 256;

using std::regex;
constexpr auto icase = std::regex::icase;

// The map is keyed by the pattern text alone, so a pattern must keep the same flags at every call:
// a second call with other flags would get the expression compiled first. The returned reference
// stays valid as patterns are added, because a std::map does not move its elements.
const regex& re(const char* pattern, std::regex::flag_type flags = {}) {
    // Compiled once per pattern text; the targets run on one thread.
    static std::map<std::string, regex> compiled;
    auto it = compiled.find(pattern);
    if (it == compiled.end())
        it = compiled.emplace(pattern, regex(pattern, std::regex::ECMAScript | flags)).first;
    return it->second;
}

// Gives the byte offset of the leftmost match, or npos when nothing matches, so a loop compared
// through sameAt has to return npos for no match too.
size_t searchAt(const std::string& s, const regex& r) {
    std::smatch m;
    if (!std::regex_search(s, m, r)) return std::string::npos;
    return static_cast<size_t>(m.position(0));
}

bool sameAt(const std::string& s, size_t got, const char* pattern, std::regex::flag_type flags,
            const char* what) {
    return fuzz::Check(got == searchAt(s, re(pattern, flags)), what);
}

// A search, so the pattern's own ^ and $ decide how much of the text must fit. In sameWhole the
// whole text must match, and no flags are passed, so its patterns are case-sensitive.
bool sameFound(const std::string& s, bool got, const char* pattern, std::regex::flag_type flags,
               const char* what) {
    return fuzz::Check(got == std::regex_search(s, re(pattern, flags)), what);
}

bool sameWhole(const std::string& s, bool got, const char* pattern, const char* what) {
    return fuzz::Check(got == std::regex_match(s, re(pattern)), what);
}

// The date groups of the first match, joined, as the loop gives them.
bool sameDate(const std::string& s, const std::string& got) {
    std::smatch m;
    // Stays empty without a match, so the loop must then return an empty text. Separators fall
    // outside the groups: "log_2024-03-15" gives "2024" + "03" + "15" = "20240315", while
    // "20241340" gives "" because 13 is no month.
    std::string want;
    if (std::regex_search(s, m, re(R"((20[0-3]\d)[-_]?(0[1-9]|1[0-2])[-_]?(0[1-9]|[12]\d|3[01]))")))
        want = m.str(1) + m.str(2) + m.str(3);
    return fuzz::Check(got == want, "date in a name");
}

bool againstExpressions(const std::string& s) {
    using namespace modules;
    // The offset includes the separators before the version: "App 1.2.3" and "App 12" both give 3,
    // the space, while "App12" gives npos, since a bare number without a dot counts only after
    // white space.
    bool ok =
        sameAt(s, versionTailAt(s),
               R"([\s\-_]*(\(?(x64|x86|64-bit|32-bit|amd64|arm64)\)?|v?\d+(\.\d+)+.*|\s\d{1,4})$)",
               icase, "version tail");
    // Every match is rewritten, in either case, and blanks before the brace are dropped: "msiexec
    // /i {A}" becomes "msiexec /X{A}". $1 puts back the white space in front of the switch.
    ok &= fuzz::Check(
        msiUninstallArgs(s) == std::regex_replace(s, re(R"((^|\s)/I\s*\{)", icase), "$1/X{"),
        "msiexec switch");
    ok &=
        sameWhole(s, isServerSection(s),
                  R"(^(mysqld|mariadb|mariadbd|server|mysqld-[\d.]+|mariadb-[\d.]+|mysqld_safe)$)",
                  "server section");
    ok &= sameFound(
        s, staleStrongName(s),
        R"(^data[\s_\-.]*(backup|bak|broken|corrupt(ed)?|crash(ed|ing)?|from|old|temp|tmp|copy|orig|prev(ious)?|saved?|bad|dead|fail(ed)?))",
        icase, "strongly stale name");
    ok &= sameFound(s, staleOldPrefixName(s),
                    R"(^(old|backup|bak|broken|corrupt(ed)?|crash(ed)?)[\s_\-.]*data)", icase,
                    "stale name, marker first");
    ok &= sameFound(s, staleWeakName(s), R"(^data[\s_\-.]*\d{4,})", icase, "dated data name");
    ok &= sameWhole(s, isNumericLogName(s), R"(^\d+\.log$)", "numbered log");
    ok &= sameAt(s, copyCounterAt(s), R"(\s*\(\d+\)$)", icase, "copy counter");
    ok &= sameAt(s, copyWordAt(s), R"([\s_\-]*(-\s*)?copy(\s*\(\d+\))?$)", icase, "copy word");
    // Without icase, a letter between date and time must be a capital T. Month and day are not
    // range-checked, unlike in sameDate, so "x_99999999" gives 1.
    ok &= sameAt(
        s, stampAt(s),
        R"([\s_\-.]*(\d{4}[-_.]?\d{2}[-_.]?\d{2}([T_\-\s]?\d{2}[-_.:]?\d{2}([-_.:]?\d{2})?)?|\d{10,14})$)",
        {}, "date stamp");
    ok &= sameAt(s, versionWordAt(s), R"([\s_\-.]*(v\d+|backup|bak|old|new|final|latest)$)", icase,
                 "version word");
    // Three checks read the digits after "wa" differently: this one wants at least three,
    // whatsAppShotName four, waFileName one. "IMG-20240101-WA12" therefore passes only waFileName.
    ok &= sameFound(
        s, chatSavedName(s),
        R"(^(whatsapp (image|video|audio|ptt|document)|(img|vid|aud|ptt|doc|stk)-\d{8}-wa\d{3,}))",
        icase, "saved chat media");
    ok &= sameFound(
        s, shotNamePrefix(s),
        R"(^(screenshot|screen shot|screen_shot|screenshot_|snip|capture|annotation \d{4}|snagit|greenshot|lightshot|sharex|image_\d{4}-\d{2}-\d{2}))",
        icase, "screenshot name");
    ok &= sameFound(s, shotNameWord(s), R"(\b(screenshot|screen ?capture|snip)\b)", icase,
                    "screenshot word");
    ok &= sameFound(s, whatsAppShotName(s), R"(^(whatsapp image|img-\d{8}-wa\d{4}))", icase,
                    "WhatsApp picture");
    // _copy needs its own branch because an underscore is a word character: \b finds no word start
    // before "copy" in "a_copy".
    ok &= sameFound(s, hasCopyMarker(s), R"((\(\d+\)|\s-\s?copy|\bcopy\b|copy of|_copy|~\d+))",
                    icase, "copy marker");
    ok &= sameWhole(s, isSha256Digest(s), R"(^sha256:[0-9a-f]{64}$)", "digest");
    ok &= sameFound(s, waFileName(s),
                    R"(^(img|vid|aud|ptt|doc|stk)-\d{8}-wa\d+|whatsapp (image|video|audio|ptt))",
                    icase, "WhatsApp file name");
    ok &= sameFound(s, shotFileName(s), R"(^(screenshot|screen shot|screen_shot|capture|snip))",
                    icase, "screenshot file name");
    ok &= sameDate(s, nameDate(s));
    return ok;
}

}  // namespace

namespace fuzz {

bool Names(Input in) {
    const std::string s(reinterpret_cast<const char*>(in.data()), in.size());
    // The name form holds only lower-case letters and digits, as valid UTF-8.
    const std::string form = modules::NormName(s);
    bool ok = Check(core::ValidUtf8(form), "the name form is valid UTF-8");
    for (size_t i = 0; i < form.size();) {
        size_t len = 0;
        const char32_t r = core::DecodeRune(form, i, len);
        ok &= Check(core::IsLetterOrDigit(r) && core::ToLowerRune(r) == r,
                    "the name form keeps lower-case letters and digits only");
        i += len;
    }
    auto [program, args] = modules::ParseUninstallString(s);
    ok &= Check(program.size() + args.size() <= s.size(), "an uninstall command only shrinks");
    (void)modules::uninstallerDir(s);
    // Longer inputs get only the checks above; 256 bytes is still compared.
    if (s.size() <= kOracleMax) ok &= againstExpressions(s);
    return ok;
}

}  // namespace fuzz
