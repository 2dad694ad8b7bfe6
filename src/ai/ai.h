// The local AI. Not part of this build: there is never a model server to stop.
#pragma once

namespace ai {

// Stops the local model server when it runs.
inline void StopServer() {}

}  // namespace ai
