#pragma once
// Hands free heap memory back to the system. A full scan allocates far more for a moment than the
// service keeps; without this the allocator holds on to the difference for good.
namespace ostrel {

void release_free_memory();

}  // namespace ostrel
