#pragma once
// One repository's record, held flat: its values in one array, its field names in a layout shared
// by every record that has the same names in the same order. A scan gives all its records one
// layout, so ten thousand records keep one copy of their forty-odd names, not ten thousand, and a
// field is found through the layout's index instead of a walk along the names.
//
// Immutable once built; the registry shares it between snapshots. JSON is built only to write,
// send or change a record.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "core/json.h"

namespace ostrel {

class RepoRecord {
 public:
  struct Layout;

  RepoRecord();
  // The members of `object`, in their order; anything but an object gives a record without fields.
  explicit RepoRecord(ojson object);
  RepoRecord(const RepoRecord& other);
  RepoRecord& operator=(const RepoRecord& other);
  RepoRecord(RepoRecord&&) noexcept;
  RepoRecord& operator=(RepoRecord&&) noexcept;
  ~RepoRecord();

  ojson to_json() const;

  std::size_t size() const;
  bool empty() const { return size() == 0; }
  // The value of field `key`, or null when the record has no such field.
  const ojson* get(std::string_view key) const;
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  // The value of field `key`; std::out_of_range when the record has no such field.
  const ojson& at(std::string_view key) const;
  std::string_view key(std::size_t i) const;
  const ojson& value(std::size_t i) const { return values_[i]; }

  // Same fields in the same order, each printing the same (see same_json).
  bool same_as(const RepoRecord& other) const;

  // Iterates as (key, value) pairs, in the record's order.
  class iterator {
   public:
    iterator(const RepoRecord* record, std::size_t at) : record_(record), at_(at) {}
    std::pair<std::string_view, const ojson&> operator*() const {
      return {record_->key(at_), record_->value(at_)};
    }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    bool operator==(const iterator& other) const { return at_ == other.at_; }

   private:
    const RepoRecord* record_;
    std::size_t at_;
  };
  iterator begin() const { return iterator(this, 0); }
  iterator end() const { return iterator(this, size()); }

 private:
  std::shared_ptr<const Layout> layout_;
  std::unique_ptr<ojson[]> values_;  // size() of them: no spare capacity
};

// The typed accessors of core/json for a record: the fallback when the field is absent or of
// another type.
std::string json_string(const RepoRecord& record, const char* key,
                        const std::string& fallback = "");
bool json_bool(const RepoRecord& record, const char* key, bool fallback);
long long json_int(const RepoRecord& record, const char* key, long long fallback);
double json_number(const RepoRecord& record, const char* key, double fallback);

}  // namespace ostrel
