// The routes of the PDF and photo tools: "/api/tools/pick" opens the file
// dialog and describes the chosen files, "/api/tools/run" runs one tool as a
// "tools" job. A run may read only files the dialog handed out.
#include <mutex>
#include <set>

#include "core/text.h"
#include "core/winpath.h"
#include "doctools/doc.h"
#include "jobs/jobs.h"
#include "pictures/image.h"
#include "platform/fileinfo.h"
#include "platform/powershell.h"
#include "server/server.h"
#include "tools/tools.h"

namespace tools {

namespace {

// The largest file size in KB a limit may name: 4 GiB.
constexpr int64_t kMaxLimitKB = 4194304;

// Every path the dialog handed out since the program started; runs are
// checked against it by exact text. Never cleared.
std::mutex toolMu;
// Guarded by toolMu. hToolsPick adds to it and allPicked reads it.
std::set<std::string, std::less<>> toolPickedPaths;

struct PickBody {
    std::string Kind;
    bool Multi = false;
};

// Stops at the first member that cannot be read and returns its error.
core::Status FromJson(const core::Json& j, PickBody& b) {
    if (auto st = core::ReadMember(j, "kind", b.Kind); !st) return st;
    return core::ReadMember(j, "multi", b.Multi);
}

struct Dialog {
    std::string title;
    std::string filter;
};

// Refuses an unknown kind before a dialog is shown. That is why describe can take whatever is not
// "pdf" for a picture. The filter is a label and its patterns, parted by "|".
core::Result<Dialog> dialogFor(const PickBody& b) {
    Dialog d;
    if (b.Kind == "pdf") {
        d = {"Choose a PDF", "PDF files (*.pdf)|*.pdf"};
    } else if (b.Kind == "image") {
        d = {"Choose a picture", "Pictures (*.jpg;*.jpeg;*.png;*.gif)|*.jpg;*.jpeg;*.png;*.gif"};
    } else {
        return core::Fail("unknown kind of file");
    }
    if (b.Multi) d.title += " (you can choose several)";
    return d;
}

std::string tooMany() {
    return core::Format("choose at most %d files at a time", static_cast<int>(kMaxFiles));
}

// A picture's size from its header alone; a file that cannot be opened
// gets neither size nor error.
void describePicture(toolFile& f) {
    auto head = pictures::ReadHead(f.Path);
    if (!head) return;
    auto dims = pictures::simDecodeConfigBytes(*head);
    if (!dims) {
        // The file stays in the list with this text, so the user sees which one is at fault.
        f.Error = "This picture could not be read. Use a JPG or PNG file.";
        return;
    }
    f.W = dims->first;
    f.H = dims->second;
}

// The chosen path as the room lists it; nothing for a folder, a relative
// path or one that cannot be examined.
std::optional<toolFile> describe(const std::string& path, std::string_view kind) {
    if (!core::IsAbsPath(path)) return std::nullopt;
    auto info = platform::Stat(path);
    if (!info || info->IsDir) return std::nullopt;
    // Fills path, name and size in the order toolFile declares them; the other fields keep their
    // defaults. Reordering that struct would break this line.
    toolFile f{path, core::BaseName(path), info->Size};
    if (kind == "pdf") {
        if (auto pages = doctools::PageCount(path)) {
            f.Pages = *pages;
        } else {
            // A PDF whose pages cannot be counted is still listed, with the reason in place of the
            // count.
            f.Error = pages.error().Message();
        }
    } else {
        describePicture(f);
    }
    return f;
}

// Decodes the body, shows the dialog, describes each chosen file and records its path before
// replying, so that a run sent after the reply finds the path in toolPickedPaths.
core::Result<core::Json> hToolsPick(server::Server&, const server::Request& r) {
    PickBody b;
    if (auto st = server::decode(r, b); !st) return core::Fail(st.error());
    auto dialog = dialogFor(b);
    if (!dialog) return core::Fail(dialog.error());
    auto chosen = platform::PickFiles(dialog->title, dialog->filter);
    if (!chosen) return core::Fail(chosen.error());
    // Cut to one file before the limit is tested, so a single pick can never fail with tooMany.
    if (!b.Multi && chosen->size() > 1) chosen->resize(1);
    if (chosen->size() > kMaxFiles) return core::Fail(tooMany());
    std::vector<toolFile> files;
    for (const std::string& path : *chosen) {
        // Paths that describe turns down are dropped without an error, so the reply can hold fewer
        // files than were chosen, or none.
        if (auto f = describe(path, b.Kind)) files.push_back(std::move(*f));
    }
    {
        // The lock is taken only now, after the slow reading of files, so that runs being checked
        // do not wait for it. Only the files that were described are recorded.
        std::lock_guard lock(toolMu);
        for (const toolFile& f : files) toolPickedPaths.insert(f.Path);
    }
    core::Json reply = core::Json::object();
    core::PutList(reply, "files", files, core::EmptyAs::Array);
    return reply;
}

// One path that was not handed out refuses the whole request. The text must match exactly: the
// same file written with other letter case or other slashes does not count. An empty list passes,
// so checkRun tests for that first.
bool allPicked(const std::vector<std::string>& files) {
    std::lock_guard lock(toolMu);
    for (const std::string& f : files) {
        if (!toolPickedPaths.contains(f)) return false;
    }
    return true;
}

// The other tools read only the first file, so checkRun refuses more than one for them instead of
// ignoring the rest.
bool takesSeveral(std::string_view tool) {
    return tool == "merge" || tool == "img2pdf";
}

// Settles what the tools take for granted: a known id, at least one file, and limits that can be
// multiplied by 1024. The order decides which message a request with several mistakes gets.
core::Status checkRun(const toolReq& b) {
    if (toolTitle(b.Tool).empty()) return core::Fail("unknown tool");
    if (b.Files.empty()) return core::Fail("choose a file first");
    if (b.Files.size() > kMaxFiles) return core::Fail(tooMany());
    if (!allPicked(b.Files)) return core::Fail("choose the file with the Choose button first");
    // Both bounds are allowed values: 0 and 4194304 pass, -1 and 4194305 do not.
    for (int64_t kb : {b.MaxKB, b.MinKB}) {
        if (kb < 0 || kb > kMaxLimitKB) return core::Fail("the size limit is not valid");
    }
    // An empty list was refused above, so a count other than 1 means several files here.
    if (!takesSeveral(b.Tool) && b.Files.size() != 1) {
        return core::Fail("this tool works on one file at a time");
    }
    // img2pdf is content with one picture, but joining needs two documents.
    if (b.Tool == "merge" && b.Files.size() < 2)
        return core::Fail("choose at least two PDFs to join");
    return core::Ok();
}

// Replies with the job as soon as it is started. The outcome of the tool travels through the job,
// not through this reply.
core::Result<core::Json> hToolsRun(server::Server& s, const server::Request& r) {
    toolReq b;
    if (auto st = server::decode(r, b); !st) return core::Fail(st.error());
    if (auto st = checkRun(b); !st) return core::Fail(st.error());
    // The request is captured by value, because b ends with this handler while the job may still
    // be running.
    auto job = s.Jobs().Start("tools", toolTitle(b.Tool),
                              [b](const core::Context& ctx, jobs::Job& j) -> jobs::Outcome {
                                  auto res = runTool(ctx, j, b);
                                  if (!res) return jobs::Outcome(res.error());
                                  // The stored type must be toolResult itself, as the result
                                  // writer registered below is chosen by that type.
                                  return jobs::Outcome(std::any(std::move(*res)));
                              });
    return server::jobReply(job);
}

// Set up during static initialisation, so no call is needed to add the routes. The result writer
// is registered only if registering the routes succeeded.
const bool registered = server::RegisterRoutes({
                            {"/api/tools/pick", server::Methods::PostOnly, hToolsPick},
                            {"/api/tools/run", server::Methods::PostOnly, hToolsRun},
                        }) &&
                        server::RegisterResultWriter(typeid(toolResult), [](const std::any& a) {
                            return ToJson(*std::any_cast<toolResult>(&a));
                        });

}  // namespace

// Only reads the members. Ranges, file counts and picked paths are left to checkRun, which must
// run before the request is used.
core::Status FromJson(const core::Json& j, toolReq& r) {
    if (auto st = core::ReadMember(j, "tool", r.Tool); !st) return st;
    if (auto st = core::ReadMember(j, "files", r.Files); !st) return st;
    if (auto st = core::ReadMember(j, "pages", r.Pages); !st) return st;
    if (auto st = core::ReadMember(j, "maxKB", r.MaxKB); !st) return st;
    if (auto st = core::ReadMember(j, "minKB", r.MinKB); !st) return st;
    if (auto st = core::ReadMember(j, "width", r.Width); !st) return st;
    if (auto st = core::ReadMember(j, "height", r.Height); !st) return st;
    if (auto st = core::ReadMember(j, "dpi", r.DPI); !st) return st;
    return core::ReadMember(j, "a4", r.A4);
}

// The path goes out unchanged, because a run has to send back the same text to pass allPicked.
core::Json ToJson(const toolFile& f) {
    core::Json j{{"path", f.Path}, {"name", f.Name}, {"size", f.Size}};
    if (f.Pages) j["pages"] = f.Pages;
    if (f.W) j["w"] = f.W;
    if (f.H) j["h"] = f.H;
    if (!f.Error.empty()) j["error"] = f.Error;
    return j;
}

core::Json ToJson(const toolResult& r) {
    core::Json j{{"path", r.Path}, {"name", r.Name}, {"size", r.Size}};
    if (r.Before) j["before"] = r.Before;
    if (r.Pages) j["pages"] = r.Pages;
    if (r.W) j["w"] = r.W;
    if (r.H) j["h"] = r.H;
    if (!r.Note.empty()) j["note"] = r.Note;
    // Written even when false, since false is what tells the interface that the size limit was
    // missed.
    j["met"] = r.Met;
    return j;
}

}  // namespace tools
