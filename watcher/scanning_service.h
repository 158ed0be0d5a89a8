#pragma once
// Plugs discovery and the full scan, the file watching and the folder listings into the service.
#include "core/json.h"

namespace ostrel {

class VarnholtService;

// Sets the service's scan function, its file-watching start and stop, the `inbox` and `desktop`
// snapshot sources, and the folder-connector messages. Called once, before run().
void install_scanning(VarnholtService& service);

// Stops the watching and starts it again with the current configuration (blocking; run it on a
// worker). A failure is logged and may leave the watching off until the next restart.
void restart_file_watcher(VarnholtService& service);

// The folder-connector entries of the last listing (empty before the first one).
ojson last_desktop_items();

}  // namespace ostrel
