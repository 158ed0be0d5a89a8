/*
 * Tests prepare_model_folder and sha256_of_file against a fake HTTP server. Each test gets a fresh
 * temporary folder whose cache path is two levels deep, so the code under test must create it.
 * Every file is pinned to 3 bytes and the digest of "abc", so a server body of "abc" passes and
 * any other body fails. leftovers() lists the dot-named entries in the cache, which are partial
 * downloads that should have been removed.
 */
#include "router/embedding/model_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <mutex>

#include "tests/support/fake_http_server.h"

namespace ostrel::embedding {
namespace {

namespace fs = std::filesystem;
using test::FakeHttpServer;
using test::FakeRequest;
using test::FakeResponse;

// The published test vector of SHA-256.
const std::string kAbcSha = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class ModelFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/model-files-XXXXXX";
    dir_ = mkdtemp(tmpl);
    cache_ = dir_ / "cache" / "model";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Serves `bodies` by file name under /repo/.
  std::unique_ptr<FakeHttpServer> serve(std::map<std::string, FakeResponse> bodies) {
    return std::make_unique<FakeHttpServer>([bodies](const FakeRequest& r) {
      // The part after the last '/' picks the body, so "/repo/vocab.txt" serves the "vocab.txt"
      // entry; any unknown name gets 404.
      auto it = bodies.find(r.path.substr(r.path.rfind('/') + 1));
      return it == bodies.end() ? FakeResponse(404) : it->second;
    });
  }
  ModelSource source(const FakeHttpServer& server, std::uint64_t size = 3,
                     const std::string& sha = kAbcSha) {
    ModelSource s{"test/tiny", server.base_url() + "/repo", {}};
    for (const char* name : kModelFileNames) s.files.push_back({name, size, sha});
    return s;
  }
  std::vector<std::string> leftovers() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(cache_)) {
      std::string name = e.path().filename().string();
      // Partial downloads start with a dot, so any dot-named entry means that a fetch did not
      // clean up.
      if (name[0] == '.') names.push_back(name);
    }
    return names;
  }

  fs::path dir_, cache_;
  HttpClient client_;
};

TEST_F(ModelFilesTest, DownloadsCheckedFilesOnceAndReplacesABrokenOne) {
  auto server = serve({{"config.json", {200, "abc"}},
                       {"vocab.txt", {200, "abc"}},
                       {"model.safetensors", {200, "abc"}}});
  ModelFolder folder = prepare_model_folder({}, cache_, source(*server), client_);
  ASSERT_EQ(folder.error, "");
  EXPECT_EQ(folder.folder, cache_);
  for (const char* name : kModelFileNames) EXPECT_EQ(read(cache_ / name), "abc") << name;
  EXPECT_TRUE(leftovers().empty());
  // One request per file on the first run.
  EXPECT_EQ(server->requests().size(), 3u);

  // Checked again on the next start: nothing fetched while they are sound.
  EXPECT_EQ(prepare_model_folder({}, cache_, source(*server), client_).error, "");
  EXPECT_EQ(server->requests().size(), 3u);

  // "abd" has the same length as "abc", so only the digest check can notice the change. The file
  // is then deleted and fetched a second time.
  std::ofstream(cache_ / "vocab.txt", std::ios::trunc) << "abd";
  EXPECT_EQ(prepare_model_folder({}, cache_, source(*server), client_).error, "");
  EXPECT_EQ(server->request_count("/repo/vocab.txt"), 2u);
  EXPECT_EQ(read(cache_ / "vocab.txt"), "abc");
}

TEST_F(ModelFilesTest, AFileThatFailsItsCheckIsNeverKept) {
  struct Case {
    const char* what;
    FakeResponse served;
    std::string error;
  };
  const Case cases[] = {
      {"other bytes", {200, "abd"}, "does not have the expected SHA-256"},
      {"longer than pinned", {200, "abcd"}, "larger than 3 bytes"},
      {"shorter than pinned", {200, "ab"}, "has 2 bytes, expected 3"},
      {"not there", {404, "gone"}, "HTTP 404"},
  };
  for (const Case& c : cases) {
    // Only config.json is served, and it is the first file fetched, so each case fails on it
    // before the other two files are requested.
    auto server = serve({{"config.json", c.served}});
    ModelFolder folder = prepare_model_folder({}, cache_, source(*server), client_);
    EXPECT_TRUE(folder.folder.empty()) << c.what;
    EXPECT_NE(folder.error.find(c.error), std::string::npos) << c.what << ": " << folder.error;
    // Neither the final file nor a hidden partial file may remain after a failed check.
    EXPECT_FALSE(fs::exists(cache_ / "config.json")) << c.what;
    EXPECT_TRUE(leftovers().empty()) << c.what;
  }
}

TEST_F(ModelFilesTest, UnpinnedFilesAndUserFoldersAreNeverFetched) {
  auto server = serve({{"config.json", {200, "abc"}}});
  ModelFolder unpinned = prepare_model_folder({}, cache_, source(*server, 0, ""), client_);
  EXPECT_NE(unpinned.error.find("no pinned size and SHA-256 for config.json"), std::string::npos)
      << unpinned.error;
  // The pinned check comes before the cache folder is created, so the folder must not exist.
  EXPECT_FALSE(fs::exists(cache_));

  fs::path mine = dir_ / "my-model";
  fs::create_directories(mine);
  std::ofstream(mine / "config.json") << "{}";
  std::ofstream(mine / "vocab.txt") << "x";
  ModelFolder incomplete = prepare_model_folder(mine, cache_, source(*server), client_);
  EXPECT_NE(incomplete.error.find("has no model.safetensors"), std::string::npos)
      << incomplete.error;
  // The contents "x" are not checked in a user folder; only the presence of the file matters.
  std::ofstream(mine / "model.safetensors") << "x";
  ModelFolder complete = prepare_model_folder(mine, cache_, source(*server), client_);
  EXPECT_EQ(complete.folder, mine);
  EXPECT_EQ(server->requests().size(), 0u);

  std::ofstream(dir_ / "abc.txt") << "abc";
  // kAbcSha is the digest of the three bytes "abc", so this checks the hex encoding end to end.
  EXPECT_EQ(sha256_of_file(dir_ / "abc.txt"), kAbcSha);
  EXPECT_FALSE(sha256_of_file(dir_ / "missing.txt"));
}

TEST(PublishedModelTest, DownloadsOnlyFromTheModelsRepositoryOverHttps) {
  ModelSource source = published_model_source();
  EXPECT_EQ(source.id, "sentence-transformers/all-MiniLM-L6-v2");
  EXPECT_EQ(source.base_url.rfind("https://", 0), 0u);
  ASSERT_EQ(source.files.size(), 3u);
}

}  // namespace
}  // namespace ostrel::embedding
