/*
 * Stores a JSON object's members as a shared name layout plus a flat array of values. layout_of
 * joins the member names with '\0' and looks that key up in a process-wide table of weakly held
 * layouts, so records with the same names in the same order share one Layout and its name-to-index
 * map. The constructor moves each value into values_ at its member's index. get finds a name's
 * index in the layout and reads the array there, to_json rebuilds an object from both, and same_as
 * compares layouts by pointer before comparing values.
 */
#include "watcher/repo_record.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <unordered_map>
#include <vector>

namespace ostrel {

struct RepoRecord::Layout {
  std::vector<std::string> names;
  // Both containers are filled together in layout_of and never changed afterwards, so the views
  // stay valid for the layout's life.
  std::unordered_map<std::string_view, std::uint32_t> at;  // views of `names`, built once
};

namespace {

// Layouts by their names joined with '\0'. The table holds them weakly: a layout lives while a
// record uses it.
struct Layouts {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<const RepoRecord::Layout>> by_names;
  // Table size above which expired entries are swept; each sweep resets it to twice the survivors,
  // at least 64. With 100 live layouts left after a sweep, the next sweep runs once the table
  // passes 200.
  std::size_t prune_at = 64;
};

Layouts& layouts() {
  // Never destroyed: records held by other statics may be built or freed after it would be.
  static Layouts* table = new Layouts;
  return *table;
}

std::shared_ptr<const RepoRecord::Layout> layout_of(const ojson::object_t& members) {
  // The '\0' separator keeps ["ab","c"] and ["a","bc"] apart as keys.
  std::string joined;
  for (const auto& member : members) {
    joined += member.first;
    joined += '\0';
  }
  Layouts& table = layouts();
  std::lock_guard<std::mutex> lock(table.mutex);
  // operator[] inserts an empty slot for a name list not seen before; an empty or expired slot
  // then fails lock() and is refilled below.
  std::weak_ptr<const RepoRecord::Layout>& slot = table.by_names[joined];
  if (auto shared = slot.lock()) return shared;
  auto layout = std::make_shared<RepoRecord::Layout>();
  layout->names.reserve(members.size());
  for (const auto& member : members) layout->names.push_back(member.first);
  layout->at.reserve(members.size());
  for (std::size_t i = 0; i < layout->names.size(); ++i) {
    layout->at.emplace(layout->names[i], static_cast<std::uint32_t>(i));
  }
  slot = layout;
  // The sweep runs under the same lock, after the new layout is stored, so the layout just made is
  // kept.
  if (table.by_names.size() > table.prune_at) {
    std::erase_if(table.by_names, [](const auto& entry) { return entry.second.expired(); });
    table.prune_at = std::max<std::size_t>(64, 2 * table.by_names.size());
  }
  return layout;
}

}  // namespace

RepoRecord::RepoRecord() = default;
RepoRecord::RepoRecord(RepoRecord&&) noexcept = default;
RepoRecord& RepoRecord::operator=(RepoRecord&&) noexcept = default;
RepoRecord::~RepoRecord() = default;

RepoRecord::RepoRecord(ojson object) {
  // A non-object or empty object leaves layout_ null, which size, get and the copy constructor all
  // treat as a record without fields.
  if (!object.is_object() || object.empty()) return;
  auto& members = object.get_ref<ojson::object_t&>();
  layout_ = layout_of(members);
  values_ = std::make_unique<ojson[]>(members.size());
  std::size_t i = 0;
  // Values are moved out of the by-value parameter, so a caller passing an rvalue never copies
  // them.
  for (auto& member : members) values_[i++] = std::move(member.second);
}

// The copy shares the layout and copies every value into a new array of the same size.
RepoRecord::RepoRecord(const RepoRecord& other) : layout_(other.layout_) {
  if (!layout_) return;
  values_ = std::make_unique<ojson[]>(size());
  for (std::size_t i = 0; i < size(); ++i) values_[i] = other.values_[i];
}

RepoRecord& RepoRecord::operator=(const RepoRecord& other) {
  // The new array is built in the temporary before this one's is released; assigning a record to
  // itself does nothing.
  if (this != &other) *this = RepoRecord(other);
  return *this;
}

std::size_t RepoRecord::size() const {
  return layout_ ? layout_->names.size() : 0;
}

std::string_view RepoRecord::key(std::size_t i) const {
  // No check: `i` must be below size(), which also rules out a record without a layout.
  return layout_->names[i];
}

const ojson* RepoRecord::get(std::string_view key) const {
  if (!layout_) return nullptr;
  auto it = layout_->at.find(key);
  return it == layout_->at.end() ? nullptr : &values_[it->second];
}

const ojson& RepoRecord::at(std::string_view key) const {
  const ojson* value = get(key);
  if (!value) throw std::out_of_range("no field " + std::string(key) + " in the record");
  return *value;
}

ojson RepoRecord::to_json() const {
  ojson object = ojson::object();
  auto& members = object.get_ref<ojson::object_t&>();
  members.reserve(size());
  // The layout's names are distinct, so appending keeps the object valid without a search.
  for (std::size_t i = 0; i < size(); ++i) members.emplace_back(layout_->names[i], values_[i]);
  return object;
}

bool RepoRecord::same_as(const RepoRecord& other) const {
  if (size() != other.size()) return false;
  // Layouts are shared by their names, so two live records with the same names hold the same one.
  if (layout_ != other.layout_) return false;
  for (std::size_t i = 0; i < size(); ++i) {
    if (!same_json(values_[i], other.values_[i])) return false;
  }
  return true;
}

std::string json_string(const RepoRecord& record, const char* key, const std::string& fallback) {
  // A missing field gives a null pointer to the core/json helper, which then returns the fallback.
  return string_or(record.get(key), fallback);
}

bool json_bool(const RepoRecord& record, const char* key, bool fallback) {
  return bool_or(record.get(key), fallback);
}

long long json_int(const RepoRecord& record, const char* key, long long fallback) {
  return int_or(record.get(key), fallback);
}

double json_number(const RepoRecord& record, const char* key, double fallback) {
  return number_or(record.get(key), fallback);
}

}  // namespace ostrel
