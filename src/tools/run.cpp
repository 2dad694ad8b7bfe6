// The body of a tools job: one tool on the request's files, then the saving
// of what it made. Each tool reads its inputs only.
#include <deque>

#include "core/text.h"
#include "core/winpath.h"
#include "doctools/compress.h"
#include "doctools/image.h"
#include "doctools/join.h"
#include "doctools/topdf.h"
#include "jobs/jobs.h"
#include "platform/fileinfo.h"
#include "tools/tools.h"

namespace tools {

namespace {

// What a tool made, and how its file is named.
struct Made {
    // Held in memory until runTool saves it, so a tool that fails or is cancelled leaves no file
    // behind.
    std::string data;
    std::string suffix;
    // Includes the dot. The value ".pdf" also makes runTool test the header of data before saving.
    std::string ext;
};

using Runner = core::Result<Made> (*)(const core::Context&, jobs::Job&, const toolReq&,
                                      toolResult&);

// The job's phase as "Step i of n" for the PDF operations' steps.
doctools::Steps stepsOf(jobs::Job& job) {
    // Steps arrive counted from 0, so step 0 of 3 shows as "Step 1 of 3". A total of 0 leaves the
    // phase as it was. The function refers to job, so it must not outlive it.
    return [&job](int step, int steps) {
        if (steps > 0) job.SetPhase(core::Format("Step %d of %d", step + 1, steps));
    };
}

// A KB is 1024 bytes here. checkRun has already capped MaxKB at 4194304, so the product is at most
// 4294967296 and cannot overflow.
int64_t limitOf(const toolReq& r) {
    return r.MaxKB * 1024;
}

// Opens the documents in the order of the request, which is also the order of their parts. One
// file that cannot be opened ends the whole run, and the error carries its name because several
// files are in play.
core::Result<Made> merge(const core::Context& ctx, jobs::Job& job, const toolReq& r,
                         toolResult& res) {
    // A deque: the parts point into it while more documents join.
    std::deque<doctools::Doc> docs;
    std::vector<doctools::Part> parts;
    const int n = static_cast<int>(r.Files.size());
    for (int i = 0; i < n; ++i) {
        job.SetPhase(core::Format("Reading %d of %d", i + 1, n));
        if (auto err = ctx.Err()) return core::Fail(*err);
        auto doc = doctools::Open(r.Files[i]);
        if (!doc) {
            return core::Fail(core::Error::WithCause(
                core::BaseName(r.Files[i]) + ": " + doc.error().Message(), doc.error()));
        }
        docs.push_back(std::move(*doc));
        // No page list is given, where split gives one: the document goes in whole.
        parts.push_back({&docs.back(), std::nullopt});
    }
    job.SetPhase("Joining the pages");
    auto joined = doctools::Join(parts);
    if (!joined) return core::Fail(joined.error());
    res.Pages = joined->Pages;
    return Made{std::move(joined->Data), "joined", ".pdf"};
}

core::Result<Made> photo(const core::Context&, jobs::Job& job, const toolReq& r, toolResult& res) {
    job.SetPhase("Reading the picture");
    auto img = doctools::LoadImage(r.Files[0]);
    if (!img) return core::Fail(img.error());
    job.SetPhase("Finding the best quality that fits");
    auto fit = doctools::FitPhoto(*img, {r.Width, r.Height, limitOf(r), r.MinKB * 1024, r.DPI});
    if (!fit) return core::Fail(fit.error());
    res.W = fit->Width;
    res.H = fit->Height;
    if (fit->Padded) {
        res.Note =
            "The picture is simple, so filler was added to reach the smallest size the form "
            "allows. It looks the same.";
    }
    // The size must be read here, before the next line moves the data away. A picture of 50000
    // bytes is named "49 KB", as the KB are rounded up.
    std::string suffix = kbText(static_cast<int64_t>(fit->Data.size()));
    return Made{std::move(fit->Data), std::move(suffix), ".jpg"};
}

// The page text is used twice: parsePages turns it into indexes checked against the real page
// count, and pagesSuffix turns it into the file name. "2 to 4; 9" takes the indexes 1, 2, 3 and 8
// and names the file "pages 2-4,9".
core::Result<Made> split(const core::Context&, jobs::Job&, const toolReq& r, toolResult& res) {
    auto doc = doctools::Open(r.Files[0]);
    if (!doc) return core::Fail(doc.error());
    auto pages = doc->Pages();
    if (!pages) return core::Fail(pages.error());
    auto chosen = parsePages(r.Pages, static_cast<int64_t>(pages->size()));
    if (!chosen) return core::Fail(chosen.error());
    // The part only points at doc, so doc has to stay alive until Join has returned.
    const doctools::Part part{&*doc, std::move(*chosen)};
    auto joined = doctools::Join({&part, 1});
    if (!joined) return core::Fail(joined.error());
    res.Pages = joined->Pages;
    return Made{std::move(joined->Data), "pages " + pagesSuffix(r.Pages), ".pdf"};
}

core::Result<Made> img2pdf(const core::Context& ctx, jobs::Job& job, const toolReq& r,
                           toolResult& res) {
    auto made = doctools::ImagesToPDF(ctx, r.Files, r.A4, limitOf(r), stepsOf(job));
    if (!made) return core::Fail(made.error());
    // Counts the pictures of the request; the finished PDF is not opened again to count its pages.
    res.Pages = static_cast<int64_t>(r.Files.size());
    res.Met = made->Met;
    // Missing the limit is not an error: the file is still saved, and Met and the note tell the
    // user about it.
    if (!made->Met) {
        res.Note = "These pictures cannot fit in " + kbText(limitOf(r)) +
                   ". This is the smallest PDF they make.";
    }
    return Made{std::move(made->Data), "PDF", ".pdf"};
}

core::Result<Made> compress(const core::Context& ctx, jobs::Job& job, const toolReq& r,
                            toolResult& res) {
    auto doc = doctools::Open(r.Files[0]);
    if (!doc) return core::Fail(doc.error());
    auto out = doctools::CompressPDF(ctx, *doc, limitOf(r), stepsOf(job));
    if (!out) return core::Fail(out.error());
    // A copy that saves less than 3 % is not worth a new file.
    if (static_cast<int64_t>(out->Data.size()) >= res.Before * 97 / 100) {
        // With an input of 1000000 bytes the bound is 970000: a copy of 970000 bytes is refused,
        // one of 969999 is kept. The test needs res.Before, which runTool fills before it calls
        // the tool.
        return core::Fail(
            "this PDF cannot be made smaller: it is mostly text, or its pictures are already "
            "small");
    }
    res.Met = out->Met;
    if (!out->Met) {
        res.Note = "It cannot go down to " + kbText(limitOf(r)) +
                   " without becoming unreadable. This is the smallest readable copy.";
    }
    // A page count that cannot be read does not fail the run; Pages stays 0 and ToJson leaves it
    // out.
    if (auto pages = doc->Pages()) res.Pages = static_cast<int64_t>(pages->size());
    return Made{std::move(out->Data), "smaller", ".pdf"};
}

struct Tool {
    std::string_view id;
    std::string_view title;
    Runner run;
};

// The one list of known tools: toolTitle and runTool both look here. A new tool that takes more
// than one file must also be named in takesSeveral, or checkRun refuses its request.
constexpr Tool kTools[] = {
    {"photo", "Resizing the picture", photo},
    {"img2pdf", "Making a PDF from pictures", img2pdf},
    {"merge", "Joining PDFs", merge},
    {"split", "Taking pages out of the PDF", split},
    {"compress", "Making the PDF smaller", compress},
};

// Ids match by exact text, case included. The pointer leads into the constant table, so it stays
// valid.
const Tool* toolOf(std::string_view id) {
    for (const Tool& t : kTools) {
        if (t.id == id) return &t;
    }
    return nullptr;
}

int64_t inputBytes(const std::vector<std::string>& files) {
    int64_t total = 0;
    for (const std::string& f : files) {
        // A file that cannot be examined adds nothing, so the total can be lower than the real
        // one.
        if (auto info = platform::Stat(f)) total += info->Size;
    }
    return total;
}

// Looks at the first five bytes only; it does not show that the rest is well formed.
bool isPDF(std::string_view data) {
    return data.size() > 4 && data.starts_with("%PDF-");
}

}  // namespace

std::string toolTitle(std::string_view tool) {
    const Tool* t = toolOf(tool);
    return t ? std::string(t->title) : std::string();
}

// Runs the tool in memory first and writes a file only as the last step, so each earlier return
// leaves the disk as it was.
core::Result<toolResult> runTool(const core::Context& ctx, jobs::Job& job, const toolReq& r) {
    const Tool* tool = toolOf(r.Tool);
    if (!tool || r.Files.empty()) return core::Fail("unknown tool");
    toolResult res;
    // Has to come before the run, because compress measures its copy against it.
    res.Before = inputBytes(r.Files);
    auto made = tool->run(ctx, job, r, res);
    if (!made) return core::Fail(made.error());
    // The last look at cancellation before a file is written.
    if (auto err = ctx.Err()) return core::Fail(*err);
    if (made->ext == ".pdf" && !isPDF(made->data)) return core::Fail("the PDF could not be made");
    job.SetPhase("Saving the new file");
    // The new name comes from the first input, even when several files were joined.
    auto path = toolSave(r.Files[0], made->suffix, made->ext, made->data);
    if (!path) return core::Fail(path.error());
    res.Path = *path;
    res.Name = core::BaseName(*path);
    res.Size = static_cast<int64_t>(made->data.size());
    return res;
}

}  // namespace tools
