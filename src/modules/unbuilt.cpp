// Routines of features that this build does not contain yet. Each keeps the
// signature its callers use and answers "not available in this build" with
// no result; the features' records (the route files) register
// them.
#include "modules/actions.h"
#include "modules/features.h"

namespace modules {

const core::Error& errNotAvailable() {
    static const core::Error e = core::Error::New("not available in this build");
    return e;
}

}  // namespace modules

// ---- scanners and feature routines ----

namespace modules {

core::Json ToJson(const CompressAnalysis& a) {
    core::Json j = core::Json::object();
    j["folder"] = a.Folder;
    j["fs"] = a.FS;
    j["supported"] = a.Supported;
    j["files"] = a.Files;
    j["logical"] = a.Logical;
    j["onDisk"] = a.OnDisk;
    j["eligible"] = a.Eligible;
    j["eligibleLogical"] = a.EligibleLogical;
    j["estSaving"] = a.EstSaving;
    core::PutList(j, "warnings", a.Warnings, core::EmptyAs::Null);
    return j;
}

core::Json ToJson(const CompressResult& r) {
    core::Json j = core::Json::object();
    j["folder"] = r.Folder;
    j["algorithm"] = r.Algorithm;
    j["files"] = r.Files;
    j["compressed"] = r.Compressed;
    j["saved"] = r.Saved;
    j["ratio"] = r.Ratio;
    return j;
}

core::Json ToJson(const Check& c) {
    core::Json j = core::Json::object();
    j["id"] = c.ID;
    j["title"] = c.Title;
    j["status"] = c.Status;
    j["detail"] = c.Detail;
    if (!c.Fix.empty()) j["fix"] = c.Fix;
    if (!c.FixLabel.empty()) j["fixLabel"] = c.FixLabel;
    if (c.PID != 0) j["pid"] = c.PID;
    if (!c.Image.empty()) j["image"] = c.Image;
    if (c.Started != 0) j["started"] = c.Started;
    return j;
}

core::Json ToJson(const PackageInfo& p) {
    core::Json j = core::Json::object();
    j["file"] = p.File;
    j["name"] = p.Name;
    j["displayName"] = p.DisplayName;
    j["publisher"] = p.Publisher;
    j["version"] = p.Version;
    j["arch"] = p.Arch;
    j["installDir"] = p.InstallDir;
    return j;
}

core::Json ToJson(const InstallResult& r) {
    core::Json j = core::Json::object();
    j["info"] = ToJson(r.Info);
    j["dir"] = r.Dir;
    j["files"] = r.Files;
    return j;
}

core::Result<CompressAnalysis> AnalyzeCompression(const core::Context&, jobs::Job&, const Env&,
                                                  std::string_view) {
    return core::Fail(errNotAvailable());
}

CompressOutcome RunCompression(const core::Context&, jobs::Job&, const Env&, std::string_view,
                               std::string_view, bool) {
    return CompressOutcome{std::nullopt, errNotAvailable()};
}

DiagnosticsOutcome RunDiagnostics(const core::Context&, jobs::Job&) {
    return DiagnosticsOutcome{{}, errNotAvailable()};
}

core::Result<PackageInfo> InspectPackage(std::string_view) {
    return core::Fail(errNotAvailable());
}

InstallOutcome DirectInstall(const core::Context&, jobs::Job&, std::string_view, bool, bool) {
    return InstallOutcome{std::nullopt, errNotAvailable()};
}

}  // namespace modules
