// The module "aimodels": weights of local AI models (the Ollama store, the
// model folders of LM Studio, Jan and GPT4All, the Hugging Face hub cache,
// and large model files in the profile and on the other fixed drives).
// Ollama models are removed manifest first, then only the data files
// ("blobs") that no remaining model lists.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/actions.h"
#include "modules/modules.h"

namespace fsx {
class Guard;
}

namespace modules {

core::Result<Report> ScanAIModels(const core::Context& ctx, jobs::Job& job, const Env& env);
// The "ollama-remove" action: the chosen models' manifests, then the blobs no
// remaining manifest lists.
ActionOutcome RemoveOllamaModels(const core::Context& ctx, jobs::Job& job, fsx::Guard& guard,
                                 const std::vector<Item>& items);

// The Ollama store: OLLAMA_MODELS, else profile\.ollama\models.
std::string OllamaDir();
// HF_HUB_CACHE, else HF_HOME\hub, else profile\.cache\huggingface\hub.
std::string hfHubDir();

// The manifests of a store: path -> layer digests (the config's last).
using OllamaManifests = std::map<std::string, std::vector<std::string>>;
struct OllamaRead {
    OllamaManifests manifests;
    // Manifest files left out: unreadable, over 1 MiB or not a manifest.
    std::vector<std::string> rejected;
};
// Fails with "no Ollama models" when store\manifests is not a real folder.
core::Result<OllamaRead> readOllamaAll(std::string_view store);
core::Result<OllamaManifests> readOllama(std::string_view store);
core::Result<std::vector<Item>> scanOllama(std::string_view store);
// The blob file of a digest; nothing unless the digest is "sha256:" and 64
// lower-case hexadecimal digits, so a manifest cannot name another path.
std::optional<std::string> blobPath(std::string_view store, std::string_view digest);
// The title of a manifest from its path below store\manifests.
std::string ollamaTitle(std::string_view relative);

// A hub folder name ("models--org--name") as its category and repository id.
struct HubRepo {
    std::string category, title;
};
std::optional<HubRepo> hubRepo(std::string_view folderName);

bool modelFile(std::string_view name, std::string_view path);
bool modelFileSized(std::string_view name, int64_t size);
bool skipModelDir(std::string_view folderName);
std::string guessAIApp(std::string_view path);
std::string sysRootNorm();

}  // namespace modules
