// App updates through the Windows package manager (winget): the listing of
// apps with a newer version, read from winget's console table, the check of
// the app ids the interface sends, and the upgrades, one app after another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace updates {

// One upgradable app.
struct Package {
    std::string Name;
    std::string ID;  // never empty, never holds a blank or tab
    std::string Version;
    std::string Available;
    std::string Source;
    bool Pinned = false;  // listed after winget's line about explicit targeting
};

// What List found. Available is false only when winget is missing; Message
// is empty on success, else the sentence shown to the user.
struct Listing {
    bool Available = false;
    std::string Message;
    std::vector<Package> Packages;  // in winget's order
};

struct Failure {
    std::string ID;
    std::string Error;
};

// The outcome of an update run.
struct Result {
    std::vector<std::string> Done;
    std::vector<Failure> Failed;
};

core::Json ToJson(const Package& p);
core::Json ToJson(const Listing& l);
core::Json ToJson(const Result& r);

inline constexpr size_t kMaxIDs = 50;
inline constexpr std::string_view kNoWinget =
    "Windows Package Manager (winget) isn't installed. Get \u201cApp Installer\u201d from the "
    "Microsoft Store.";

// 1 to 128 of the characters A-Z a-z 0-9 . + _ - , not starting with "-".
bool ValidID(std::string_view id);
// Every id valid, repeats dropped (first kept), 1 to kMaxIDs left.
core::Result<std::vector<std::string>> CleanIDs(const std::vector<std::string>& ids);

// winget's upgrade listing.
Listing List(const core::Context& ctx);
// Upgrades the apps in order; before, when set, runs with the position and
// the id just before each. Stops when ctx ends; the app being upgraded then
// is in neither list.
Result Run(const core::Context& ctx, const std::vector<std::string>& ids,
           const std::function<void(size_t, const std::string&)>& before = {});

// The packages of winget's upgrade table(s).
std::vector<Package> ParseUpgradeTable(std::string_view output);
// The last cleaned line that is not blank, trimmed.
std::string LastLine(std::string_view output);

// ---- the pieces, for tests ----

// winget's output as the lines a reader sees: colour and cursor sequences
// gone, a line redrawn with carriage returns reduced to its last text,
// progress bars (block elements) emptied, trailing blanks cut. One line out
// for every line in.
std::vector<std::string> cleanLines(std::string_view output);
// The display columns where the runs of a header line begin.
std::vector<size_t> columnStarts(std::string_view header);
// The line cut at the columns (by display width).
std::vector<std::string> splitCells(std::string_view line, const std::vector<size_t>& starts);

}  // namespace updates
