#pragma once
// Clearing away what writes cut short by a kill or a crash left behind.

namespace ostrel {

class VarnholtService;

// Removes the hidden temporaries of interrupted writes beside the service's own files and in the
// places item operations write (repository inboxes and feedback folders, the primary inbox), when
// untouched for a minute. Run once, after the first scan has found the repositories.
void remove_stale_temporaries(const VarnholtService& service);

}  // namespace ostrel
