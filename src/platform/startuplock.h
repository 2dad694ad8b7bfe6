// The lock rule of the startup entries: the ones that Windows, drivers,
// security software and the PC maker's utilities need stay on. The startup
// route refuses to turn them off, and so does the elevated copy that turns
// off an entry of all users, whoever started it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/startup.h"

namespace platform {

// Whether text holds any of the words, each a plain substring.
bool HasAnyWord(std::string_view text, std::span<const std::string_view> words);

// "windows", "security", "driver", "oem", or "" when the entry may be
// turned off.
std::string StartupLockReason(const StartupItem& item);
// The sentence for a lock reason ("it is part of Windows").
std::string StartupLockText(std::string_view reason);
// Whether the entry with id may be turned off: the refusal "Velmarind keeps
// this one on: <lock text>. It can be changed in Windows Settings › Apps ›
// Startup" for a locked entry; Ok for any other, listed or not.
core::Status CheckStartupOff(std::string_view id);

}  // namespace platform
