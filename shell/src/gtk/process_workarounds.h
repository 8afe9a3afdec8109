// The process-wide workarounds (workarounds.h lists them all): applied once,
// first thing at start, before GTK or WebKit runs.
#pragma once

#include <webkit2/webkit2.h>

namespace appshell::platform {

// Reads GLOWHALO_WORKAROUNDS, says in one line what it does not know, sets
// the variables WebKit's processes read as they start, and installs the log
// writer that turns WebKitGTK's fatal log about a web process dying while it
// starts into exit status `page_gave_up_status`.
void apply_process_workarounds(int page_gave_up_status);

// The web context's memory-pressure settings (the caller frees them), or
// nullptr to leave WebKit's own.
WebKitMemoryPressureSettings* page_memory_pressure_settings();

}  // namespace appshell::platform
