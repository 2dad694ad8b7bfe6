// The live file index: the task that watches every root of the loaded index
// and hands the changed paths to the store every 2 s, its status, and the
// rules for paths that never reach the index. RunLiveIndex (background.h)
// runs the task for the program's life; "/api/library/live" answers with
// liveView from live_routes.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/json.h"
#include "search/store.h"

namespace server {

// The live index's status, written by the task and its watchers and read by
// request handlers.
struct LiveStatus {
    // A set of watchers runs.
    std::atomic<bool> on{false};
    // Unix seconds of the last time a watcher lost changes; 0: never.
    std::atomic<int64_t> overflow{0};
};
LiveStatus& liveSt();

// {"last", "missed", "on"}: "last" (the store's last applied batch) and
// "missed" (the last lost changes) only when they happened, as local times.
core::Json liveView();

// Whether changes to path are never passed on: the program's data folder
// and what is inside it, and names of temporary files, downloads in progress
// and logs.
bool liveIgnored(std::string_view path);

// The live task: one tick every 2 s (RunLiveIndex drives it; tests call Tick
// themselves).
class LiveTask {
  public:
    LiveTask(search::Store& store, const core::Context& ctx);
    ~LiveTask();
    LiveTask(const LiveTask&) = delete;
    LiveTask& operator=(const LiveTask&) = delete;

    // Loads the index when due, starts or stops the watchers as the roots and
    // the "autoIndex" setting say, and applies the paths gathered since.
    void Tick();
    // The end of the task: stops the watchers and writes applied changes.
    void Stop();
    // What the watchers call with each batch.
    void Collect(const std::vector<std::string>& paths, bool overflow);

    // The paths gathered since the last tick; the watchers hold it too.
    struct Gathered;

  private:
    void stopWatchers();
    void startWatchers(const std::vector<std::string>& roots);

    search::Store& store_;
    core::Context ctx_;
    int check_ = 0;
    std::string watching_;
    std::function<void()> watchCancel_;
    std::shared_ptr<Gathered> pending_;
};

}  // namespace server
