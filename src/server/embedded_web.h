// The interface files of the web folder, compiled into the executable at
// build time (cmake/EmbedWeb.cmake); only the executable links the table.
#pragma once

#include "server/server.h"

namespace server {

WebFiles EmbeddedWeb();

}  // namespace server
