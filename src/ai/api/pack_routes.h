// The AI pack's routes: its status with this PC's rating and the pack on
// offer, its install as the one "ai-install" job, its removal, the model
// server's early start, and the resume of an unfinished install after a
// start. The pack itself and the model server are the `ai` package's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/json.h"
#include "core/timeutil.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace server {
class Server;
}  // namespace server

namespace ai::api {

// How well this PC runs the local AI: "no", "slow", "good" or "great", with
// the note the user is shown.
struct Rating {
    std::string Rating;
    std::string Note;
};
// The first rule that applies to the memory and the free space of the data
// folder's drive (a reading of 0 counts as missing and passes its tests) and
// the logical processors.
Rating rate(uint64_t ram, int cores, uint64_t free);

// {"ram","cores","free","rating","note"} of this PC.
core::Json aiPCCheck();

// The running "ai-install" job, or a new one with this title.
std::shared_ptr<jobs::Job> startAIInstall(server::Server& s, const std::string& title);

// Starts the install again when the user asked for the pack and it is not
// installed: the task that runs a minute after a start.
void ResumeAIPack(server::Server& s);

// For tests: the clock of the offer's cache (nullptr: the system's), and a
// cache emptied.
void SetOfferClockForTests(const core::Clock* clock);
void ResetOfferForTests();

}  // namespace ai::api
