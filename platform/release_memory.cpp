/*
 * On glibc, returns free heap pages with malloc_trim(0); elsewhere it does nothing.
 */
#include "platform/release_memory.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ostrel {

void release_free_memory() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace ostrel
