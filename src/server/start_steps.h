// Work a feature does once each time the program starts, right after the
// server is made: each feature registers its step from its own file, as it
// registers its routes, and the program's entry runs them all.
//     const bool registered = RegisterStartStep("move-recovery", finishCutOffMove);
// A step with long work starts a job for it and returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace server {

class Server;

using StartStep = std::function<void(Server&)>;
// Returns true; a second step under the same name is a conflict.
bool RegisterStartStep(std::string name, StartStep step);
// Runs every registered step once, in the order of their names.
void RunStartSteps(Server& s);
// The step names registered more than once; empty in a sound build.
std::vector<std::string> StartStepConflicts();

}  // namespace server
