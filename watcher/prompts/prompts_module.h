#pragma once
// The state the prompt handlers share: the runner, the background auto-refiner and the timeline
// cache, made by install_prompts(). Internal to this folder.
#include "watcher/prompts/auto_refine.h"
#include "watcher/prompts/prompt_runner.h"
#include "watcher/prompts/timeline.h"

namespace ostrel {

struct PromptsModule {
  PromptsModule(PromptRunner::Hooks runner_hooks, AutoRefiner::Hooks refiner_hooks)
      : refiner(std::move(refiner_hooks), AutoRefiner::Timing{}),
        runner(std::move(runner_hooks), PromptRunner::Limits{}) {}
  // The refiner stops starting runs first; the runner then ends the runs, whose ends the refiner
  // still hears; the refiner goes last.
  ~PromptsModule() { refiner.stop(); }

  AutoRefiner refiner;
  PromptRunner runner;
  TimelineCache timeline;
};

// The installed module, or null before install_prompts() and after its handle is dropped.
PromptsModule* prompts_module();

}  // namespace ostrel
