// The module "chatmedia": photos, videos, voice notes and documents that the
// WhatsApp and Telegram desktop apps keep on the PC, and WhatsApp files the
// user saved into the personal folders. One item per file, none selected.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/context.h"
#include "core/error.h"
#include "modules/modules.h"

namespace jobs {
class Job;
}

namespace modules {

inline constexpr std::string_view kChatMediaModule = "chatmedia";
// At most this many files are listed, the largest.
inline constexpr size_t kChatMediaCap = 5000;

// The names WhatsApp gives to media the user saves or exports; only the
// start of a name is tested, case ignored.
bool isChatSavedName(std::string_view name);

// "photos", "videos", "voice and audio" or "documents", by extension.
std::string chatKind(std::string_view name);

// The transfer folders of every WhatsApp package under LocalAppData\Packages.
std::vector<std::string> whatsAppTransferDirs();

// The scanner registered under "chatmedia".
core::Result<Report> ScanChatMedia(const core::Context& ctx, jobs::Job& job, const Env& env);

}  // namespace modules
