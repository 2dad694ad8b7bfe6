// The server side of the file index: the one store of the process, the one
// way to start an index build (from the interface or the background care
// loop), and the loop that drops an idle index from memory. The routes
// "/api/search", "/api/search/build" and "/api/search/clear" register
// themselves from search_routes.cpp.
#pragma once

#include <memory>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "core/json.h"
#include "search/store.h"

namespace jobs {
class Job;
}  // namespace jobs

namespace server {

class Server;

// "the index is already being built"
const core::Error& ErrIndexBuilding();

// The process-wide store on the data folder's "search" folder, made on
// first use.
search::Store& searchStore();
// For tests: the store searchStore answers from now on (nullptr: a fresh
// one on the data folder at the next call).
void setSearchStoreForTests(std::shared_ptr<search::Store> store);

// Starts the one index build, titled prefix followed by "Indexing your
// files", or "Resuming the file index" when a checkpoint holds entries.
core::Result<std::shared_ptr<jobs::Job>> startIndexJob(Server& s, std::string_view prefix);

// The live index's state for the interface: {"on", "last", "missed"}.
core::Json liveView();

// Every 60 s drops an index unused for 10 minutes; returns when stop ends.
void releaseSearchLoop(const core::Context& stop);

}  // namespace server
