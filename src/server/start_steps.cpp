/*
 * Collects named start steps in a sorted map, runs them on request, and sets repeated names aside
 * to be reported.
 */
#include "server/start_steps.h"

#include <map>
#include <set>

namespace server {

namespace {

std::map<std::string, StartStep>& steps() {
    // Built on first use, so registration from another file's static initialiser works whatever
    // the initialisation order.
    static std::map<std::string, StartStep> table;
    return table;
}

std::set<std::string>& conflicts() {
    static std::set<std::string> names;
    return names;
}

}  // namespace

bool RegisterStartStep(std::string name, StartStep step) {
    // The first step under a name stays; a later one is dropped and just its name kept.
    if (!steps().emplace(name, std::move(step)).second) conflicts().insert(std::move(name));
    return true;
}

void RunStartSteps(Server& s) {
    for (const auto& [name, step] : steps()) step(s);
}

std::vector<std::string> StartStepConflicts() {
    return {conflicts().begin(), conflicts().end()};
}

}  // namespace server
