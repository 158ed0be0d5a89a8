/*
 * Routes a note to the project whose description it is closest to in meaning. Each project gets a
 * short text built from the filter rules and the registry, that text is turned into a vector by
 * the sentence model, and the note is scored by cosine similarity against every project vector.
 * Calls flow from match or get_rankings through score and load_project_vectors to load_model, and
 * then either to read_cache or to project_texts, embed and write_cache. model_, model_failed_,
 * texts_, vectors_loaded_ and vectors_ are each settled once and then kept for the matcher's
 * lifetime.
 */
#include "router/embedding_matcher.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/file_io.h"
#include "core/log.h"
#include "core/paths.h"
#include "core/utf8_text.h"
#include "router/embedding/sentence_embedder.h"
#include "core/filter_file.h"
#include "router/project_registry.h"
#include "router/router_config.h"

namespace ostrel {

namespace {

// Formats a similarity for the log lines, for example 0.61234 at 3 places gives "0.612".
std::string decimals(double value, int places) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);
  return buf;
}

// Lower case, hyphens and underscores as blanks: "Side_Project" and "side-project" meet.
std::string normalised_name(std::string name) {
  // Only ASCII A to Z are lowered, so UTF-8 multibyte sequences pass through unchanged;
  // "Side_Project" becomes "side project".
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '-' || c == '_') c = ' ';
  }
  return name;
}

// Containment in either direction; because find("") returns 0, an empty name overlaps every other
// name.
bool overlaps(const std::string& a, const std::string& b) {
  return a.find(b) != std::string::npos || b.find(a) != std::string::npos;
}

// The separator goes only between parts, so an empty list gives "" and a single part is returned
// as it is.
std::string join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? separator : "") + parts[i];
  return out;
}

// A source whose time cannot be read counts as not newer, so a missing registry or filter file
// never makes the cache stale.
bool newer_than(const fs::path& source, fs::file_time_type cache_time) {
  std::error_code ec;
  auto time = fs::last_write_time(source, ec);
  return !ec && time > cache_time;
}

}  // namespace

// A config that is not an object, or one without the group, leaves a null group, and each key then
// falls back to the struct's own default; model_dir is replaced only by a non-empty string.
EmbeddingRoutingSettings embedding_routing_settings(const ojson& config) {
  EmbeddingRoutingSettings s;
  const ojson group = config.is_object() && config.contains("embedding_routing")
                          ? config["embedding_routing"]
                          : ojson();
  s.enabled = json_bool(group, "enabled", s.enabled);
  s.auto_threshold = json_number(group, "auto_route_threshold", s.auto_threshold);
  s.suggest_threshold = json_number(group, "suggest_threshold", s.suggest_threshold);
  std::string dir = json_string(group, "model_dir", "");
  if (!dir.empty()) s.model_dir = expand_user(dir);
  return s;
}

// model_cache is derived from source, so source has to be set first.
EmbeddingMatcherOptions EmbeddingMatcherOptions::defaults() {
  EmbeddingMatcherOptions o;
  o.registry_path = default_registry_path();
  o.filters_path = default_filters_path();
  o.cache_file = home_dir() / ".ostrel-embeddings.json";
  o.source = embedding::published_model_source();
  o.model_cache = embedding::default_model_cache(o.source);
  return o;
}

// Sums are kept in double to limit float rounding; for example a={1,0} and b={1,1} give 1/(1·√2) ≈
// 0.707.
double cosine_similarity(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return 0;
  double dot = 0, na = 0, nb = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += static_cast<double>(a[i]) * b[i];
    na += static_cast<double>(a[i]) * a[i];
    nb += static_cast<double>(b[i]) * b[i];
  }
  if (na == 0 || nb == 0) return 0;
  return dot / (std::sqrt(na) * std::sqrt(nb));
}

EmbeddingMatcher::EmbeddingMatcher(EmbeddingMatcherOptions options)
    : options_(std::move(options)) {}

EmbeddingMatcher::~EmbeddingMatcher() = default;

// texts_ is emplaced before anything is read, so a failed read still latches whatever list
// results, and later calls never retry.
const std::vector<std::pair<std::string, std::string>>& EmbeddingMatcher::project_texts() {
  if (texts_) return *texts_;
  texts_.emplace();

  // Keywords by target, in the order targets first appear; a later rule replaces the list.
  std::vector<std::pair<std::string, std::vector<std::string>>> keywords;
  std::vector<std::string> routable;
  // When the filter file fails, keywords and routable stay empty, and an empty routable list later
  // lets every registry project through.
  FilterFileRead filters = read_filter_file(options_.filters_path);
  if (filters.status != FilterFileStatus::ok) {
    log_warning("Could not load filter keywords: " +
                (filters.error.empty() ? "No such file: " + options_.filters_path.string()
                                       : filters.error));
  } else {
    for (const FilterRule& rule : filters.filters.rules) {
      // Rules without a target or without patterns, such as frontmatter rules, add nothing; a
      // second rule for the same target replaces the first rule's patterns in place, so the target
      // keeps its first position.
      if (rule.target.empty() || rule.patterns.empty()) continue;
      auto it = std::find_if(keywords.begin(), keywords.end(),
                             [&](const auto& k) { return k.first == rule.target; });
      if (it != keywords.end()) {
        it->second = rule.patterns;
      } else {
        keywords.emplace_back(rule.target, rule.patterns);
      }
    }
    for (const auto& [name, path] : filters.filters.project_paths) routable.push_back(name);
  }

  RegistryRead registry = read_registry_projects(options_.registry_path);
  if (!registry.error.empty()) log_warning("Could not load projects.json: " + registry.error);
  std::vector<RegistryProject> projects;
  for (RegistryProject& p : registry.projects) {
    // Registry projects without repos never take part, neither for enriching targets nor as
    // projects of their own.
    if (p.has_repos) projects.push_back(std::move(p));
  }

  std::vector<std::string> covered;
  for (const auto& [target, words] : keywords) {
    // target is non-empty here because of the check above, so target[0] is valid; targets starting
    // with '_' are skipped and are not recorded as covered.
    if (target[0] == '_') continue;
    const std::string norm = normalised_name(target);
    std::string purpose, tech;
    // The first registry project whose normalised name overlaps the target supplies the purpose
    // and tech; with no match both stay empty, which gives texts like "acme. . . billing. money".
    for (const RegistryProject& p : projects) {
      if (overlaps(normalised_name(p.name), norm)) {
        purpose = p.purpose;
        tech = join(p.tech_stack, ", ");
        break;
      }
    }
    texts_->emplace_back(target,
                         trim(target + ". " + purpose + ". " + tech + ". " + join(words, ". ")));
    covered.push_back(norm);
  }
  for (const RegistryProject& p : projects) {
    const std::string norm = normalised_name(p.name);
    bool is_covered = std::any_of(covered.begin(), covered.end(),
                                  [&](const std::string& c) { return overlaps(norm, c); });
    // Routability compares the raw registry name with the project_paths keys exactly, whereas
    // coverage uses normalised overlap.
    bool is_routable =
        routable.empty() || std::find(routable.begin(), routable.end(), p.name) != routable.end();
    if (is_covered || !is_routable) continue;
    texts_->emplace_back(p.name, trim(p.name + ". " + p.purpose + ". " + join(p.tech_stack, ", ")));
  }
  log_info("Built composite text for " + std::to_string(texts_->size()) + " projects");
  return *texts_;
}

// Success and failure are both sticky: a loaded model is reused, and a failure is logged only
// once.
bool EmbeddingMatcher::load_model() {
  if (model_) return true;
  if (model_failed_) return false;
  embedding::ModelFolder folder = embedding::prepare_model_folder(
      options_.model_dir, options_.model_cache, options_.source, HttpClient());
  std::string error = folder.error;
  if (error.empty()) model_ = embedding::SentenceEmbedder::load(folder.folder, &error);
  if (!model_) {
    // Not retried: a second attempt in this process would fail the same way, only slower.
    model_failed_ = true;
    log_warning("Embedding matching disabled: " + error);
    return false;
  }
  log_info("Loaded embedding model from " + folder.folder.string());
  return true;
}

// The cache is stale when its own time cannot be read, or when the registry or the filter file was
// modified after it.
bool EmbeddingMatcher::cache_is_stale() const {
  std::error_code ec;
  auto cache_time = fs::last_write_time(options_.cache_file, ec);
  if (ec) return true;
  return newer_than(options_.registry_path, cache_time) ||
         newer_than(options_.filters_path, cache_time);
}

// Any malformed entry rejects the whole cache and leaves vectors_ untouched, so the caller
// recomputes. The dimension check reads model_, so load_model must have succeeded first. An empty
// array is accepted and yields no projects.
bool EmbeddingMatcher::read_cache() {
  JsonFileRead read = read_json_file(options_.cache_file);
  std::string error = read.error;
  std::vector<std::pair<std::string, std::vector<float>>> vectors;
  if (read.value && read.value->is_array()) {
    for (const ojson& entry : *read.value) {
      if (!entry.is_object() || !entry.contains("name") || !entry["name"].is_string() ||
          !entry.contains("embedding") || !entry["embedding"].is_array()) {
        error = "an entry without name or embedding";
        break;
      }
      std::vector<float> v;
      for (const ojson& x : entry["embedding"]) {
        // Stopping at a non-number leaves v shorter than the array, and the size check below
        // catches that.
        if (!x.is_number()) break;
        v.push_back(x.get<float>());
      }
      if (v.size() != entry["embedding"].size() ||
          (!vectors.empty() && v.size() != vectors.front().second.size())) {
        error = "an embedding that is not a list of numbers of one length";
        break;
      }
      vectors.emplace_back(entry["name"].get<std::string>(), std::move(v));
    }
    // Only the first vector is compared with the model, because every other vector was already
    // checked against the first one's length.
    if (error.empty() && !vectors.empty() &&
        vectors.front().second.size() != static_cast<std::size_t>(model_->dimension())) {
      error = "vectors of another model";  // the model folder was changed since
    }
  } else if (read.value) {
    error = "not a JSON array";
  }
  if (!error.empty()) {
    log_warning("Could not load embedding cache: " + error);
    return false;
  }
  vectors_ = std::move(vectors);
  log_info("Loaded " + std::to_string(vectors_.size()) + " project embeddings from cache");
  return true;
}

// The dump is compact and ASCII-escaped, with invalid UTF-8 replaced rather than thrown on;
// entries keep the order of vectors_, and a failed write is only logged.
void EmbeddingMatcher::write_cache() const {
  ojson all = ojson::array();
  for (const auto& [name, vector] : vectors_) {
    all.push_back({{"name", name}, {"embedding", vector}});
  }
  std::optional<std::string> error = write_file_atomic(
      options_.cache_file, all.dump(-1, ' ', true, nlohmann::detail::error_handler_t::replace));
  if (error) {
    log_warning("Could not save embedding cache: " + *error);
    return;
  }
  log_info("Saved embedding cache with " + std::to_string(vectors_.size()) + " projects");
}

// vectors_loaded_ is set before the cache is read or the vectors are computed, so this body runs
// at most once per matcher even when there are no texts. In that case vectors_ stays empty and no
// cache is written. All texts are embedded in one call, and the i-th vector is paired with the
// i-th name.
bool EmbeddingMatcher::load_project_vectors() {
  if (vectors_loaded_) return true;
  if (!load_model()) return false;
  vectors_loaded_ = true;
  if (!cache_is_stale() && read_cache()) return true;
  const auto& texts = project_texts();
  vectors_.clear();
  if (texts.empty()) return true;
  std::vector<std::string> inputs;
  for (const auto& [name, text] : texts) inputs.push_back(text);
  std::vector<std::vector<float>> computed = model_->embed(inputs);
  for (std::size_t i = 0; i < texts.size(); ++i) {
    vectors_.emplace_back(texts[i].first, std::move(computed[i]));
  }
  write_cache();
  return true;
}

// Returns nothing when the model or the vectors are unavailable or the trimmed query is empty.
// best starts at 0 and moves only on a strictly greater similarity, so ties go to the earliest
// project.
std::optional<EmbeddingMatcher::Scored> EmbeddingMatcher::score(std::string_view file_name,
                                                                std::string_view content) {
  if (!load_project_vectors() || vectors_.empty()) return std::nullopt;
  std::string query = trim(std::string(file_name) + ". " + std::string(content));
  if (query.empty()) return std::nullopt;
  std::vector<float> vector = model_->embed({query}).front();
  Scored scored;
  for (std::size_t i = 0; i < vectors_.size(); ++i) {
    scored.similarities.push_back(cosine_similarity(vector, vectors_[i].second));
    if (scored.similarities[i] > scored.similarities[scored.best]) scored.best = i;
  }
  return scored;
}

// Both thresholds are inclusive. With 0.55 and 0.35, a similarity of 0.6 gives "auto", 0.4 gives
// "suggest", and 0.2 is logged at debug level and returns nothing.
std::optional<ClassifierAnswer> EmbeddingMatcher::match(std::string_view file_name,
                                                        std::string_view content) {
  std::optional<Scored> scored = score(file_name, content);
  if (!scored) return std::nullopt;
  const std::string& target = vectors_[scored->best].first;
  const double similarity = scored->similarities[scored->best];
  const std::string parts = "'" + std::string(file_name) + "' -> '" + target +
                            "' (similarity=" + decimals(similarity, 3) + ")";
  ClassifierAnswer answer;
  answer.target = target;
  answer.similarity = similarity;
  answer.source = "embedding";
  if (similarity >= options_.auto_threshold) {
    log_info("Embedding auto-match: " + parts);
    answer.confidence = "auto";
  } else if (similarity >= options_.suggest_threshold) {
    log_info("Embedding suggestion: " + parts);
    answer.confidence = "suggest";
  } else {
    log_message(LogLevel::debug, "Embedding no match: '" + std::string(file_name) + "' best='" +
                                     target + "' (similarity=" + decimals(similarity, 3) + ")");
    return std::nullopt;
  }
  return answer;
}

// Confidence is judged on the unrounded value, but sorting uses the rounded one. A similarity of
// 0.54996 is listed as 0.55 yet is "suggest" under an auto threshold of 0.55. stable_sort keeps
// registry order among equal rounded values.
std::vector<EmbeddingRanking> EmbeddingMatcher::get_rankings(std::string_view file_name,
                                                             std::string_view content) {
  std::vector<EmbeddingRanking> rankings;
  std::optional<Scored> scored = score(file_name, content);
  if (!scored) return rankings;
  for (std::size_t i = 0; i < vectors_.size(); ++i) {
    double s = scored->similarities[i];
    rankings.push_back({vectors_[i].first, std::round(s * 10000) / 10000,
                        s >= options_.auto_threshold      ? "auto"
                        : s >= options_.suggest_threshold ? "suggest"
                                                          : "none"});
  }
  std::stable_sort(rankings.begin(), rankings.end(),
                   [](const EmbeddingRanking& a, const EmbeddingRanking& b) {
                     return a.similarity > b.similarity;
                   });
  return rankings;
}

}  // namespace ostrel
