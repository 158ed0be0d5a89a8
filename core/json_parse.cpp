// The one JSON reader of the programs. nlohmann's own DOM builder accepts any depth, and copying,
// printing or comparing a value recurses once per level: 200,000 nested brackets in a 400 KB
// message end the process. This builder stops at a depth limit before such a value exists, and
// indexes the keys of each open object so that a message with a million keys parses in linear time
// (ordered_json looks keys up one by one).
#include <string>
#include <unordered_map>
#include <vector>

#include "core/json.h"

namespace ostrel {

namespace {

enum class TooDeep { refuse, cut_field };

class LimitedBuilder : public nlohmann::json_sax<ojson> {
 public:
  LimitedBuilder(ojson& root, int max_depth, std::size_t max_values, TooDeep policy)
      : root_(root), max_depth_(max_depth), max_values_(max_values), policy_(policy) {}

  bool null() override { return add(nullptr); }
  bool boolean(bool v) override { return add(v); }
  bool number_integer(number_integer_t v) override { return add(v); }
  bool number_unsigned(number_unsigned_t v) override { return add(v); }
  bool number_float(number_float_t v, const string_t&) override { return add(v); }
  bool string(string_t& v) override { return add(std::move(v)); }
  bool binary(binary_t&) override { return false; }  // JSON text has no binary values

  bool start_object(std::size_t) override { return open(ojson::object()); }
  bool start_array(std::size_t) override { return open(ojson::array()); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& k) override {
    if (skipping_ > 0) return true;
    if (stack_.size() == 1) root_key_ = k;
    Open& top = stack_.back();
    auto& members = top.value->get_ref<ojson::object_t&>();
    auto found = top.index.find(k);
    if (found != top.index.end()) {
      // A repeated key replaces the earlier value in its place, as the library's own reader does.
      pending_ = &(members.begin() + static_cast<std::ptrdiff_t>(found->second))->second;
      *pending_ = nullptr;
    } else {
      top.index.emplace(k, members.size());
      // Appended without the map's own (linear) search for the key: the index above did it.
      members.ojson::object_t::Container::emplace_back(std::move(k), nullptr);
      pending_ = &members.back().second;
    }
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  const std::vector<std::string>& cut_fields() const { return cut_fields_; }

 private:
  struct Open {
    ojson* value;
    std::unordered_map<std::string, std::size_t> index;  // objects only: key -> position
  };

  // Where the next value goes; null while a cut field is being passed over.
  ojson* slot(ojson&& v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    ojson& parent = *stack_.back().value;
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    *pending_ = std::move(v);
    return pending_;
  }

  bool count() {
    if (++values_ <= max_values_) return true;
    error_ = "more than " + std::to_string(max_values_) + " values";
    return false;
  }

  bool add(ojson&& v) {
    if (skipping_ > 0) return true;
    if (!count()) return false;
    slot(std::move(v));
    return true;
  }

  bool open(ojson&& container) {
    if (skipping_ > 0) {
      ++skipping_;
      return true;
    }
    if (static_cast<int>(stack_.size()) >= max_depth_) return too_deep();
    if (!count()) return false;
    stack_.push_back(Open{slot(std::move(container)), {}});
    return true;
  }

  bool close() {
    if (skipping_ > 0) {
      --skipping_;
      return true;
    }
    stack_.pop_back();
    return true;
  }

  // The field of the top-level object that holds the deep value becomes null; its remaining text
  // is read without building anything.
  bool too_deep() {
    error_ = "nested deeper than " + std::to_string(max_depth_) + " levels";
    if (policy_ == TooDeep::refuse || stack_.size() < 2 || !root_.is_object()) return false;
    skipping_ = static_cast<int>(stack_.size());  // the open containers below the root, plus this
    stack_.resize(1);
    root_[root_key_] = nullptr;
    cut_fields_.push_back(root_key_);
    error_.clear();
    return true;
  }

  ojson& root_;
  const int max_depth_;
  const std::size_t max_values_;
  const TooDeep policy_;
  std::vector<Open> stack_;
  ojson* pending_ = nullptr;
  std::string root_key_;
  int skipping_ = 0;
  std::size_t values_ = 0;
  std::string error_;
  std::vector<std::string> cut_fields_;
};

}  // namespace

std::optional<ojson> parse_json(std::string_view text, std::string* error) {
  ojson value;
  LimitedBuilder builder(value, kMaxJsonDepth, static_cast<std::size_t>(-1), TooDeep::refuse);
  bool ok = false;
  try {
    ok = ojson::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return std::nullopt;
  }
  if (!ok) {
    if (error) *error = builder.error();
    return std::nullopt;
  }
  return value;
}

MessageParse parse_message_json(std::string_view text) {
  MessageParse result;
  ojson value;
  LimitedBuilder builder(value, kMaxMessageDepth, kMaxMessageValues, TooDeep::cut_field);
  bool ok = false;
  try {
    ok = ojson::sax_parse(text.begin(), text.end(), &builder);
  } catch (const std::exception& e) {
    result.error = e.what();
    return result;
  }
  if (!ok) {
    result.error = builder.error();
    return result;
  }
  result.value = std::move(value);
  result.cut_fields = builder.cut_fields();
  return result;
}

}  // namespace ostrel
