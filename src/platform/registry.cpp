/*
 * Reads, lists, writes and deletes registry keys and values, taking UTF-8 text and converting it
 * to UTF-16 for Windows. Writes share one path: SetValue converts the name, createKey opens or
 * creates the key, and KeyCloser closes it on return. Value reads use RegGetValueW, which needs no
 * open key, and fold every failure into an empty optional; listings, writes and deletions report
 * the error of a failed open. RegSubKeys, RegString and RegDWORDView let the caller choose the
 * registry view, while writes and deletions use the 64-bit one.
 */
#include "platform/registry.h"

#include "platform/win.h"

#include "core/text.h"
#include "platform/binding.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace platform {

namespace {

constexpr REGSAM kRead = 0x20019;
// The constants ending in 64 include 0x100 (KEY_WOW64_64KEY), so a 32-bit process is not
// redirected to the 32-bit view.
constexpr REGSAM kRead64 = 0x20119;
constexpr REGSAM kWrite64 = 0x20106;
constexpr REGSAM kAll64 = 0xF013F;
// The longest value name the registry holds, with its NUL.
constexpr DWORD kMaxValueName = 16384;
// How often a value whose data outgrows the buffer is read again.
constexpr int kValueReadTries = 3;

HKEY HiveKey(std::string_view root) {
    return reinterpret_cast<HKEY>(hive(root));
}

// Declared right after a successful open so that each later return closes the key. It owns the
// handle, so a copy would close it twice.
struct KeyCloser {
    HKEY key = nullptr;
    ~KeyCloser() {
        if (key) RegCloseKey(key);
    }
};

// On success the caller owns the handle and must close it.
core::Result<HKEY> openKey(std::string_view root, std::string_view path, REGSAM access) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExW(HiveKey(root), wpath->c_str(), 0, access, &key);
    if (rc != ERROR_SUCCESS) return core::Fail(WinError(static_cast<uint32_t>(rc)));
    return key;
}

// Opens the key if it exists, otherwise creates it along with its missing parents. The caller owns
// the handle.
core::Result<HKEY> createKey(std::string_view root, std::string_view path) {
    auto wpath = u16(path);
    if (!wpath) return core::Fail(ErrInvalidText());
    HKEY key = nullptr;
    LONG rc = RegCreateKeyExW(HiveKey(root), wpath->c_str(), 0, nullptr, 0, kWrite64, nullptr, &key,
                              nullptr);
    if (rc != ERROR_SUCCESS) return core::Fail(WinError(static_cast<uint32_t>(rc)));
    return key;
}

core::Status SetValue(std::string_view root, std::string_view path, std::string_view name,
                      DWORD type, const void* data, DWORD size) {
    // The name is converted before the key is created, so a bad name does not leave a new, empty
    // key behind.
    auto wname = u16(name);
    if (!wname) return core::Fail(ErrInvalidText());
    auto key = createKey(root, path);
    if (!key) return core::Fail(key.error());
    KeyCloser closer{*key};
    LONG rc = RegSetValueExW(*key, wname->c_str(), 0, type, static_cast<const BYTE*>(data), size);
    if (rc != ERROR_SUCCESS) return core::Fail(WinError(static_cast<uint32_t>(rc)));
    return core::Ok();
}

}  // namespace

uintptr_t hive(std::string_view root) {
    // HKCU is matched without regard to case; any other text selects HKLM.
    return core::EqualFold(root, "HKCU") ? 0x80000001u : 0x80000002u;
}

// RegGetValueW takes the view as an RRF flag, not as the access bit that RegOpenKeyExW wants, so
// the view is translated here. An unknown view gives 0, the default view of the process.
uint32_t viewFlag(uint32_t view) {
    if (view == kView64) return 0x10000;
    if (view == kView32) return 0x20000;
    return 0;
}

core::Result<std::vector<std::string>> RegSubKeys(std::string_view root, std::string_view path,
                                                  uint32_t view) {
    // Here the view is used as an access bit, so it joins the rights directly without viewFlag.
    auto key = openKey(root, path, view | kRead);
    if (!key) return core::Fail(key.error());
    KeyCloser closer{*key};
    // A key name has at most 255 characters, so this buffer always holds one with its NUL.
    wchar_t buf[512];
    return listSubKeys([&](uint32_t index, std::string& name) -> long {
        // Windows overwrites the length with that of the name found, so it must be reset for each
        // index.
        DWORD len = 512;
        LONG rc = RegEnumKeyExW(*key, index, buf, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_SUCCESS) name = FromWide(std::wstring_view(buf, len));
        return rc;
    });
}

// Calls step with 0, 1, 2 and so on until it returns an error, and keeps the names gathered so
// far: "A", "B", then a failure gives two names. Callers cannot tell a listing cut short from a
// complete one.
std::vector<std::string> listSubKeys(const subKeyStep& step) {
    std::vector<std::string> names;
    for (uint32_t i = 0;; ++i) {
        std::string name;
        const long rc = step(i, name);
        // Any other failure (the key deleted while listed fails every
        // further index) ends the listing too.
        if (rc != ERROR_SUCCESS) break;
        names.push_back(std::move(name));
    }
    return names;
}

std::optional<std::string> RegString(std::string_view root, std::string_view path,
                                     std::string_view name, uint32_t view) {
    auto wpath = u16(path);
    auto wname = u16(name);
    if (!wpath || !wname) return std::nullopt;
    // Only text is accepted. Without RRF_NOEXPAND, a REG_EXPAND_SZ value comes back with its
    // environment variables expanded.
    DWORD flags = RRF_RT_REG_SZ | viewFlag(view);
    DWORD size = 0;
    LONG rc =
        RegGetValueW(HiveKey(root), wpath->c_str(), wname->c_str(), flags, nullptr, nullptr, &size);
    if (rc != ERROR_SUCCESS || size == 0) return std::nullopt;
    // The size is in bytes and includes the NUL: "abc" reports 8, which gives 4 units plus 2
    // spare.
    std::wstring buf(size / 2 + 2, L'\0');
    DWORD bytes = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
    rc = RegGetValueW(HiveKey(root), wpath->c_str(), wname->c_str(), flags, nullptr, buf.data(),
                      &bytes);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return FromWide(buf);
}

std::optional<uint32_t> RegDWORDView(std::string_view root, std::string_view path,
                                     std::string_view name, uint32_t view) {
    auto wpath = u16(path);
    auto wname = u16(name);
    if (!wpath || !wname) return std::nullopt;
    DWORD value = 0, size = sizeof value;
    // The type filter makes a value of another type fail, so its bytes are never taken for a
    // number.
    LONG rc = RegGetValueW(HiveKey(root), wpath->c_str(), wname->c_str(),
                           RRF_RT_REG_DWORD | viewFlag(view), nullptr, &value, &size);
    if (rc != ERROR_SUCCESS) return std::nullopt;
    return value;
}

std::optional<uint32_t> RegDWORD(std::string_view root, std::string_view path,
                                 std::string_view name) {
    return RegDWORDView(root, path, name, kView64);
}

// True only when the key can be opened for reading; a key that exists but denies access also gives
// false.
bool RegKeyExists(std::string_view root, std::string_view path) {
    auto key = openKey(root, path, kRead64);
    if (!key) return false;
    RegCloseKey(*key);
    return true;
}

core::Status RegSetString(std::string_view root, std::string_view path, std::string_view name,
                          std::string_view text) {
    auto wtext = u16(text);
    if (!wtext) return core::Fail(ErrInvalidText());
    // The stored size must count the NUL: "abc" is written as 8 bytes.
    return SetValue(root, path, name, REG_SZ, wtext->c_str(),
                    static_cast<DWORD>((wtext->size() + 1) * sizeof(wchar_t)));
}

core::Status RegSetDWORD(std::string_view root, std::string_view path, std::string_view name,
                         uint32_t value) {
    // REG_DWORD is little-endian: 0x01020304 is stored as 04 03 02 01.
    unsigned char le[4] = {
        static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
        static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    return SetValue(root, path, name, REG_DWORD, le, 4);
}

core::Status regSetBinary(std::string_view root, std::string_view path, std::string_view name,
                          std::string_view bytes) {
    return SetValue(root, path, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
}

core::Status RegDeleteTree(std::string_view root, std::string_view path) {
    std::string p(path);
    while (!p.empty() && p.back() == '\\') p.pop_back();
    // Splits the path because the leaf is deleted relative to its opened parent:
    // "Software\App\Key" gives "Software\App" and "Key". A path without a separator is a leaf
    // directly under the hive.
    size_t cut = p.find_last_of("\\/");
    std::string parent = cut == std::string::npos ? "" : p.substr(0, cut);
    std::string leaf = cut == std::string::npos ? p : p.substr(cut + 1);
    while (!parent.empty() && (parent.back() == '\\' || parent.back() == '/')) parent.pop_back();
    auto wleaf = u16(leaf);
    if (!wleaf) return core::Fail(ErrInvalidText());
    auto key = openKey(root, parent, kAll64);
    if (!key) return core::Fail(key.error());
    KeyCloser closer{*key};
    LONG rc = RegDeleteTreeW(*key, wleaf->c_str());
    // A leaf that is already gone counts as success, so deleting twice is harmless; a parent that
    // cannot be opened has already returned its error.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        return core::Fail(WinError(static_cast<uint32_t>(rc)));
    }
    // Removes the leaf itself where the tree deletion left it.
    static Proc deleteKey(Advapi32(), "RegDeleteKeyW");
    // The result is ignored: after a complete tree deletion the leaf is gone and this call simply
    // fails.
    if (auto fn = deleteKey.As<LONG(WINAPI*)(HKEY, const wchar_t*)>()) fn(*key, wleaf->c_str());
    return core::Ok();
}

core::Status RegDeleteValue(std::string_view root, std::string_view path, std::string_view name) {
    auto wname = u16(name);
    if (!wname) return core::Fail(ErrInvalidText());
    auto key = openKey(root, path, kWrite64);
    if (!key) return core::Fail(key.error());
    KeyCloser closer{*key};
    LONG rc = RegDeleteValueW(*key, wname->c_str());
    // A missing value is success, but a missing key has already failed at the open above.
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        return core::Fail(WinError(static_cast<uint32_t>(rc)));
    }
    return core::Ok();
}

core::Result<std::vector<startupRegValue>> regEnumValues(std::string_view root,
                                                         std::string_view path) {
    auto key = openKey(root, path, kRead64);
    if (!key) return core::Fail(key.error());
    KeyCloser closer{*key};
    std::vector<startupRegValue> values;
    std::wstring name(kMaxValueName, L'\0');
    // Most values fit the first buffer; a larger one (a long command) grows
    // it to the size Windows names and is read again, so it is read whole.
    std::string data(8192, '\0');
    // The fixed limit ends the loop even if Windows keeps returning an error other than the end of
    // the list.
    for (DWORD i = 0; i < 4096; ++i) {
        DWORD name_len = 0, data_len = 0, type = 0;
        LONG rc = ERROR_MORE_DATA;
        // With a 20000-byte value the first try fails and reports that size, the buffer grows from
        // 8192, and the second try reads it. The larger buffer is kept for later values.
        for (int tries = 0; tries < kValueReadTries && rc == ERROR_MORE_DATA; ++tries) {
            // Both lengths are overwritten by each call and must be set to the full capacity again
            // before the next.
            name_len = kMaxValueName;
            data_len = static_cast<DWORD>(data.size());
            rc = RegEnumValueW(*key, i, name.data(), &name_len, nullptr, &type,
                               reinterpret_cast<BYTE*>(data.data()), &data_len);
            // A value that grew meanwhile asks again for a larger buffer.
            if (rc == ERROR_MORE_DATA && data_len > data.size()) data.resize(data_len);
        }
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // A value that still cannot be read is skipped, so that one does not hide those after it.
        if (rc != ERROR_SUCCESS) continue;
        // The data stays raw, including any NUL stored with a text; the name length Windows
        // returns leaves its NUL out.
        values.push_back(
            {FromWide(std::wstring_view(name.data(), name_len)), type, data.substr(0, data_len)});
    }
    return values;
}

// Joins byte pairs, low byte first, up to the first zero unit: 41 00 42 00 00 00 gives "AB". An
// odd last byte is dropped, and text stored without a NUL is read to its end.
std::string regBytesString(std::string_view bytes) {
    std::wstring units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        wchar_t u = static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                         (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (u == 0) break;
        units += u;
    }
    return FromWide(units);
}

}  // namespace platform
