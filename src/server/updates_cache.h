// The last app-update listing, kept for 5 minutes and shared by the App
// updates page and the check-up, so winget runs once for both.
#pragma once

#include "updates/updates.h"

namespace server {

// The kept listing while it is fresh and refresh is false; else a new one,
// kept whatever it says. A second caller waits for a listing under way
// instead of starting winget again.
updates::Listing updatesListing(bool refresh);
// The next listing asks winget again.
void forgetUpdatesListing();

}  // namespace server
