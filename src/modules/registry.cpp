/*
 * Keeps the program's modules, actions and item rules in one set of tables that is built on first
 * use and only looked up afterwards. Registering a key twice leaves the first record in place and
 * notes the key as a conflict, while the lookups hand out pointers and references into the same
 * tables. The history line is built on those lookups, with the action's rule able to replace what
 * the module's rule said.
 */
#include "modules/registry.h"

#include "core/text.h"

namespace modules {

namespace {

// Function-local tables: registrars in other files run during static
// initialisation, in no fixed order, and each reaches the tables first
// through these.
struct Tables {
    // The transparent comparison lets a string_view be looked up without building a string. Map
    // nodes stay where they are, so a record's pointer survives later registrations.
    std::map<std::string, ModuleRecord, std::less<>> modules;
    std::map<std::string, ActionRecord, std::less<>> actions;
    std::vector<ItemRule> itemChecks;
    std::vector<std::string> conflicts;
};

Tables& tables() {
    static Tables t;
    return t;
}

template <class Record>
bool add(std::map<std::string, Record, std::less<>>& table, std::string key, Record record) {
    // The first record to arrive wins. True comes back even for a duplicate, so a chain of
    // registrations joined with && still reaches its later ones.
    if (table.contains(key)) {
        tables().conflicts.push_back(std::move(key));
        return true;
    }
    table.emplace(std::move(key), std::move(record));
    return true;
}

template <class Record>
const Record* find(const std::map<std::string, Record, std::less<>>& table, std::string_view key) {
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

}  // namespace

bool RegisterModule(ModuleRecord record) {
    // The key is copied out first, because the order in which a call's arguments are evaluated is
    // not fixed and the record is moved in that same call.
    std::string id = record.ID;
    return add(tables().modules, std::move(id), std::move(record));
}

bool RegisterAction(ActionRecord record) {
    std::string name = record.Name;
    return add(tables().actions, std::move(name), std::move(record));
}

bool RegisterItemCheck(ItemRule rule) {
    tables().itemChecks.push_back(std::move(rule));
    return true;
}

const ModuleRecord* FindModule(std::string_view id) {
    return find(tables().modules, id);
}

const ActionRecord* FindAction(std::string_view name) {
    return find(tables().actions, name);
}

const std::map<std::string, ModuleRecord, std::less<>>& Modules() {
    return tables().modules;
}

const std::map<std::string, ActionRecord, std::less<>>& Actions() {
    return tables().actions;
}

const std::vector<ItemRule>& ItemChecks() {
    return tables().itemChecks;
}

std::vector<std::string> RegistryConflicts() {
    return tables().conflicts;
}

std::string ModuleTitle(std::string_view id) {
    const ModuleRecord* m = FindModule(id);
    return m ? m->Title : std::string();
}

std::optional<std::string> ActionSummary(std::string_view module, std::string_view action,
                                         const ActionResult& result) {
    // Holds views and a reference to the caller's data, so a rule must not keep it beyond the
    // call.
    ActionDone done{module, action, result};
    std::optional<std::string> summary;
    if (const ModuleRecord* m = FindModule(module); m && m->Summary) {
        if (auto s = m->Summary(done)) summary = std::move(s);
    }
    if (const ActionRecord* a = FindAction(action)) {
        // A fixed title takes precedence over the action's own rule, and the freed part is left
        // out when nothing was freed.
        if (!a->HistoryTitle.empty()) {
            summary = a->HistoryTitle;
            if (result.Freed > 0) *summary += " \u2014 " + core::Human(result.Freed) + " freed";
        } else if (a->Summary) {
            if (auto s = a->Summary(done)) summary = std::move(s);
        }
    }
    return summary;
}

Routine GuardedItems(ItemsRoutine routine) {
    return [routine](const core::Context& ctx, jobs::Job& job, const Env& env,
                     const std::vector<Item>& passed, const ActionRequest&, const ItemCheck&) {
        return WithGuard(env, [&](fsx::Guard& guard) { return routine(ctx, job, guard, passed); });
    };
}

const core::Error& errNoGuard() {
    static const core::Error e = core::Error::New("internal error: no deletion guard");
    return e;
}

}  // namespace modules
