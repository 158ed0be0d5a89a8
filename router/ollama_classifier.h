#pragma once
// Asks a small language model on a local Ollama server which project a note belongs to, and
// (for callers outside the router) whether an assistant could take on a task.
//
// Talks to two endpoints of Ollama's API: GET /api/tags (is the model there?) and
// POST /api/generate (one prompt, one text answer). The model's text is read defensively: the
// JSON object it was asked for, else the first JSON object somewhere in its prose, else nothing;
// a project that is not in the list is no answer either.
//
// Not thread-safe: the router uses it from one routing pass at a time.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/http_client.h"
#include "router/classifiers.h"

namespace ostrel {

struct OllamaSettings {
  std::string url = "http://localhost:11434";
  std::string model = "llama3.2:3b";
  std::chrono::milliseconds timeout{30'000};      // one generate request
  std::chrono::milliseconds tags_timeout{5'000};  // the availability check
  int max_attempts = 3;
  double backoff_start = 1.0;  // seconds, doubled after each retried failure
  double backoff_cap = 30.0;
};

// The `llm_routing` group of the router configuration, per-key defaults applied.
struct LlmRoutingSettings {
  bool enabled = true;
  OllamaSettings ollama;
};
LlmRoutingSettings llm_routing_settings(const ojson& config);

struct LlmProject {
  std::string name;
  std::string description;
};

struct AddressabilityAnswer {
  bool addressable = true;
  std::string confidence;        // "high", "medium" or "low"
  std::string confidence_emoji;  // a green, orange or red circle
  std::string category;
  std::string reasoning;
  std::string source;  // "ollama" or "fallback"
};

class OllamaClassifier : public ProjectClassifier {
 public:
  // Waits between retries; tests pass one that only records.
  using Sleeper = std::function<void(double seconds)>;

  explicit OllamaClassifier(OllamaSettings settings = {}, Sleeper sleeper = {});

  // Whether the server answers and has the model (the same base name with another tag will do).
  // Asked once; the answer is kept.
  bool is_available();

  // The project for a title and optional content, among `projects`; none when unavailable, when
  // the model gives no usable answer, or when it names no listed project.
  std::optional<ClassifierAnswer> classify_project(std::string_view title, std::string_view content,
                                                   const std::vector<LlmProject>& projects);
  // The same against the list given to set_projects.
  std::optional<ClassifierAnswer> classify_project(std::string_view title,
                                                   std::string_view content) override;

  // Never none: without the server or an answer, a fallback that keeps the task for review.
  AddressabilityAnswer classify_addressability(std::string_view title);

  void set_projects(std::vector<LlmProject> projects) { projects_ = std::move(projects); }
  const std::vector<LlmProject>& projects() const { return projects_; }
  const OllamaSettings& settings() const { return settings_; }

  // One prompt to the model with retries; its trimmed text answer, or none.
  std::optional<std::string> generate(const std::string& prompt);

 private:
  OllamaSettings settings_;
  HttpClient client_;
  Sleeper sleeper_;
  std::mt19937 random_;
  std::optional<bool> available_;
  std::vector<LlmProject> projects_;
};

// The project list for the prompt: each routable target of the filter file (not "_"-prefixed, not
// a front matter rule), in file order, described by the registry project whose name contains it
// or is contained in it, else by its first five keywords.
std::vector<LlmProject> build_project_context(const std::filesystem::path& filters_path,
                                              const std::filesystem::path& registry_path);

// Reading the model's text: the target among `projects`, or none.
std::optional<ClassifierAnswer> read_project_reply(std::string_view reply,
                                                   const std::vector<LlmProject>& projects);
AddressabilityAnswer read_addressability_reply(std::string_view reply);

// The JSON object a model's text holds: a fenced block is unwrapped, then the text from the first
// "{" to the last "}", else the first balanced object that parses. None when there is none.
std::optional<ojson> json_object_in_text(std::string_view reply);

}  // namespace ostrel
