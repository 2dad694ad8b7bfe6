// The PDF and photo tools as the interface reaches them: the picked files,
// the run of one tool as a "tools" job, and the naming of what it saves.
// Fit a photo or signature to a form's limits ("photo"), pictures to one PDF
// ("img2pdf"), join PDFs ("merge"), take pages out ("split") and make a PDF
// smaller ("compress"); the outcome is saved beside the first input, which
// is only ever read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace tools {

// The most files one pick or one run takes.
inline constexpr size_t kMaxFiles = 200;

// The body of "/api/tools/run".
struct toolReq {
    std::string Tool;
    std::vector<std::string> Files;
    std::string Pages;
    int64_t MaxKB = 0;
    int64_t MinKB = 0;
    int64_t Width = 0;
    int64_t Height = 0;
    int64_t DPI = 0;
    bool A4 = false;
};
core::Status FromJson(const core::Json& j, toolReq& r);

// One picked file; pages, w, h and error are left out when 0 or empty.
struct toolFile {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    int64_t Pages = 0;
    int64_t W = 0;
    int64_t H = 0;
    std::string Error;
};
core::Json ToJson(const toolFile& f);

// What a run saved; before, pages, w, h and note are left out when 0 or
// empty, met is always written.
struct toolResult {
    std::string Path;
    std::string Name;
    int64_t Size = 0;
    int64_t Before = 0;
    int64_t Pages = 0;
    int64_t W = 0;
    int64_t H = 0;
    std::string Note;
    bool Met = true;
};
core::Json ToJson(const toolResult& r);

// The job's title of each tool; empty for an unknown tool.
std::string toolTitle(std::string_view tool);

// The page list written by a person ("1-3, 5", "7-", "2 to 4; 9") as page
// indexes from 0, in the order written, repeats kept; total is the page
// count.
core::Result<std::vector<int64_t>> parsePages(std::string_view text, int64_t total);
// The page text as a file name shows it: "1 – 3, 5" is "1-3,5".
std::string pagesSuffix(std::string_view text);
// The next whole KB below 1 MiB ("2 KB"), else MB with one decimal.
std::string kbText(int64_t n);

// Saves data as a new file "<stem> (<suffix>)[ <j>]<ext>" beside src, else
// in Documents, never replacing a file; gives its path.
core::Result<std::string> toolSave(std::string_view src, std::string_view suffix,
                                   std::string_view ext, std::string_view data);

// The body of a tools job: the tool run on the request's files.
core::Result<toolResult> runTool(const core::Context& ctx, jobs::Job& job, const toolReq& r);

}  // namespace tools
