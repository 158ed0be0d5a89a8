// Black-box tests of ostrel-service: the real program in a temporary home, driven by files and
// signals, observed through its log and the folders it moves notes into.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/process.h"
#include "tests/support/blackbox.h"
#include "tests/support/fake_http_server.h"

namespace {

namespace fs = std::filesystem;
using ostrel::test::RunningProgram;
using ostrel::test::TempHome;
using ostrel::test::read_file;
using ostrel::test::write_file;
using ostrel::test::wait_until;
using ostrel::ojson;
using namespace std::chrono_literals;

// Each test gets a fresh TempHome and a service started by the test itself; service_ stays null
// until start() succeeds, and every test that stops the service with stop() expects an exit code
// of 0.
class RouterServiceTest : public ::testing::Test {
 protected:
  // The inbox and both project folders exist before any start, so a pass never meets a missing
  // destination parent, and `acme_in()` and `beta_in()` sit below folders already present.
  void SetUp() override {
    inbox_ = home() / "Dropbox" / ".in";
    fs::create_directories(inbox_);
    fs::create_directories(projects() / "acme");
    fs::create_directories(projects() / "beta");
    // The default rules place only notes that contain the word acme; tests needing more words call
    // write_filters again and reload with SIGHUP.
    write_filters("acme");
  }

  fs::path home() const { return home_.path(); }
  fs::path projects() const { return home() / "projects"; }

  // Rules: notes naming `acme_words` go to acme; front matter `project` names the project.
  void write_filters(const std::string& acme_words) {
    // The ghost rule has no entry under project_paths, so a note matching it gets a target with
    // nowhere to go; the front matter rule takes its target from the note's `project` field.
    write_file(home() / ".claude" / "inbox-filters.yaml",
               "filters:\n"
               "  - match: frontmatter\n    field: project\n    target: _from_field\n"
               "  - target: acme\n    patterns: [" + acme_words + "]\n"
               "  - target: ghost\n    patterns: [ghost]\n"
               "project_paths:\n"
               "  acme: " + (projects() / "acme").string() + "\n"
               "  beta: " + (projects() / "beta").string() + "\n");
  }

  // OSTREL_SERVICE_EXE is a string macro from the build, pasted into the message by literal
  // concatenation.
  void start() {
    service_ = RunningProgram::start(fs::path(OSTREL_SERVICE_EXE), home_);
    // Nothing below can go on without it; gtest reports the exception as the failure.
    if (!service_) throw std::runtime_error("could not start " OSTREL_SERVICE_EXE);
  }

  // Starts the service and waits until its first pass has run.
  void start_and_settle() {
    // The seed's name matches the acme rule; once it appears in acme's .in the first pass has run,
    // so files written afterwards are later changes.
    write_file(inbox_ / "seed-acme.md", "seed");
    start();
    ASSERT_TRUE(wait_until([&] { return fs::exists(acme_in() / "seed-acme.md"); })) << log();
  }

  // Sends SIGINT and waits for the orderly end.
  void stop() {
    // SIGINT is the orderly stop: exit code 0 and exactly one "Service stopped by user" line.
    service_->signal(SIGINT);
    EXPECT_EQ(service_->wait_exit(), 0) << log();
    EXPECT_EQ(log_count("Service stopped by user"), 1) << log();
  }

  void signal(int sig) { service_->signal(sig); }
  // This checks for a null service_ so it can feed failure messages even when start failed;
  // log_count has no such check and needs a started service.
  std::string log() const { return service_ ? service_->log() : std::string(); }
  int log_count(const std::string& text) const {
    return static_cast<int>(service_->log_count(text));
  }
  // Counts grow over the whole log of the current run, so waiting for a second occurrence of a
  // line needs count 2, as the reload test does.
  bool wait_log(const std::string& text, int count = 1) {
    return wait_until([&] { return log_count(text) >= count; });
  }

  // Sends SIGUSR1 and returns once the pass it asked for has finished: the loop logs the next
  // signal only after the previous pass returned.
  void route_now_and_wait() {
    // Example: with seen 0, the first wait for 1 only shows the signal arrived; the second signal
    // is logged only after the first pass returned, so reaching 2 means the requested pass is
    // over.
    int seen = log_count("Received sync signal (SIGUSR1)");
    signal(SIGUSR1);
    ASSERT_TRUE(wait_log("Received sync signal (SIGUSR1)", seen + 1)) << log();
    signal(SIGUSR1);
    ASSERT_TRUE(wait_log("Received sync signal (SIGUSR1)", seen + 2)) << log();
  }

  // Routed notes land in the project's own .in folder, not in the project folder itself.
  fs::path acme_in() const { return projects() / "acme" / ".in"; }
  fs::path beta_in() const { return projects() / "beta" / ".in"; }

  TempHome home_;
  fs::path inbox_;
  std::unique_ptr<RunningProgram> service_;
};

// call-ACME.md matches by its name despite the case, meeting.md by its text, and plan.md by its
// front matter naming beta.
TEST_F(RouterServiceTest, DroppedNotesAreRoutedByNameContentAndFrontMatter) {
  start_and_settle();
  write_file(inbox_ / "call-ACME.md", "by name");
  write_file(inbox_ / "meeting.md", "Agenda: pricing for Acme");
  write_file(inbox_ / "plan.md", "---\nproject: beta\n---\n# Plan\n");
  // A front matter value only names an entry; it never becomes a path.
  write_file(inbox_ / "escape.md", "---\nproject: ../../outside\n---\n");
  write_file(inbox_ / "haunted-ghost.md", "a target without a project path");
  write_file(inbox_ / "unrelated.md", "nothing to match");

  // Only the three notes that move are awaited; the other three are judged afterwards by the log
  // lines that show they were considered and left.
  ASSERT_TRUE(wait_until([&] {
    return fs::exists(acme_in() / "call-ACME.md") && fs::exists(acme_in() / "meeting.md") &&
           fs::exists(beta_in() / "plan.md");
  })) << log();
  EXPECT_EQ(read_file(acme_in() / "meeting.md"), "Agenda: pricing for Acme");
  EXPECT_TRUE(wait_log("No project path found for target 'ghost'")) << log();
  EXPECT_TRUE(wait_log("No project path found for target '../../outside'")) << log();
  for (const char* stays : {"escape.md", "haunted-ghost.md", "unrelated.md"}) {
    EXPECT_TRUE(fs::exists(inbox_ / stays)) << stays;
  }
  // home()/outside is where ../../outside would lead from a folder two levels below the home, such
  // as the inbox.
  EXPECT_FALSE(fs::exists(home() / "outside"));
  // The log line carries the full destination path, not just the project name.
  EXPECT_TRUE(wait_log("Routed 'call-ACME.md' to " + (acme_in() / "call-ACME.md").string()));
  stop();
}

TEST_F(RouterServiceTest, BurstOfTenFilesGivesOnePass) {
  start_and_settle();
  for (int i = 0; i < 10; ++i) write_file(inbox_ / ("acme-" + std::to_string(i) + ".md"), "x");
  // Ten files written at once must give one pass; the regex then collects every count logged
  // during the run.
  ASSERT_TRUE(wait_log("Inbox routing: 10 files moved")) << log();
  std::string all = log();
  std::regex moved("Inbox routing: (\\d+) files moved");
  std::vector<std::string> counts;
  for (auto it = std::sregex_iterator(all.begin(), all.end(), moved); it != std::sregex_iterator();
       ++it) {
    counts.push_back((*it)[1]);
  }
  EXPECT_EQ(counts, (std::vector<std::string>{"1", "10"})) << all;  // the seed, then the burst
  stop();
}

// The old acme.md is already in place before start, so the incoming note of the same name must be
// placed under another name.
TEST_F(RouterServiceTest, NameClashKeepsTheOldFile) {
  write_file(acme_in() / "acme.md", "old");
  start_and_settle();
  write_file(inbox_ / "acme.md", "new");
  // The new name is unknown in advance, so the wait is for the note to leave the inbox.
  ASSERT_TRUE(wait_until([&] { return !fs::exists(inbox_ / "acme.md"); })) << log();
  EXPECT_EQ(read_file(acme_in() / "acme.md"), "old");
  // Only the shape is checked: acme- plus exactly six digits, e.g. acme-123456.md; a plain acme.md
  // does not match, so the old file is not counted.
  std::regex stamped("acme-\\d{6}\\.md");
  int found = 0;
  for (const auto& e : fs::directory_iterator(acme_in())) {
    if (std::regex_match(e.path().filename().string(), stamped)) {
      EXPECT_EQ(read_file(e.path()), "new");
      ++found;
    }
  }
  EXPECT_EQ(found, 1);
  stop();
}

// The marker exists before start, so the start-up pass is held too, as are the change-triggered
// pass and the requested one.
TEST_F(RouterServiceTest, PauseMarkerHoldsEveryPass) {
  fs::path marker = home() / ".ostrel-pause-inbox-routing";
  write_file(marker, "");
  start();
  ASSERT_TRUE(wait_log("Watching inbox directory for changes")) << log();
  write_file(inbox_ / "acme.md", "waiting");
  ASSERT_TRUE(wait_log("Inbox change detected, routing files")) << log();
  route_now_and_wait();
  EXPECT_TRUE(fs::exists(inbox_ / "acme.md"));

  // With the marker gone one SIGUSR1 suffices, since the wait is for the note's arrival rather
  // than for the log.
  fs::remove(marker);
  signal(SIGUSR1);
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_in() / "acme.md"); })) << log();
  stop();
}

TEST_F(RouterServiceTest, ReloadAfterBrokenEditUsesTheFixedRules) {
  start_and_settle();
  // An unclosed YAML flow list; the reload still logs "Reloaded", and while the file stays broken
  // no rule places acme-note.md.
  write_file(home() / ".claude" / "inbox-filters.yaml", "filters: [unclosed\n");
  signal(SIGHUP);
  ASSERT_TRUE(wait_log("Error loading filters: ")) << log();
  ASSERT_TRUE(wait_log("Reloaded inbox routing filters")) << log();
  write_file(inbox_ / "acme-note.md", "x");
  write_file(inbox_ / "zeta-note.md", "x");
  route_now_and_wait();
  EXPECT_TRUE(fs::exists(inbox_ / "acme-note.md")) << "no rules while the file is broken";

  // The patterns become [acme, zeta], so both notes now match by name.
  write_filters("acme, zeta");
  signal(SIGHUP);
  // Count 2, because the reload after the broken edit already logged this line once.
  ASSERT_TRUE(wait_log("Reloaded inbox routing filters", 2)) << log();
  signal(SIGUSR1);
  EXPECT_TRUE(wait_until([&] {
    return fs::exists(acme_in() / "acme-note.md") && fs::exists(acme_in() / "zeta-note.md");
  })) << log();
  stop();
}

// The inbox is absent at start, so no watch is set up; the note written later is routed only
// because SIGUSR1 asks for a pass.
TEST_F(RouterServiceTest, InboxCreatedAfterStartIsRoutedOnRequest) {
  fs::remove_all(inbox_);
  start();
  ASSERT_TRUE(wait_log("Inbox directory does not exist: " + inbox_.string())) << log();
  write_file(inbox_ / "acme.md", "late");
  signal(SIGUSR1);
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_in() / "acme.md"); })) << log();
  EXPECT_EQ(log_count("Watching inbox directory for changes"), 0);
  stop();
}

TEST_F(RouterServiceTest, DisabledRoutingMovesNothingButStillWatches) {
  // Routing is switched off in the config, yet the service still logs that it watches the inbox.
  write_file(home() / ".ostrel-config.json", R"({"inbox_routing": {"enabled": false}})");
  write_file(inbox_ / "acme.md", "stay");
  start();
  ASSERT_TRUE(wait_log("Inbox routing disabled")) << log();
  ASSERT_TRUE(wait_log("Watching inbox directory for changes: " + inbox_.string())) << log();
  route_now_and_wait();
  EXPECT_TRUE(fs::exists(inbox_ / "acme.md"));
  // Exactly one load across the start and both requested passes: the config is read at start, not
  // per pass.
  EXPECT_EQ(log_count("Loaded configuration from " + (home() / ".ostrel-config.json").string()), 1);
  stop();
}

// Each bad input is one kind: malformed config, a FIFO, a folder and a file of non-text bytes,
// each named like an acme note; only the regular file is moved.
TEST_F(RouterServiceTest, BadInputDoesNotStopTheService) {
  write_file(home() / ".ostrel-config.json", "{not json");
  // ASSERT_EQ ends the test if the FIFO cannot be made on this filesystem.
  ASSERT_EQ(mkfifo((inbox_ / "acme-pipe.md").c_str(), 0600), 0);
  fs::create_directory(inbox_ / "acme-folder.md");
  write_file(inbox_ / "acme-bytes.md", "\xff\xfe\x00 not text");
  start();
  ASSERT_TRUE(wait_log("Error loading config: ")) << log();
  EXPECT_TRUE(wait_until([&] { return fs::exists(acme_in() / "acme-bytes.md"); })) << log();
  // symlink_status checks the pipe's presence without opening it.
  EXPECT_TRUE(fs::exists(fs::symlink_status(inbox_ / "acme-pipe.md")));
  EXPECT_TRUE(fs::is_directory(inbox_ / "acme-folder.md"));

  // SIGTERM keeps its default: the process ends at once.
  signal(SIGTERM);
  // The helper reports death by a signal as the negated signal number.
  EXPECT_EQ(service_->wait_exit(), -SIGTERM);
}

// The fallbacks: a note no rule places goes to the language model, then to the embedding matcher.
class RouterFallbackTest : public RouterServiceTest {
 protected:
  // Call before start: the config is read when the service starts.
  void write_config(const ojson& config) {
    write_file(home() / ".ostrel-config.json", config.dump());
  }
  // A port where nothing listens.
  static std::string nobody_url() {
    // The server lives only inside this block, so the returned port had a listener a moment ago
    // and has none after it is destroyed.
    int port;
    {
      ostrel::test::FakeHttpServer gone([](const ostrel::test::FakeRequest&) {
        return ostrel::test::FakeResponse(404);
      });
      port = gone.port();
    }
    return "http://127.0.0.1:" + std::to_string(port);
  }
};

TEST_F(RouterFallbackTest, TheLanguageModelPlacesANoteNoRuleMatches) {
  // /api/tags lists one model; every other request is answered by looking for a file name in the
  // prompt: prose around JSON with high confidence, an upper-case project with medium confidence,
  // or no JSON at all.
  ostrel::test::FakeHttpServer ollama([](const ostrel::test::FakeRequest& r) {
    if (r.path == "/api/tags") {
      return ostrel::test::FakeResponse(200, R"({"models": [{"name": "llama3.2:latest"}]})");
    }
    std::string prompt = ojson::parse(r.body)["prompt"];
    std::string answer = "I cannot tell.";
    if (prompt.find("quarterly-invoice.md") != std::string::npos) {
      answer = R"(Here you go: {"project": "acme", "confidence": "high", "reasoning": "billing"})";
    } else if (prompt.find("maybe.md") != std::string::npos) {
      answer = R"({"project": "ACME", "confidence": "medium", "reasoning": "perhaps"})";
    }
    return ostrel::test::FakeResponse(200, ojson{{"response", answer}}.dump());
  });
  write_config({{"llm_routing", {{"ollama_url", ollama.base_url()}}},
                {"embedding_routing", {{"enabled", false}}}});
  // The seed moves by rule, so the model is not asked about it.
  start_and_settle();
  // Two projects, matching the two entries under project_paths; ghost has none.
  EXPECT_EQ(log_count("LLM classifier initialised (llama3.2:3b) with 2 projects"), 1) << log();
  write_file(inbox_ / "quarterly-invoice.md", "Send the Q3 numbers");
  write_file(inbox_ / "maybe.md", "Something vague");
  write_file(inbox_ / "other.md", "Nothing at all");
  ASSERT_TRUE(wait_until([&] { return fs::exists(acme_in() / "quarterly-invoice.md"); })) << log();
  EXPECT_TRUE(wait_log("LLM auto-routed 'quarterly-invoice.md' -> 'acme' (billing)")) << log();
  // Medium confidence only logs a suggestion, with the name given as acme, and the note stays;
  // other.md gets no JSON and stays too.
  EXPECT_TRUE(wait_log("LLM suggests 'maybe.md' -> 'acme' (perhaps)")) << log();
  EXPECT_TRUE(fs::exists(inbox_ / "maybe.md"));
  EXPECT_TRUE(fs::exists(inbox_ / "other.md"));
  stop();
}

TEST_F(RouterFallbackTest, WithTheModelOffTheEmbeddingMatcherPlacesItAndCachesTheProjects) {
  // A tiny random model that makes texts sharing words close (router/embedding/reference_bert.py).
  ostrel::ProcessOptions make;
  // The script builds a bag-of-words model in home()/model; the extra words give the project
  // descriptions and notes below shared vocabulary.
  make.argv = {"/usr/bin/python3",
               (fs::path(std::getenv("OSTREL_SOURCE_DIR")) / "router/embedding/reference_bert.py")
                   .string(),
               "make", (home() / "model").string(), "--bag-of-words", "--extra-words",
               "apple,tree,pruning,harvest,garden,engine,fuel,launch,orchard,rocket,thrust,seeds"};
  make.timeout = 120s;
  ostrel::ProcessResult made = ostrel::run_process(make);
  ASSERT_TRUE(made.ok()) << made.err;
  for (const char* p : {"orchard", "rocket"}) fs::create_directories(projects() / p);
  auto write_rules = [&] {
    write_file(home() / ".claude" / "inbox-filters.yaml",
               "filters:\n"
               "  - target: orchard\n    patterns: [orchard]\n"
               "  - target: rocket\n    patterns: [rocket]\n"
               "project_paths:\n"
               "  orchard: " + (projects() / "orchard").string() + "\n"
               "  rocket: " + (projects() / "rocket").string() + "\n");
  };
  // Rules match only the words orchard and rocket, which none of the notes contain, so every
  // placement below falls through to the fallbacks.
  write_rules();
  write_file(home() / "Dropbox" / "Apps" / "Ostrel" / "projects.json", R"({"projects": [
      {"project_name": "orchard", "repos": [{"raison_detre": "Apple tree pruning harvest garden seeds"}]},
      {"project_name": "rocket", "repos": [{"raison_detre": "Engine fuel launch thrust"}]}]})");
  // The model URL has no listener, so the language model is disabled and the embedding matcher
  // decides, with an auto-route threshold of 0.85 and a suggestion threshold of 0.8.
  write_config({{"llm_routing", {{"ollama_url", nobody_url()}}},
                {"embedding_routing",
                 {{"model_dir", (home() / "model").string()},
                  {"auto_route_threshold", 0.85},
                  {"suggest_threshold", 0.8}}}});
  const fs::path cache = home() / ".ostrel-embeddings.json";

  // harvest.md shares three words with orchard's description; hello.md shares none with either
  // project.
  write_file(inbox_ / "harvest.md", "seeds apple garden");
  write_file(inbox_ / "hello.md", "the world");
  start();
  ASSERT_TRUE(wait_until([&] { return fs::exists(projects() / "orchard" / ".in" / "harvest.md"); }))
      << log();
  EXPECT_EQ(log_count("LLM classifier: Ollama not available, disabled"), 1) << log();
  EXPECT_TRUE(wait_log("Embedding auto-match: 'harvest.md' -> 'orchard'")) << log();
  EXPECT_TRUE(wait_log("Saved embedding cache with 2 projects")) << log();
  EXPECT_TRUE(fs::exists(inbox_ / "hello.md")) << "close to neither project";
  // The cache is a JSON array with one entry per project, each with a name and a 32-number vector.
  ojson written = ojson::parse(read_file(cache));
  ASSERT_EQ(written.size(), 2u);
  EXPECT_EQ(written[0]["name"], "orchard");
  EXPECT_EQ(written[0]["embedding"].size(), 32u);
  stop();

  // The next start reads the cache instead of computing the vectors.
  write_file(inbox_ / "launch.md", "engine fuel thrust");
  // A new RunningProgram has a new log, so the counts below cover only this run.
  start();
  ASSERT_TRUE(wait_until([&] { return fs::exists(projects() / "rocket" / ".in" / "launch.md"); }))
      << log();
  EXPECT_EQ(log_count("Loaded 2 project embeddings from cache"), 1) << log();
  EXPECT_EQ(log_count("Saved embedding cache"), 0) << log();
  stop();

  // A changed filter file makes it compute them again.
  fs::last_write_time(cache, fs::last_write_time(cache) - 10s);
  write_rules();
  write_file(inbox_ / "seeds.md", "apple garden harvest tree");
  start();
  ASSERT_TRUE(wait_until([&] { return fs::exists(projects() / "orchard" / ".in" / "seeds.md"); }))
      << log();
  EXPECT_EQ(log_count("Saved embedding cache with 2 projects"), 1) << log();
  stop();
}

TEST_F(RouterFallbackTest, BothOffSayWhy) {
  // The model folder does not exist, so it has no config.json, which is the reason the log must
  // give.
  write_config({{"llm_routing", {{"ollama_url", nobody_url()}}},
                {"embedding_routing", {{"model_dir", (home() / "no-model").string()}}}});
  write_file(inbox_ / "stray.md", "no rule for this");
  start_and_settle();
  EXPECT_TRUE(wait_log("LLM classifier: Ollama not available, disabled")) << log();
  EXPECT_TRUE(wait_log("Embedding matching disabled: the model folder " +
                       (home() / "no-model").string() + " has no config.json"))
      << log();
  route_now_and_wait();
  // Three passes have run by now, yet the reason is logged once.
  EXPECT_EQ(log_count("Embedding matching disabled"), 1) << "said once, not per note";
  EXPECT_TRUE(fs::exists(inbox_ / "stray.md"));
  stop();
}

}  // namespace
