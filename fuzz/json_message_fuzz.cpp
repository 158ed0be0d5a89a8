// A client's message as the watcher reads it, printed back as a reply would be.
#include "core/json.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ostrel::MessageParse parsed = ostrel::parse_message_json(fuzz_text(data, size));
  if (parsed.value) {
    ostrel::ojson copy = *parsed.value;  // copies and comparisons recurse per level
    (void)ostrel::dump_message(copy);
    (void)(copy == *parsed.value);
  }
  return 0;
}
