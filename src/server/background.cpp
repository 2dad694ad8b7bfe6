/*
 * Holds delayed tasks in a list and runs each on a detached thread after its delay unless quitting
 * comes first. Registration must precede StartLaterTasks, whose threads keep references into the
 * list.
 */
#include "server/background.h"

#include <thread>

#include "server/server.h"

namespace server {

namespace {

std::vector<LaterTask>& tasks() {
    static std::vector<LaterTask> list;
    return list;
}

}  // namespace

bool RegisterLaterTask(LaterTask task) {
    tasks().push_back(std::move(task));
    return true;
}

const std::vector<LaterTask>& laterTasks() {
    return tasks();
}

void StartLaterTasks(Server& s) {
    for (const auto& task : tasks()) {
        std::thread([&s, &task] {
            if (s.Quit.SleepFor(task.After)) task.Run(s);
        }).detach();
    }
}

}  // namespace server
