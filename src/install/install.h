// Installation of the program. Not part of this build: every copy runs as a
// portable copy, and the operations that change the installation answer
// "not available in this build".
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/lifetime.h"

namespace install {

inline const core::Error& ErrNotAvailable() {
    static const core::Error err = core::Error::New("not available in this build");
    return err;
}

// How this copy runs.
struct State {
    std::string mode = "portable";  // "packaged", "installed", "update", "setup", "portable"
    bool installed = false;
    std::string installedVersion;
    std::string installedScope;  // "machine" or "user"
    std::string installDir;
    std::string exe;
    bool startUp = false;
};

struct Options {
    bool allUsers = false;
    bool desktop = false;
    bool startUp = false;
    bool launchNow = false;
};

inline State Detect(std::string_view /*version*/) {
    State s;
    s.exe = platform::ExePath();
    return s;
}

// The path of the installed executable.
inline core::Result<std::string> Install(std::string_view /*version*/, const Options& /*opts*/) {
    return core::Fail(ErrNotAvailable());
}

inline core::Status Launch(std::string_view /*path*/) {
    return core::Fail(ErrNotAvailable());
}

inline core::Status Uninstall(bool /*keepData*/) {
    return core::Fail(ErrNotAvailable());
}

}  // namespace install

namespace install {

// Whether the File Explorer menu entry exists.
inline bool ExplorerMenuEnabled() {
    return false;
}

// Writes (enable) or removes the File Explorer menu entry for this user or
// all users, running target.
inline core::Status SetExplorerMenu(bool /*allUsers*/, bool /*enable*/,
                                    std::string_view /*target*/) {
    return core::Fail(ErrNotAvailable());
}

}  // namespace install
