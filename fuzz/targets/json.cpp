// JSON state files: parsing, reading into typed records (every integer
// width, lists, tables, optional members) and the snapshot record, then
// writing what was parsed.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "fsx/snapshot.h"
#include "targets/targets.h"

namespace {

struct AnyRecord {
    int64_t i64 = 0;
    uint64_t u64 = 0;
    int i32 = 0;
    uint32_t u32 = 0;
    double d = 0;
    bool b = false;
    std::string s;
    std::vector<int64_t> list;
    std::map<std::string, uint64_t> table;
    std::optional<int> opt;
    core::Json raw;
};

core::Status FromJson(const core::Json& j, AnyRecord& r) {
    if (!j.is_object()) return core::Fail("expected an object");
    for (auto st : {core::ReadMember(j, "i64", r.i64), core::ReadMember(j, "u64", r.u64),
                    core::ReadMember(j, "i32", r.i32), core::ReadMember(j, "u32", r.u32),
                    core::ReadMember(j, "d", r.d), core::ReadMember(j, "b", r.b),
                    core::ReadMember(j, "s", r.s), core::ReadMember(j, "list", r.list),
                    core::ReadMember(j, "table", r.table), core::ReadMember(j, "opt", r.opt),
                    core::ReadMember(j, "raw", r.raw)}) {
        if (!st) return st;
    }
    return core::Ok();
}

// Every integer reading of one value, as any member of any record would.
void readAsIntegers(const core::Json& v) {
    int64_t a;
    uint64_t b;
    int c;
    uint32_t d;
    (void)core::ReadValue(v, a);
    (void)core::ReadValue(v, b);
    (void)core::ReadValue(v, c);
    (void)core::ReadValue(v, d);
}

}  // namespace

namespace fuzz {

bool Json(Input in) {
    auto j = core::ParseJson(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()));
    if (!j) return true;
    AnyRecord r;
    (void)FromJson(*j, r);
    fsx::Snapshot snap;
    (void)FromJson(*j, snap);
    readAsIntegers(*j);
    if (j->is_array() || j->is_object()) {
        for (const auto& e : *j) {
            readAsIntegers(e);
            (void)FromJson(e, r);
            (void)FromJson(e, snap);
        }
    }
    // What was read is written as JSON that reads back.
    bool ok = Check(core::ParseJson(core::EncodeJson(*j)).has_value(), "compact text reads back");
    return Check(core::ParseJson(core::EncodeJsonIndent(*j)).has_value(),
                 "indented text reads back") &&
           ok;
}

}  // namespace fuzz
