/*
 * Tests InboxRouter against a temporary tree holding an inbox, an acme project folder and a
 * filters file with three targets. The target acme has an existing project path, ghost has no
 * path, and gone has a path that does not exist. Fallbacks are fakes: one answers from a table and
 * records every name it is asked about, and another records the longest content it is shown. Each
 * test writes notes, runs a pass, and checks the counts and where the files ended up.
 */
#include "router/inbox_router.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "core/time_text.h"

namespace ostrel {
namespace {

// Answers by a fixed table: name -> answer.
class TableClassifier : public ProjectClassifier, public SimilarityMatcher {
 public:
  explicit TableClassifier(std::map<std::string, ClassifierAnswer> answers)
      : answers_(std::move(answers)) {}
  // Answers by title alone and ignores the content.
  std::optional<ClassifierAnswer> classify_project(std::string_view title,
                                                   std::string_view) override {
    return lookup(title);
  }
  std::optional<ClassifierAnswer> match(std::string_view name, std::string_view) override {
    return lookup(name);
  }
  // Every name looked up, in order, whether answered or not, so a test can tell whether a fallback
  // was reached.
  std::vector<std::string> asked;

 private:
  std::optional<ClassifierAnswer> lookup(std::string_view name) {
    asked.emplace_back(name);
    auto it = answers_.find(std::string(name));
    if (it == answers_.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, ClassifierAnswer> answers_;
};

class InboxRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array.
    char tmpl[] = "/tmp/inbox-router-XXXXXX";
    root_ = mkdtemp(tmpl);
    inbox_ = root_ / "inbox";
    fs::create_directories(inbox_);
    fs::create_directories(root_ / "acme");
    // acme maps to an existing folder, ghost has no project_paths entry, and gone maps to
    // root/nowhere, which is not created here.
    write(root_ / "filters.yaml",
          "filters:\n"
          "  - target: acme\n    patterns: [acme]\n"
          "  - target: ghost\n    patterns: [ghost]\n"
          "  - target: gone\n    patterns: [gone]\n"
          "project_paths:\n"
          "  acme: " +
              (root_ / "acme").string() +
              "\n"
              "  gone: " +
              (root_ / "nowhere").string() + "\n");
  }
  void TearDown() override { fs::remove_all(root_); }

  // A temporary ofstream truncates the file, writes the text and closes at the end of the
  // statement.
  static void write(const fs::path& p, const std::string& text) { std::ofstream(p) << text; }
  static std::string read(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  ojson config(bool enabled = true) {
    return {{"inbox_routing",
             {{"enabled", enabled},
              {"inbox_dir", inbox_.string()},
              {"filters_path", (root_ / "filters.yaml").string()}}}};
  }
  std::unique_ptr<InboxRouter> router(RouterFallbacks fallbacks = {}, bool enabled = true) {
    // There is no reminder store, because these tests route files only.
    return std::make_unique<InboxRouter>(config(enabled), nullptr, std::move(fallbacks));
  }
  fs::path acme_in() const { return root_ / "acme" / ".in"; }

  fs::path root_, inbox_;
};

TEST_F(InboxRouterTest, MovesMatchingNotesAndLeavesTheRest) {
  write(inbox_ / "call-acme.md", "one");
  write(inbox_ / "Upper-ACME.MD", "two");
  write(inbox_ / "acme.txt", "text files stay");
  // The whole name is read by std::filesystem as having no extension, so this file is not a note.
  write(inbox_ / ".md", "no extension");
  write(inbox_ / "unrelated.md", "nothing");
  write(inbox_ / "ghost.md", "target without a path");
  write(inbox_ / "gone.md", "target whose folder is missing");
  // A folder and a pipe with note names are not regular files, so they are never listed; opening
  // the pipe for reading would block.
  fs::create_directory(inbox_ / "acme-folder.md");
  ASSERT_EQ(mkfifo((inbox_ / "acme-pipe.md").c_str(), 0600), 0);

  FileRouteResult r = router()->route_files();
  // call-acme.md and Upper-ACME.MD move. unrelated.md, ghost.md and gone.md are the 3 skips. The
  // four entries that are not notes are counted nowhere.
  EXPECT_EQ(r.moved, 2);
  EXPECT_EQ(r.skipped, 3);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(read(acme_in() / "call-acme.md"), "one");
  EXPECT_EQ(read(acme_in() / "Upper-ACME.MD"), "two");
  for (const char* stays : {"acme.txt", ".md", "unrelated.md", "ghost.md", "gone.md",
                            "acme-folder.md", "acme-pipe.md"}) {
    // Uses symlink_status so the pipe and the folder are checked without being opened or followed.
    EXPECT_TRUE(fs::exists(fs::symlink_status(inbox_ / stays))) << stays;
  }
  // Neither an unmapped target nor a missing project path creates any folder.
  EXPECT_FALSE(fs::exists(root_ / "ghost"));
  EXPECT_FALSE(fs::exists(root_ / "nowhere"));
}

TEST_F(InboxRouterTest, NameClashesNeverReplaceAFile) {
  fs::create_directories(acme_in());
  write(acme_in() / "acme.md", "old");
  // Taken before the pass; the test relies on the clash during the pass falling within the same
  // second.
  std::string stamp = local_time_of_day_stamp();
  // The time-of-day name may be taken too (a second clash within the same second).
  write(acme_in() / ("acme-" + stamp + ".md"), "older");
  write(inbox_ / "acme.md", "new");

  FileRouteResult r = router()->route_files();
  ASSERT_EQ(r.moved, 1);
  EXPECT_EQ(read(acme_in() / "acme.md"), "old");
  EXPECT_FALSE(fs::exists(inbox_ / "acme.md"));
  int copies = 0;
  // Counts by content, because the new note's name depends on the clock; exactly one file holding
  // "new" must exist.
  for (const auto& e : fs::directory_iterator(acme_in())) copies += read(e.path()) == "new";
  EXPECT_EQ(copies, 1);
}

TEST_F(InboxRouterTest, NoteThatIsNotUtf8IsClassifiedByName) {
  // A 0xff byte is never valid UTF-8, so the content is dropped and the name alone routes this
  // note.
  write(inbox_ / "acme-bytes.md", "\xff\xfe broken");
  // Its keyword is in the content, which is discarded, and its name matches no rule, so it stays.
  write(inbox_ / "other.md", "acme \xff");
  FileRouteResult r = router()->route_files();
  EXPECT_EQ(r.moved, 1);
  EXPECT_TRUE(fs::exists(acme_in() / "acme-bytes.md"));
  EXPECT_TRUE(fs::exists(inbox_ / "other.md"));
}

TEST_F(InboxRouterTest, FallbacksAreAskedInOrderAndOnlyAutoMoves) {
  auto llm = std::make_unique<TableClassifier>(std::map<std::string, ClassifierAnswer>{
      {"llm-auto.md", {"acme", "auto", "clearly acme", 0, "ollama"}},
      {"llm-suggest.md", {"acme", "suggest", "maybe", 0, "ollama"}},
      {"llm-nopath.md", {"ghost", "auto", "no path", 0, "ollama"}},
  });
  auto embedding = std::make_unique<TableClassifier>(std::map<std::string, ClassifierAnswer>{
      {"emb-auto.md", {"acme", "auto", "", 0.71, "embedding"}},
      {"emb-suggest.md", {"acme", "suggest", "", 0.4, "embedding"}},
      {"llm-suggest.md", {"acme", "suggest", "", 0.4, "embedding"}},
  });
  TableClassifier* llm_seen = llm.get();
  TableClassifier* embedding_seen = embedding.get();
  for (const char* name : {"acme-rule.md", "llm-auto.md", "llm-suggest.md", "llm-nopath.md",
                           "emb-auto.md", "emb-suggest.md", "nothing.md"}) {
    write(inbox_ / name, "");
  }
  FileRouteResult r = router({std::move(llm), std::move(embedding)})->route_files();
  // acme-rule moves by rule, llm-auto by the LLM and emb-auto by the embedding matcher.
  // llm-suggest (suggested by both), llm-nopath (auto to ghost, which has no path), emb-suggest
  // and nothing.md are the 4 skips. llm-auto and llm-nopath give llm_routed 2; llm-suggest and
  // emb-suggest give embedding_suggested 2.
  EXPECT_EQ(r.to_json(), (ojson{{"moved", 3},
                                {"skipped", 4},
                                {"errors", 0},
                                {"llm_routed", 2},
                                {"llm_suggested", 1},
                                {"embedding_routed", 1},
                                {"embedding_suggested", 2}}));
  for (const char* moved : {"acme-rule.md", "llm-auto.md", "emb-auto.md"}) {
    EXPECT_TRUE(fs::exists(acme_in() / moved)) << moved;
  }
  // A rule's answer is final: the fallbacks never see that file.
  auto asked = [](const TableClassifier* c, const std::string& n) {
    return std::find(c->asked.begin(), c->asked.end(), n) != c->asked.end();
  };
  EXPECT_FALSE(asked(llm_seen, "acme-rule.md"));
  // An LLM "auto" answer ends the chain before the embedding matcher is asked.
  EXPECT_FALSE(asked(embedding_seen, "llm-auto.md"));
  // An LLM suggestion still lets the embedding matcher answer.
  EXPECT_TRUE(asked(embedding_seen, "llm-suggest.md"));
}

// Remembers the longest content it was shown.
class MeasuringClassifier : public ProjectClassifier {
 public:
  std::optional<ClassifierAnswer> classify_project(std::string_view,
                                                   std::string_view content) override {
    // Only late.md reaches this fallback, because early.md is matched by its rule.
    longest = std::max(longest, content.size());
    return std::nullopt;
  }
  std::size_t longest = 0;
};

TEST_F(InboxRouterTest, OnlyTheStartOfALargeNoteIsClassifiedAndTheWholeNoteMoves) {
  // A keyword near the start is found; one past what is classified is not, and the fallback is
  // shown no more than that. A character cut by the limit does not make the text invalid.
  const std::string filler(kNoteClassifiedBytes - 1, 'x');
  // The keyword is at the very start of a note three times the limit, so it is matched, and the
  // move must carry every byte.
  const std::string early = "acme\n" + std::string(3 * kNoteClassifiedBytes, 'x');
  // The filler plus the first byte of a two-byte UTF-8 sequence fills the classified prefix
  // exactly, so the sequence's second byte lies just past the limit.
  const std::string late = filler + "\xC3\xA9 acme\n" + std::string(kNoteClassifiedBytes, 'x');
  write(inbox_ / "early.md", early);
  write(inbox_ / "late.md", late);
  auto measuring = std::make_unique<MeasuringClassifier>();
  MeasuringClassifier* seen = measuring.get();
  auto r = router(RouterFallbacks{std::move(measuring), nullptr});
  FileRouteResult result = r->route_files();
  EXPECT_EQ(result.moved, 1);
  EXPECT_EQ(result.skipped, 1);
  EXPECT_EQ(read(acme_in() / "early.md"), early);  // moved whole
  EXPECT_EQ(read(inbox_ / "late.md"), late);
  // The prefix of late.md is N bytes ending in a lone lead byte, which is dropped, so the fallback
  // sees N - 1 = 1048575 bytes.
  EXPECT_GT(seen->longest, kNoteClassifiedBytes - 4);
  EXPECT_LE(seen->longest, kNoteClassifiedBytes);
}

TEST_F(InboxRouterTest, AKeywordCountsOnlyWhenItEndsWithinTheClassifiedPrefix) {
  struct Case {
    const char* name;
    std::size_t keyword_end;  // byte offset just past "acme"
    bool routed;
  } cases[] = {
      {"ends-at-the-limit.md", kNoteClassifiedBytes, true},
      {"one-byte-over.md", kNoteClassifiedBytes + 1, false},
  };
  for (const Case& c : cases) {
    // The keyword's last byte sits at offset keyword_end - 1. At N - 1 it is inside the N-byte
    // prefix; at N the prefix ends with "acm".
    write(inbox_ / c.name, std::string(c.keyword_end - 4, 'x') + "acme" + std::string(64, 'x'));
  }
  FileRouteResult r = router()->route_files();
  EXPECT_EQ(r.moved, 1);
  for (const Case& c : cases) {
    EXPECT_EQ(fs::exists(acme_in() / c.name), c.routed) << c.name;
    EXPECT_EQ(fs::exists(inbox_ / c.name), !c.routed) << c.name;
  }
}

TEST_F(InboxRouterTest, EveryNoteOfAnUnusableTargetIsSkippedAndEachPassLooksAgain) {
  for (const char* name :
       {"acme-1.md", "acme-2.md", "ghost-1.md", "ghost-2.md", "gone-1.md", "gone-2.md"}) {
    write(inbox_ / name, "x");
  }
  auto r = router();
  FileRouteResult first = r->route_files();
  EXPECT_EQ(first.moved, 2);
  EXPECT_EQ(first.skipped, 4);  // every note of a target that cannot take it
  // What the previous pass found is not trusted: the project inbox is made again, and a project
  // folder that appeared since is used.
  fs::remove_all(acme_in());
  fs::create_directories(root_ / "nowhere");
  write(inbox_ / "acme-3.md", "x");
  FileRouteResult second = r->route_files();
  // acme-3.md and both gone notes move now that nowhere exists; only the two ghost notes are
  // skipped.
  EXPECT_EQ(second.moved, 3);
  EXPECT_EQ(second.skipped, 2);
  EXPECT_TRUE(fs::exists(acme_in() / "acme-3.md"));
  EXPECT_TRUE(fs::exists(root_ / "nowhere" / ".in" / "gone-2.md"));
}

TEST_F(InboxRouterTest, DisabledOrMissingInboxDoesNothing) {
  write(inbox_ / "acme.md", "x");
  // When disabled, nothing is counted or moved.
  EXPECT_EQ(router({}, /*enabled=*/false)->route_files().to_json(), FileRouteResult{}.to_json());
  EXPECT_TRUE(fs::exists(inbox_ / "acme.md"));
  // The disabled shape of route_all carries only three counts per section.
  EXPECT_EQ(router({}, false)->route_all(),
            (ojson{{"files", {{"moved", 0}, {"skipped", 0}, {"errors", 0}}},
                   {"reminders", {{"moved", 0}, {"skipped", 0}, {"errors", 0}}}}));

  auto r = router();
  fs::remove_all(inbox_);
  // A missing inbox gives an empty result rather than a thrown error.
  EXPECT_EQ(r->route_files().moved, 0);
  fs::create_directories(inbox_);  // created later: the next pass routes it
  write(inbox_ / "acme.md", "x");
  // The inbox folder is checked again on every pass, not only at construction.
  EXPECT_EQ(r->route_files().moved, 1);
}

TEST_F(InboxRouterTest, MoveAcrossFileSystemsLeavesOneWholeCopy) {
  char tmpl[] = "/dev/shm/inbox-router-XXXXXX";
  // Skipped when the folder cannot be made, or when it shares a device with the temporary tree,
  // since then no move across file systems happens.
  if (!mkdtemp(tmpl)) GTEST_SKIP() << "no second file system at /dev/shm";
  fs::path other = tmpl;
  struct stat a {
  }, b{};
  stat(other.c_str(), &a);
  stat(root_.c_str(), &b);
  if (a.st_dev == b.st_dev) {
    fs::remove_all(other);
    GTEST_SKIP() << "/dev/shm is on the same file system";
  }
  // Set before router() builds its config, which reads inbox_.
  inbox_ = other;
  // The body is 1 MiB, the same size as the classified prefix.
  std::string body(1 << 20, 'x');
  write(inbox_ / "acme-big.md", body);
  FileRouteResult r = router()->route_files();
  EXPECT_EQ(r.moved, 1);
  EXPECT_FALSE(fs::exists(inbox_ / "acme-big.md"));
  EXPECT_EQ(read(acme_in() / "acme-big.md"), body);
  int entries = 0;
  // Only regular files are counted; a leftover partial copy would push this above one.
  for (const auto& e : fs::directory_iterator(acme_in())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);  // no temporary copy left beside it
  fs::remove_all(other);
}

TEST_F(InboxRouterTest, ProjectInboxThatIsAFileIsAnError) {
  // A file named .in makes the project inbox unusable. This is counted as an error, not a skip,
  // and the note stays.
  write(root_ / "acme" / ".in", "a file where the folder should be");
  write(inbox_ / "acme.md", "x");
  FileRouteResult r = router()->route_files();
  EXPECT_EQ(r.errors, 1);
  EXPECT_TRUE(fs::exists(inbox_ / "acme.md"));
}

TEST_F(InboxRouterTest, ProjectInboxThatIsThePrimaryInboxIsSkipped) {
  fs::path home = root_ / "dropbox";
  fs::create_directories(home / ".in");
  inbox_ = home / ".in";
  // Rewritten before the router is built. The target self has home as its project, so its .in is
  // the inbox itself, and the pattern md matches note.md.
  write(
      root_ / "filters.yaml",
      "filters: [{target: self, patterns: [md]}]\nproject_paths: {self: " + home.string() + "}\n");
  write(inbox_ / "note.md", "x");
  FileRouteResult r = router()->route_files();
  EXPECT_EQ(r.skipped, 1);
  EXPECT_TRUE(fs::exists(inbox_ / "note.md"));
}

}  // namespace
}  // namespace ostrel
