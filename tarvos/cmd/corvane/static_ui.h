// The optional static terminal UI: GET and HEAD outside "/health" and "/api/"
// are served from a directory (client-side routes fall back to index.html);
// everything else goes to the API. No path may leave the directory.
#pragma once

#include <string_view>

#include "tarvos/internal/platform/http/router.h"

namespace tarvos::cmd::corvane {

// The API handler itself when ui_dir is blank.
::tarvos::platform::http::Handler WithOptionalPOSUI(::tarvos::platform::http::Handler api, std::string_view ui_dir);

}  // namespace tarvos::cmd::corvane
