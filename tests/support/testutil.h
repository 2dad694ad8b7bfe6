// Helpers shared by the test binaries.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/fileinfo.h"
#include "platform/seam.h"

namespace testutil {

// A fresh folder under the Windows temporary folder, removed with its
// contents when the object goes.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& Path() const { return path_; }
    // Path joined with a relative name.
    std::string Join(std::string_view rel) const;
    // Writes a file (making its folders) and returns its path.
    std::string WriteFile(std::string_view rel, std::string_view data) const;
    std::string MakeDir(std::string_view rel) const;

  private:
    std::string path_;
};

// A fixture folder holding names that only verbatim paths reach (device
// names, names ending in a dot or a space): when the object goes, the folder
// is removed if it is empty and otherwise moved by its verbatim path into
// the temporary folder, so no TempDir clean-up meets those names (the C++
// file system library's remove_all never returns from one it cannot
// remove).
class SetAside {
  public:
    explicit SetAside(std::string path) : path_(std::move(path)) {}
    ~SetAside();
    SetAside(const SetAside&) = delete;
    SetAside& operator=(const SetAside&) = delete;

  private:
    std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// Installs a platform seam for the life of the object.
class SeamScope {
  public:
    explicit SeamScope(platform::Seam seam) {
        platform::SetSeamForTests(std::make_shared<const platform::Seam>(std::move(seam)));
    }
    ~SeamScope() { platform::SetSeamForTests(nullptr); }
    SeamScope(const SeamScope&) = delete;
    SeamScope& operator=(const SeamScope&) = delete;
};

// A temporary data folder: VELMARIND_HOME points at a fresh folder.
class TempHome {
  public:
    TempHome() : env_("VELMARIND_HOME", dir_.Path()) {}
    const std::string& Path() const { return dir_.Path(); }
    std::string Join(std::string_view rel) const { return dir_.Join(rel); }

  private:
    TempDir dir_;
    ScopedEnv env_;
};

std::string ReadAll(std::string_view path);

// A fake program (tests/fakes/fake.cpp) copied into dir under name (such as
// "powershell.exe"), with script beside it as "<name without .exe>.fake";
// returns the program's path. The script's lines: out, err, sleep, exit,
// record, recordenv, spawn, window (see fake.cpp).
std::string FakeProgram(std::string_view dir, std::string_view name, std::string_view script);

// The monitor's helper app (tests/fakes/monhelper.cpp), copied into dir
// under name and started: it listens on a loopback port and shows a window.
// Ended (with its child) when the object goes, unless it ended before.
class Helper {
  public:
    Helper(const TempDir& dir, std::string_view name, bool child = false);
    ~Helper();
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;
    // It started and reported its port.
    bool Ok() const { return Pid != 0; }
    std::string Path;
    uint32_t Pid = 0;
    int Port = 0;
};

// The record of a junction, as Windows lists one; Wine cannot make them, so
// tests hand it out through the platform seam.
platform::FileInfo JunctionInfo(std::string_view name);

// A one-shot latch on a mutex and condition. libstdc++ 12's std::latch on
// Windows can miss a wake-up under load, which made tests hang.
class Latch {
  public:
    explicit Latch(int count) : count_(count) {}
    void count_down() {
        std::lock_guard lock(mu_);
        if (count_ > 0 && --count_ == 0) cv_.notify_all();
    }
    void wait() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return count_ == 0; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    int count_;
};

}  // namespace testutil
