// What is recovered from a damaged registry file.
#include "fuzz/fuzz_target.h"
#include "watcher/registry_salvage.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::ojson found = ostrel::salvage_user_fields(fuzz_text(data, size));
  (void)ostrel::dump_file_json(found);
  return 0;
}
