/*
 * Builds and queries the search index. build_search_index walks the registry's entries and turns
 * each non-empty record into a SearchRepository. The lister's entries for that repository become
 * SearchTasks, and both are stored with lower-cased field copies in one shared Block per
 * repository. Blocks of an earlier index are reused when the record is the same object or reads
 * back equal and no changed path touches it. search lower-cases the query into at most 16 words,
 * keeps every item where each word occurs in some field, orders the best `limit` and groups them
 * by project_id into JSON.
 */
#include "watcher/search/search_index.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "core/utf8_text.h"

namespace ostrel {

namespace {

// Field names in the order add_repository stores the lowered fields; bit i of a hit's mask names
// field i, so this order and that one must stay together.
constexpr const char* kRepositoryFields[] = {"name", "description", "tech_stack"};
// Title first for tasks too, since title_rank only looks at field 0.
constexpr const char* kTaskFields[] = {"title", "done_when"};
// Beyond these a query is cut: nobody types more, and every word costs a pass over the index.
constexpr std::size_t kMaxQueryBytes = 500;
constexpr std::size_t kMaxWords = 16;

std::vector<std::string> query_words(std::string_view query) {
  // The byte cut can fall inside a multi-byte character; drop_cut_utf8_tail is applied to the cut
  // before lower-casing.
  if (query.size() > kMaxQueryBytes) query = drop_cut_utf8_tail(query.substr(0, kMaxQueryBytes));
  const std::string lowered = unicode_lower(query);
  std::vector<std::string> words;
  std::size_t i = 0;
  // Splits at runs of is_space_char; duplicate words are kept and words past kMaxWords are
  // dropped. Example: "  Login   PAGE " gives ["login", "page"], while all-space input gives no
  // words, which search answers with nothing.
  while (i < lowered.size() && words.size() < kMaxWords) {
    while (i < lowered.size() && is_space_char(lowered[i])) ++i;
    std::size_t end = i;
    while (end < lowered.size() && !is_space_char(lowered[end])) ++end;
    if (end > i) words.push_back(lowered.substr(i, end - i));
    i = end;
  }
  return words;
}

// Bytes of multi-byte characters count as letters: a word may start with one.
bool is_word_byte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 0x80 || (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
}

// 0: the text starts with a word; 1: a word starts one of its later words; 2: a word lies inside
// it; 3: none of the words is in it.
int title_rank(const std::string& text, const std::vector<std::string>& words) {
  int best = 3;
  for (const auto& word : words) {
    // Every occurrence of each word is tried, since a later one may start a word where the first
    // lies inside one.
    for (std::size_t pos = text.find(word); pos != std::string::npos;
         pos = text.find(word, pos + 1)) {
      if (pos == 0) return 0;
      // pos is never 0 here, so pos - 1 is in range. Example with "login": "relogin after expiry"
      // finds it at 2 after 'e', giving 2; "fix the login redirect" finds it at 8 after a space,
      // giving 1.
      best = std::min(best, is_word_byte(text[pos - 1]) ? 2 : 1);
      // Only 0 could beat 1, and later finds lie past position 0, so this word's remaining
      // occurrences cannot improve it; the other words still run.
      if (best == 1) break;
    }
  }
  return best;
}

ojson matched_fields(unsigned mask, bool repository) {
  ojson names = ojson::array();
  const std::size_t count = repository ? std::size(kRepositoryFields) : std::size(kTaskFields);
  for (std::size_t i = 0; i < count; ++i) {
    // Example: a repository mask of 0b101 gives ["name", "tech_stack"].
    if (mask & (1u << i)) names.push_back(repository ? kRepositoryFields[i] : kTaskFields[i]);
  }
  return names;
}

// The tech stack is matched as one space-joined field, so it takes one mask bit however many
// entries it has.
std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& part : parts) {
    if (!out.empty()) out += ' ';
    out += part;
  }
  return out;
}

}  // namespace

std::size_t SearchIndex::add_repository(SearchRepository repository) {
  auto block = std::make_shared<Block>();
  // Stored lowered in kRepositoryFields order; a repository entry is never closed.
  block->entry = {{unicode_lower(repository.name), unicode_lower(repository.description),
                   unicode_lower(joined(repository.tech_stack))},
                  false};
  block->repository = std::move(repository);
  blocks_.push_back(std::move(block));
  // The position in blocks_, which add_task resolves with at(), so a number this index never
  // returned throws std::out_of_range.
  return blocks_.size() - 1;
}

void SearchIndex::add_task(SearchTask task) {
  Block& block = *blocks_.at(task.repository);
  // task_entries stays parallel to tasks, because search pairs them by position. A task counts as
  // closed when either its column or its readiness is "closed".
  block.task_entries.push_back({{unicode_lower(task.title), unicode_lower(task.done_when)},
                                task.column == "closed" || task.readiness == "closed"});
  block.tasks.push_back(std::move(task));
}

std::size_t SearchIndex::task_count() const {
  std::size_t n = 0;
  for (const auto& block : blocks_) n += block->tasks.size();
  return n;
}

SearchIndex::Result SearchIndex::search(std::string_view query, std::size_t limit) const {
  Result result{ojson::array(), 0};
  const auto words = query_words(query);
  // Limit 0 returns before matching, so total is 0 as well, not the match count.
  if (words.empty() || limit == 0) return result;

  struct Hit {
    int rank;
    const Entry* entry;
    const Block* block;
    const SearchTask* task;  // null for the repository itself
    unsigned mask;
  };
  // Hits point into blocks_, which this const call never changes, so the pointers stay valid
  // throughout.
  std::vector<Hit> hits;
  // Each word must appear in at least one field, and mask gets a bit for every field holding any
  // word. The loop stops at the first word found nowhere, so a partial mask only occurs for items
  // that are dropped.
  const auto match = [&](const Entry& entry, const Block& block, const SearchTask* task) {
    unsigned mask = 0;
    bool all = true;
    for (const auto& word : words) {
      bool found = false;
      for (std::size_t i = 0; i < entry.lowered.size(); ++i) {
        if (entry.lowered[i].find(word) != std::string::npos) {
          mask |= 1u << i;
          found = true;
        }
      }
      if (!found) {
        all = false;
        break;
      }
    }
    // Rank comes from field 0 alone: an item matched only in other fields ranks 3.
    if (all) hits.push_back({title_rank(entry.lowered[0], words), &entry, &block, task, mask});
  };
  for (const auto& block : blocks_) {
    match(block->entry, *block, nullptr);
    for (std::size_t t = 0; t < block->tasks.size(); ++t)
      match(block->task_entries[t], *block, &block->tasks[t]);
  }
  result.total = hits.size();

  const auto path_of = [](const Hit& h) -> const std::string& {
    return h.task ? h.task->path : h.block->repository.path;
  };
  // Orders by rank, then open before closed, a repository before a task, lowered title and finally
  // path, so items with equal titles still sort the same way on every call.
  const auto better = [&](const Hit& a, const Hit& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.entry->closed != b.entry->closed) return !a.entry->closed;
    if ((a.task == nullptr) != (b.task == nullptr)) return a.task == nullptr;
    if (a.entry->lowered[0] != b.entry->lowered[0])
      return a.entry->lowered[0] < b.entry->lowered[0];
    return path_of(a) < path_of(b);
  };
  const std::size_t kept = std::min(limit, hits.size());
  // Only the first `kept` hits end up ordered; the rest stay unsorted and are never read.
  std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(kept), hits.end(),
                    better);

  // Maps project_id to its position in result.groups, so groups appear in the order of their best
  // hit. Within a group, repositories and tasks each keep hit order.
  std::map<std::string, std::size_t> group_of;
  for (std::size_t h = 0; h < kept; ++h) {
    const SearchRepository& repo = hits[h].block->repository;
    auto [it, fresh] = group_of.try_emplace(repo.project_id, result.groups.size());
    if (fresh) {
      ojson group = ojson::object();
      group["project_id"] = repo.project_id;
      group["project_name"] = repo.project_name;
      group["project_path"] = repo.project_path;
      group["repositories"] = ojson::array();
      group["tasks"] = ojson::array();
      result.groups.push_back(std::move(group));
    }
    ojson& group = result.groups[it->second];
    ojson item = ojson::object();
    if (!hits[h].task) {
      item["key"] = repo.key;
      item["name"] = repo.name;
      item["path"] = repo.path;
      item["description"] = repo.description;
      item["tech_stack"] = repo.tech_stack;
      item["matched"] = matched_fields(hits[h].mask, true);
      group["repositories"].push_back(std::move(item));
    } else {
      const SearchTask& task = *hits[h].task;
      item["title"] = task.title;
      item["path"] = task.path;
      item["column"] = task.column;
      item["readiness"] = task.readiness;
      item["roadmap"] = task.roadmap;
      item["done_when"] = task.done_when;
      item["repository_key"] = repo.key;
      item["repository_name"] = repo.name;
      item["repository_path"] = repo.path;
      item["matched"] = matched_fields(hits[h].mask, false);
      group["tasks"].push_back(std::move(item));
    }
  }
  return result;
}

namespace {

// Compares every field except repository, the block number, which may differ between builds.
bool same_tasks(const std::vector<SearchTask>& a, const std::vector<SearchTask>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](const SearchTask& x, const SearchTask& y) {
                      return x.title == y.title && x.done_when == y.done_when &&
                             x.path == y.path && x.column == y.column &&
                             x.readiness == y.readiness && x.roadmap == y.roadmap;
                    });
}

}  // namespace

SearchIndex build_search_index(const Registry& registry, const TaskLister& list_tasks,
                               const SearchIndex* previous, const RegistryChanges* changes) {
  SearchIndex index;
  // Keys are string_views into the previous blocks and values point at their shared_ptrs, so
  // `previous` must outlive this build.
  std::unordered_map<std::string_view, const std::shared_ptr<SearchIndex::Block>*> kept;
  if (previous) {
    for (const auto& block : previous->blocks_) kept.emplace(block->repository.key, &block);
  }
  // Only a partial change list lets a repository be reused without listing its tasks; with null or
  // everything, blocks are still reused, but only after listing and comparing further down.
  const bool some_changed = changes && !changes->everything;
  for (const Registry::Entry& shared : registry.entries()) {
    const std::string& key = shared.key;
    const RepoRecord& record = *shared.record;
    if (record.empty()) continue;
    const auto found = kept.find(key);
    const std::shared_ptr<SearchIndex::Block>* old =
        found == kept.end() ? nullptr : found->second;
    // A record the scan kept is the one the block was read from: its fields cannot differ.
    if (some_changed && old && (*old)->record == shared.record &&
        !changes->touches((*old)->repository.path)) {
      index.blocks_.push_back(*old);
      continue;
    }
    SearchRepository repo;
    repo.key = key;
    // Defaults: path falls back to the key, name to the path's last component, and the project to
    // "unknown"/"Unknown". Example: "/h/bare" with no name is named "bare".
    repo.path = json_string(record, "path", key);
    repo.name =
        json_string(record, "project_name", std::filesystem::path(repo.path).filename().string());
    repo.description = json_string(record, "raison_detre");
    // A tech_stack that is not an array is ignored, and non-string entries are skipped.
    if (const ojson* stack = record.get("tech_stack"); stack && stack->is_array()) {
      for (const auto& tech : *stack) {
        if (tech.is_string()) repo.tech_stack.push_back(tech.get<std::string>());
      }
    }
    repo.project_id = json_string(record, "_project_id", "unknown");
    repo.project_name = json_string(record, "_project_name", "Unknown");
    repo.project_path = json_string(record, "_project_path");
    // A record read again into an equal copy: equal searchable fields and an untouched path reuse
    // the block without listing tasks.
    if (some_changed && old && (*old)->repository == repo && !changes->touches(repo.path)) {
      index.blocks_.push_back(*old);
      continue;
    }
    const std::string path = repo.path;
    const std::size_t at = index.add_repository(std::move(repo));
    // Remembering the record object lets the next build take the pointer shortcut above.
    index.blocks_[at]->record = shared.record;
    if (list_tasks) {
      for (auto& entry : list_tasks(path)) {
        // The lister's subdirectory becomes the task's column; `at` ties the task to this block.
        index.add_task({std::move(entry.title), std::move(entry.done_when), entry.path.string(),
                        std::move(entry.subdirectory), std::move(entry.readiness),
                        std::move(entry.roadmap), at});
      }
    }
    // Read again and found the same: the earlier block stays, so a full scan's index replaces
    // only what changed and leaves no holes of a whole index's size in the heap.
    if (old) {
      const SearchIndex::Block& fresh = *index.blocks_[at];
      if ((*old)->repository == fresh.repository && same_tasks((*old)->tasks, fresh.tasks)) {
        index.blocks_[at] = *old;
        // The reused block, shared with `previous`, is pointed at the current record so the next
        // build's pointer comparison can match it.
        index.blocks_[at]->record = shared.record;
      }
    }
  }
  return index;
}

void RegistryChanges::add(const std::vector<std::filesystem::path>* changed) {
  if (!changed) {
    // Everything absorbs any paths, earlier or later, since touches() then answers true for every
    // repository.
    everything = true;
    paths.clear();
    return;
  }
  if (everything) return;
  // Normal once here, not again for every repository a build asks about.
  for (const auto& path : *changed) paths.push_back(path.lexically_normal());
}

namespace {

// Whether `inner` is `outer` or lies inside it, comparing whole path components.
bool within(const std::string& inner, const std::string& outer) {
  if (inner.size() < outer.size() || inner.compare(0, outer.size(), outer) != 0) return false;
  // Only whole components count: "/h/code/app-two" is not within "/h/code/app" because the next
  // byte is '-', not '/'. An outer path ending in '/' covers a root like "/".
  return inner.size() == outer.size() || outer.ends_with('/') || inner[outer.size()] == '/';
}

}  // namespace

bool RegistryChanges::touches(const std::filesystem::path& repository) const {
  if (everything) return true;
  const std::string repo = repository.lexically_normal().string();
  for (const auto& path : paths) {
    const std::string& changed = path.native();
    // Checked both ways: a changed file or folder inside the repository, or a changed folder above
    // it. Example: changed "/h/code" touches "/h/code/app" and "/h/code/lib", not "/h/notes".
    if (within(changed, repo) || within(repo, changed)) return true;
  }
  return false;
}

}  // namespace ostrel
