// Synthetic indexes for the tests: entries named by their full paths, the
// folders between created on the way, ids in the order of the calls.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/text.h"
#include "core/winpath.h"
#include "search/format.h"
#include "search/index.h"

namespace synth {

// Collects entries in a draft and freezes a copy of it into an index. add asks folderOf for the
// parent id, and folderOf calls add for a folder that ids_ lacks, so the two climb until they meet
// a known folder, and parents get lower ids than their children. Only a known folder ends the
// climb, so paths must lie under a root.
class Builder {
  public:
    explicit Builder(std::vector<std::string> roots = {"D:\\"}) {
        d_.Roots = roots;
        for (const auto& r : roots) {
            (void)d_.Add(search::RootEntryName(r), -1, 0, 0, true);
            ids_[key(r)] = d_.Len() - 1;
        }
    }
    int File(std::string_view path, int64_t size, int64_t mod = 0) {
        return add(path, size, mod, false);
    }
    int Dir(std::string_view path, int64_t mod = 0) { return add(path, 0, mod, true); }
    // Marks an entry gone.
    void Gone(int id) {
        // Entries added after this call leave the column short again; Done fills it up with false.
        d_.Gone.resize(size_t(d_.Len()), false);
        d_.Gone[size_t(id)] = true;
    }
    search::IndexPtr Done() {
        // Works on a copy, so the closing offset never enters d_ and the builder can take more
        // entries and be finished again.
        search::Draft d = d_;
        d.Off.push_back(static_cast<uint32_t>(d.Names.size()));
        if (!d.Gone.empty()) d.Gone.resize(size_t(d.Len()), false);
        return std::make_shared<const search::Index>(search::Freeze(std::move(d)));
    }
    search::Draft& Draft() { return d_; }

  private:
    // Makes "D:\" and "d:" the same key, so a root is found however its parent path is written.
    static std::string key(std::string_view p) {
        std::string k = core::ToLower(p);
        while (!k.empty() && k.back() == '\\') k.pop_back();
        return k;
    }
    int folderOf(std::string_view path) {
        std::string parent = core::DirName(path);
        auto it = ids_.find(key(parent));
        if (it != ids_.end()) return it->second;
        return add(parent, 0, 0, true);
    }
    int add(std::string_view path, int64_t size, int64_t mod, bool dir) {
        const int parent = folderOf(path);
        (void)d_.Add(core::BaseName(path), parent, size, mod, dir);
        const int id = d_.Len() - 1;
        if (dir) ids_[key(path)] = id;
        return id;
    }
    search::Draft d_;
    std::map<std::string, int> ids_;
};

}  // namespace synth
