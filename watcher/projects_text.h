#pragma once
// The registry's two texts, the registry file and the client view, assembled from one serialised
// piece per repository. A piece is built when its record first appears or changes and reused for
// every later push, client and save, so an edit in one of a thousand repositories serialises one
// record, not a thousand. The history goes in as the text TaskHistory keeps; an assembled view is
// reused until the registry or the history changes.
//
// The bytes are exactly those of dump_file_json / dump_message of group_projects' documents
// (projects_text_test.cpp compares them). Thread-safe: one mutex; building runs under it.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/file_io.h"
#include "core/json.h"
#include "watcher/registry.h"

namespace ostrel {

class TaskHistory;

class ProjectsText {
 public:
  ProjectsText();
  ~ProjectsText();
  ProjectsText(const ProjectsText&) = delete;
  ProjectsText& operator=(const ProjectsText&) = delete;

  // The registry file (version 2, two-space indentation) as save_projects writes it.
  std::string file_text(const RegistryPtr& registry, std::string_view last_updated);
  // The compact client view: dump_message(group_projects(*registry, true, history)), where the
  // history lookup is `history->recent(key)`; without history no record carries task_history.
  std::shared_ptr<const std::string> client_view(const RegistryPtr& registry,
                                                 const TaskHistory* history);
  // save_projects from the pieces: same file, same log lines, same failure values.
  std::optional<std::string> save(const RegistryPtr& registry, const std::filesystem::path& file);
  // Whether `file` is still as the last save wrote it: nobody has edited or replaced it since.
  bool unchanged_since_save(const std::filesystem::path& file) const;

 private:
  struct Piece;
  struct Group;
  void refresh(const RegistryPtr& registry);
  void rebuild(const RegistryPtr& registry);
  std::vector<Group> grouped() const;
  std::string file_text_locked(std::string_view last_updated, std::size_t* group_count) const;

  mutable std::mutex mutex_;
  // The registry the pieces were built from: its records are what the next one is compared with.
  RegistryPtr registry_;
  std::unordered_map<std::string, std::unique_ptr<Piece>> pieces_;
  // The last client views, reused while neither the registry nor the history changes.
  struct View {
    RegistryPtr registry;
    const TaskHistory* history = nullptr;
    std::uint64_t history_version = 0;
    std::shared_ptr<const std::string> text;
  };
  View with_history_, without_history_;
  // The last registry file's size: the next one is built into a buffer of about that size, not
  // grown through a dozen copies of a megabyte.
  mutable std::size_t file_size_ = 0;
  // The file the last save wrote, and the version of it that save left.
  std::filesystem::path written_file_;
  FileVersion written_version_;
};

}  // namespace ostrel
