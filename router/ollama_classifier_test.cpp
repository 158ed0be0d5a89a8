/*
 * Exercises OllamaClassifier end to end against FakeOllama, a fake HTTP server. It answers GET
 * /api/tags with a fixed list and each POST /api/generate with the next scripted response.
 * Recorded replaces the sleeper so retry waits are captured instead of slept, and settings_for
 * shortens the generate time-out. The tests cover availability caching, parsing of model replies,
 * retries with back-off, addressability answers and their fallback, and the project list built
 * from temporary filter and registry files.
 */
#include "router/ollama_classifier.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <mutex>

#include "tests/support/fake_http_server.h"

namespace ostrel {
namespace {

using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;
using namespace std::chrono_literals;

// Plays Ollama: the tags it lists, and for each generate request the next scripted answer (the
// last one repeats).
class FakeOllama {
 public:
  // server_ is declared last, so it is built after the tags, mutex and script its handler reads,
  // and destroyed before them.
  explicit FakeOllama(std::string tags = R"({"models": [{"name": "llama3.2:3b"}]})")
      : tags_(std::move(tags)), server_([this](const FakeRequest& r) { return answer(r); }) {}

  // Replaces the whole script under the lock that answer also takes.
  void script(std::deque<FakeResponse> answers) {
    std::lock_guard<std::mutex> lock(mutex_);
    answers_ = std::move(answers);
  }
  // A 200 whose `response` is the model's text.
  static FakeResponse says(const std::string& text) {
    return FakeResponse::json(200, ojson{{"model", "llama3.2:3b"}, {"response", text}}.dump());
  }
  std::string url() const { return server_.base_url(); }
  std::size_t generates() const { return server_.request_count("/api/generate"); }
  std::size_t tag_checks() const { return server_.request_count("/api/tags"); }
  // Parses the body of the most recent request of any path; the tests call it right after a
  // generate.
  ojson last_body() const { return ojson::parse(server_.requests().back().body); }

 private:
  FakeResponse answer(const FakeRequest& r) {
    // Tags are answered without the lock because tags_ never changes after construction.
    if (r.path == "/api/tags") return FakeResponse::json(200, tags_);
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty script or an unknown path gets a 404, an HTTP error the classifier does not retry.
    if (r.path != "/api/generate" || answers_.empty()) return FakeResponse{404};
    FakeResponse next = answers_.front();
    // The last scripted answer is kept, so a script of {slow} times out on every attempt.
    if (answers_.size() > 1) answers_.pop_front();
    return next;
  }
  std::string tags_;
  std::mutex mutex_;
  std::deque<FakeResponse> answers_;
  FakeHttpServer server_;
};

struct Recorded {
  std::vector<double> waits;
  // Records each requested wait instead of sleeping. The lambda holds this, so the Recorded must
  // outlive the classifier's calls.
  OllamaClassifier::Sleeper sleeper() {
    return [this](double s) { waits.push_back(s); };
  }
};

OllamaSettings settings_for(const std::string& url) {
  OllamaSettings s;
  s.url = url;
  // 300 ms is well below the 2 s delay of the slow response in the retry test, so each of its
  // attempts times out.
  s.timeout = 300ms;
  return s;
}

std::vector<LlmProject> projects(int n = 2) {
  // beta has no description, so the prompt lists it by name alone. projects(50) adds project-2
  // through project-49, which passes the 40-entry cap.
  std::vector<LlmProject> list = {{"acme", "Billing for Acme"}, {"beta", ""}};
  for (int i = 2; i < n; ++i)
    list.push_back({"project-" + std::to_string(i), "number " + std::to_string(i)});
  return list;
}

TEST(OllamaClassifierTest, AvailableWhenTheServerHasTheModelOrItsBaseName) {
  struct Case {
    const char* tags;
    bool available;
  };
  // llama3.2:latest shares the configured model's base name. llama3.2-vision:11b does not, because
  // the base must be followed by a colon. A body that is not JSON counts as unavailable.
  const Case cases[] = {
      {R"({"models": [{"name": "mistral:7b"}, {"name": "llama3.2:3b"}]})", true},
      {R"({"models": [{"name": "llama3.2:latest"}]})", true},
      {R"({"models": [{"name": "llama3.2-vision:11b"}, {"name": "mistral:7b"}]})", false},
      {R"({"models": []})", false},
      {"not json", false},
  };
  for (const Case& c : cases) {
    FakeOllama ollama(c.tags);
    OllamaClassifier classifier(settings_for(ollama.url()));
    // Asked twice so the second answer must come from the cache, which the single tag check below
    // confirms.
    EXPECT_EQ(classifier.is_available(), c.available) << c.tags;
    EXPECT_EQ(classifier.is_available(), c.available) << c.tags;
    EXPECT_EQ(ollama.tag_checks(), 1u) << "asked once: " << c.tags;
  }
  std::string gone;
  {
    // The server is destroyed at the end of this block, leaving a URL that nothing answers.
    FakeOllama stopped;
    gone = stopped.url();
  }
  OllamaClassifier nobody(settings_for(gone));
  EXPECT_FALSE(nobody.is_available());
  // An unavailable server means no project answer, even with a non-empty list.
  EXPECT_FALSE(nobody.classify_project("note", "", projects()));
}

TEST(OllamaClassifierTest, ReadsTheModelsAnswerDefensively) {
  struct Case {
    std::string reply;
    std::optional<std::string> target;
    std::string confidence;
  };
  // One classifier serves every case, so tags are checked once and each case only rescripts the
  // generate answer. A fenced "ACME" with "High" still gives acme and auto. "acme-billing" matches
  // by containment. "project-44" must beat the contained "project-4". A numeric project, an
  // unknown name, prose and broken braces all give no answer.
  const Case cases[] = {
      {R"({"project": "acme", "confidence": "high", "reasoning": "billing"})", "acme", "auto"},
      {"```json\n{\"project\": \"ACME\", \"confidence\": \"High\"}\n```", "acme", "auto"},
      {R"(Sure! {"project": "beta", "confidence": "medium", "reasoning": "x"} Ask me {anything}.)",
       "beta", "suggest"},
      {R"({"project": "acme-billing", "confidence": "low"})", "acme", "suggest"},
      {R"({"project": "project-44", "confidence": "high"})", "project-44", "auto"},
      {R"({"project": "none", "confidence": "high"})", std::nullopt, ""},
      {R"({"project": "zeta", "confidence": "high"})", std::nullopt, ""},
      {R"({"project": 5, "confidence": "high"})", std::nullopt, ""},
      {"I am not sure which project this is.", std::nullopt, ""},
      {"{{{ garbage", std::nullopt, ""},
      {"", std::nullopt, ""},
  };
  FakeOllama ollama;
  OllamaClassifier classifier(settings_for(ollama.url()));
  for (const Case& c : cases) {
    ollama.script({FakeOllama::says(c.reply)});
    auto answer = classifier.classify_project("invoice.md", "Send the invoice", projects(50));
    // ASSERT ends the test on a presence mismatch, before the answer is dereferenced.
    ASSERT_EQ(answer.has_value(), c.target.has_value()) << c.reply;
    if (!answer) continue;
    EXPECT_EQ(answer->target, *c.target) << c.reply;
    EXPECT_EQ(answer->confidence, c.confidence) << c.reply;
    EXPECT_EQ(answer->source, "ollama");
  }

  // The request: one prompt, the first 40 projects listed, the content excerpt included.
  ojson body = ollama.last_body();
  EXPECT_EQ(body["model"], "llama3.2:3b");
  EXPECT_EQ(body["stream"], false);
  EXPECT_EQ(body["options"], (ojson{{"temperature", 0.1}, {"num_predict", 100}}));
  std::string prompt = body["prompt"];
  EXPECT_NE(prompt.find("- acme: Billing for Acme\n- beta\n"), std::string::npos) << prompt;
  EXPECT_NE(prompt.find("- project-39: number 39\n"), std::string::npos);
  // project-40 is the 41st entry, the first one beyond the cap.
  EXPECT_EQ(prompt.find("project-40"), std::string::npos);
  EXPECT_NE(prompt.find("\"invoice.md\n\nContent excerpt:\nSend the invoice\""), std::string::npos);
}

TEST(OllamaClassifierTest, RetriesTransientFailuresWithGrowingWaits) {
  FakeOllama ollama;
  const FakeResponse good = FakeOllama::says(R"({"project": "acme", "confidence": "high"})");
  // The same good body delayed 2 s, past the 300 ms time-out.
  const FakeResponse slow{200, good.body, "application/json", 2s, {}};

  struct Case {
    const char* what;
    std::deque<FakeResponse> script;
    bool answered;
    std::size_t requests;
    std::size_t waits;
  };
  // Each row gives the expected generate requests and recorded waits. The slow case uses all three
  // attempts and waits twice. A 500 stops at once even with a good answer queued. A 200 with an
  // HTML body fails parsing without a retry.
  const Case cases[] = {
      {"good at once", {good}, true, 1, 0},
      {"503, then good", {FakeResponse{503}, good}, true, 2, 1},
      {"429 twice, then good", {FakeResponse{429}, FakeResponse{429}, good}, true, 3, 2},
      {"slower than the time-out", {slow}, false, 3, 2},
      {"500 gives up at once", {FakeResponse{500}, good}, false, 1, 0},
      {"not JSON", {FakeResponse{200, "<html>"}}, false, 1, 0},
  };
  for (const Case& c : cases) {
    // A fresh server and classifier per case keep request counts and waits separate.
    FakeOllama fresh;
    Recorded recorded;
    OllamaClassifier classifier(settings_for(fresh.url()), recorded.sleeper());
    fresh.script(c.script);
    auto answer = classifier.classify_project("note", "", projects());
    EXPECT_EQ(answer.has_value(), c.answered) << c.what;
    EXPECT_EQ(fresh.generates(), c.requests) << c.what;
    ASSERT_EQ(recorded.waits.size(), c.waits) << c.what;
    // Back-off from one second, doubling, plus up to half of it at random.
    double backoff = 1.0;
    // Each wait must lie between the back-off and one and a half times it: 1 to 1.5 s, then 2 to 3
    // s. The 30 s cap is never reached here.
    for (double wait : recorded.waits) {
      EXPECT_GE(wait, backoff) << c.what;
      EXPECT_LE(wait, backoff * 1.5) << c.what;
      backoff *= 2;
    }
  }

  // After a 500 the classifier keeps working: the next note is answered.
  Recorded recorded;
  OllamaClassifier classifier(settings_for(ollama.url()), recorded.sleeper());
  // The script moves past the 500 after the first call, so the same instance answers the second
  // note; the failure leaves no lasting state.
  ollama.script({FakeResponse{500}, good});
  EXPECT_FALSE(classifier.classify_project("first", "", projects()));
  EXPECT_EQ(classifier.classify_project("second", "", projects())->target, "acme");
}

TEST(OllamaClassifierTest, AddressabilityFromJsonFromTextOrFallback) {
  struct Case {
    std::string reply;
    bool addressable;
    std::string confidence, category, emoji;
  };
  // The second case lacks addressable and stays true. The text cases hold no JSON, so "medium" and
  // "planning" come from words, and the lowercased "not addressable" turns addressable off with
  // the category left unknown.
  const Case cases[] = {
      {R"({"addressable": false, "confidence": "LOW", "category": "Physical", "reasoning": "r"})",
       false, "low", "physical", "\U0001F534"},
      {R"({"confidence": "high", "category": "technical"})", true, "high", "technical",
       "\U0001F7E2"},
      {"This looks like medium effort planning work.", true, "medium", "planning", "\U0001F7E0"},
      {"Not addressable: a phone call.", false, "low", "unknown", "\U0001F534"},
  };
  FakeOllama ollama;
  OllamaClassifier classifier(settings_for(ollama.url()));
  for (const Case& c : cases) {
    ollama.script({FakeOllama::says(c.reply)});
    AddressabilityAnswer a = classifier.classify_addressability("Fix the build");
    EXPECT_EQ(a.addressable, c.addressable) << c.reply;
    EXPECT_EQ(a.confidence, c.confidence) << c.reply;
    EXPECT_EQ(a.category, c.category) << c.reply;
    EXPECT_EQ(a.confidence_emoji, c.emoji) << c.reply;
    EXPECT_EQ(a.source, "ollama");
  }
  EXPECT_NE(ollama.last_body()["prompt"].get<std::string>().find("\"Fix the build\""),
            std::string::npos);

  // A server without the model makes is_available false, so the answer is the fallback and no
  // generate request is sent.
  FakeOllama no_model(R"({"models": []})");
  AddressabilityAnswer fallback =
      OllamaClassifier(settings_for(no_model.url())).classify_addressability("Call mum");
  EXPECT_EQ(fallback.source, "fallback");
  EXPECT_EQ(fallback.reasoning, "LLM classification unavailable (Ollama unavailable)");
  EXPECT_TRUE(fallback.addressable);
}

TEST(OllamaClassifierTest, ProjectListFromFilterTargetsAndTheRegistry) {
  // mkdtemp replaces the XXXXXX in place and creates a fresh directory for the two files.
  char tmpl[] = "/tmp/ollama-context-XXXXXX";
  std::filesystem::path dir = mkdtemp(tmpl);
  // The filter file mixes in rules the list must skip or merge: a front matter rule, an
  // "_"-prefixed target and a repeated acme whose keywords are ignored. side-project has six
  // patterns to hit the five-keyword limit.
  std::ofstream(dir / "filters.yaml")
      << "filters:\n"
         "  - match: frontmatter\n    field: project\n    target: _from_field\n"
         "  - target: side-project\n    patterns: [a, b, c, d, e, f]\n"
         "  - target: acme\n    patterns: [invoice]\n"
         "  - target: _archive\n    patterns: [old]\n"
         "  - match: filename\n    pattern: '*.log'\n    target: logs\n"
         "  - target: acme\n    patterns: [again]\n"
         "project_paths: {}\n";
  // "ACME Corp" contains acme and has six tech entries, cut to five. "Logs" matches logs with an
  // empty description. "Other" matches no target.
  std::ofstream(dir / "projects.json") << R"({"projects": [
      {"project_name": "Other", "repos": [{"raison_detre": "unrelated"}]},
      {"project_name": "ACME Corp", "repos": [{"raison_detre": "Billing", "tech_stack":
        ["C++", "CMake", "Docker", "Git", "Python", "Rust"]}]},
      {"project_name": "Logs", "repos": []}]})";
  std::vector<LlmProject> list = build_project_context(dir / "filters.yaml", dir / "projects.json");
  std::vector<std::pair<std::string, std::string>> got;
  for (const LlmProject& p : list) got.emplace_back(p.name, p.description);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"side-project", "a, b, c, d, e"},
                     {"acme", "Billing | Tech: C++, CMake, Docker, Git, Python"},
                     {"logs", ""}}));
  // Without a registry the keywords describe the targets.
  list = build_project_context(dir / "filters.yaml", dir / "missing.json");
  // list[1] is acme, described by the single keyword of its first rule.
  EXPECT_EQ(list[1].description, "invoice");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace ostrel
