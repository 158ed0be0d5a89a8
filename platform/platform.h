#pragma once
// The operating-system objects of one program, in one bundle. Each program's main creates it once
// with make_platform() and hands it down; tests hand in fakes. No platform object lives in a
// static.
//
// The objects are used from several threads at once (the event loop, the worker pool, the scan):
// each backend is safe for that or holds no state.
#include <functional>
#include <memory>

#include "platform/autostart.h"
#include "platform/editor_launcher.h"
#include "platform/file_observer.h"
#include "platform/file_search.h"
#include "platform/finder_tags.h"
#include "platform/memory_probe.h"
#include "platform/opener.h"
#include "platform/process_finder.h"
#include "platform/service_manager.h"
#include "platform/text_recognizer.h"

namespace ostrel {

struct Platform {
  // A new observer for every start of the file watching.
  std::function<std::unique_ptr<FileObserver>()> file_observers;
  std::unique_ptr<FinderTags> tags;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<EditorLauncher> editor;  // the code editor for projects and workspaces
  std::unique_ptr<ProcessFinder> processes;
  std::unique_ptr<ServiceManager> services;  // the router's user service
  std::unique_ptr<MemoryProbe> memory;
  std::unique_ptr<FileSearch> file_search;  // the connectors' file searches
  std::unique_ptr<TextRecognizer> text_recognizer;  // the photos connector's
  std::unique_ptr<Autostart> autostart;  // the desktop app's start at login
};

// The backends the build picked for this system.
Platform make_platform();

}  // namespace ostrel
