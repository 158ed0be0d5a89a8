// A stored JSON file as the programs read it, written back as a save would write it.
#include "core/json.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto parsed = ostrel::parse_json(fuzz_text(data, size), &error);
  if (parsed) {
    ostrel::ojson copy = *parsed;
    (void)ostrel::dump_file_json(copy);
    (void)ostrel::json_int(copy, "websocket_port", 0);
  }
  return 0;
}
