#pragma once
// Plugs discovery and the full scan, the file watching and the folder listings into the service.
namespace ostrel {

class VarnholtService;

// Sets the service's scan function, its file-watching start and stop, and the `inbox` and
// `desktop` snapshot sources. Called once, before run().
void install_scanning(VarnholtService& service);

}  // namespace ostrel
