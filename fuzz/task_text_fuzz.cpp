// A task file's text: its metadata lines, its title, and the metadata written back into it.
#include "core/task_text.h"
#include "fuzz/fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz_text(data, size);
  ostrel::TaskMetadata meta = ostrel::parse_task_metadata_text(text);
  (void)ostrel::extract_task_title_text(text);
  std::string changed = ostrel::apply_task_metadata_text(text, "refined", "next");
  (void)ostrel::parse_task_metadata_text(changed);
  (void)meta;
  return 0;
}
