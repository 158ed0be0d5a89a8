#pragma once
// The state the prompt handlers share: the runner and the timeline cache, made by
// install_prompts(). Internal to this folder.
#include "watcher/prompts/prompt_runner.h"
#include "watcher/prompts/timeline.h"

namespace ostrel {

struct PromptsModule {
  PromptsModule(PromptRunner::Hooks hooks, PromptRunner::Limits limits)
      : runner(std::move(hooks), limits) {}
  PromptRunner runner;
  TimelineCache timeline;
};

// The installed module, or null before install_prompts() and after its handle is dropped.
PromptsModule* prompts_module();

}  // namespace ostrel
