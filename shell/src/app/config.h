// The fixed configuration of GlowHalo: identity, the one window and its web
// view, the page's security settings, its grant and the bundle's icons.
// It is compiled in, read-only, and handed to the application shell.
#pragma once

#include "core/config_types.h"

namespace glowhalo {

// The whole configuration as one table of data.
const appshell::AppConfig& app_config();

}  // namespace glowhalo
