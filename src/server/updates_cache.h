// The last app-update listing, kept for 5 minutes and shared by the App
// updates page and the check-up, so winget runs once for both.
#pragma once

#include "core/context.h"
#include "updates/updates.h"

namespace server {

// The kept listing while it is fresh and refresh is false; else a new one,
// kept whatever it says. A second caller waits for a listing under way
// instead of starting winget again.
updates::Listing updatesListing(bool refresh);
// The check-up's listing: the kept one while fresh; else one made under
// ctx, which is kept only when it is a full listing (winget there, no
// message), so a listing cut short never stands in for the page's.
updates::Listing updatesListingFor(const core::Context& ctx);
// The next listing asks winget again.
void forgetUpdatesListing();

}  // namespace server
