/*
 * Checks the encoder and SentenceEmbedder against a Python reference script, which makes a tiny
 * model in a temporary folder and embeds texts with it. One test compares token ids and vectors
 * for texts that exercise the tokenizer, and checks that a text gets the same vector alone as in a
 * batch. The other checks that loading refuses a configuration promising more layers than the
 * weights hold, an unsupported activation, and a vocabulary that overruns the embedding table.
 */
#include "router/embedding/bert_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>

#include "core/json.h"
#include "core/process.h"
#include "router/embedding/sentence_embedder.h"

namespace ostrel::embedding {
namespace {

namespace fs = std::filesystem;

// Debian's Python, which has numpy (scripts/setup installs python3-numpy).
ProcessResult reference(const std::vector<std::string>& args, const std::string& input = "") {
  // Without OSTREL_SOURCE_DIR the script is looked for relative to the current folder.
  const char* source = std::getenv("OSTREL_SOURCE_DIR");
  std::vector<std::string> argv = {
      "/usr/bin/python3",
      (fs::path(source ? source : ".") / "router/embedding/reference_bert.py").string()};
  argv.insert(argv.end(), args.begin(), args.end());
  ProcessOptions options;
  options.argv = argv;
  options.stdin_data = input;
  options.timeout = std::chrono::seconds(120);
  return run_process(options);
}

class BertEncoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tiny-bert-XXXXXX";
    // mkdtemp fills in the X's of tmpl in place and returns it; dir_ copies the name before tmpl
    // goes out of scope.
    dir_ = mkdtemp(tmpl);
    ProcessResult made = reference({"make", dir_.string()});
    ASSERT_TRUE(made.ok()) << made.error << made.err;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(BertEncoderTest, MatchesTheReferenceOnTextsThatExerciseTheTokenizer) {
  std::string long_text;
  for (int i = 0; i < 60; ++i) long_text += "The bigger report, of the bank! ";
  const std::vector<std::string> texts = {
      "Hello, World!",
      "Café NAÏVE résumé \xe2\x80\x94 the meeting's notes",
      "unaffable playing runner ##ing",
      "中国人 日本project",
      "zzqx invoice?! (acme) $5 & @note #x/y",
      "",
      long_text,
      "send the invoice to acme about the mortgage",
  };
  // The texts go to the script as one JSON array on stdin; it answers with ids and a vector for
  // each text.
  ProcessResult run = reference({"embed", dir_.string()}, ojson(texts).dump());
  ASSERT_TRUE(run.ok()) << run.err;
  ojson expected = ojson::parse(run.out);
  ASSERT_EQ(expected.size(), texts.size());

  std::string error;
  auto embedder = SentenceEmbedder::load(dir_, &error);
  ASSERT_TRUE(embedder) << error;
  ASSERT_EQ(embedder->dimension(), 32);
  std::vector<std::vector<float>> batch = embedder->embed(texts);
  for (std::size_t t = 0; t < texts.size(); ++t) {
    SCOPED_TRACE("text " + std::to_string(t) + ": " + texts[t].substr(0, 60));
    EXPECT_EQ(embedder->tokenizer().encode(texts[t], kMaxSequenceTokens),
              expected[t]["ids"].get<std::vector<std::int32_t>>());
    std::vector<double> want = expected[t]["vector"].get<std::vector<double>>();
    ASSERT_EQ(batch[t].size(), want.size());
    double worst = 0;
    for (std::size_t i = 0; i < want.size(); ++i)
      worst = std::max(worst, std::abs(batch[t][i] - want[i]));
    // Each component may differ from the reference by at most 1e-5.
    EXPECT_LE(worst, 1e-5);
    // Alone or in a batch with texts of other lengths: the same vector.
    std::vector<float> alone = embedder->embed({texts[t]}).front();
    for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(alone[i], batch[t][i], 1e-6);
  }
  EXPECT_EQ(expected[6]["ids"].size(), 256u) << "the long text is cut as the published model cuts";
}

TEST_F(BertEncoderTest, RefusesModelFilesThatDoNotFit) {
  std::string error;
  // A configuration that promises more than the weights hold.
  ojson config = ojson::parse(std::ifstream(dir_ / "config.json"));
  // The generated model has 2 layers, so asking for 3 must fail on the first tensor of layer index
  // 2.
  config["num_hidden_layers"] = 3;
  std::ofstream(dir_ / "config-3.json") << config.dump();
  EXPECT_FALSE(BertEncoder::load(dir_ / "config-3.json", dir_ / "model.safetensors", &error));
  EXPECT_NE(error.find("encoder.layer.2."), std::string::npos) << error;

  config["num_hidden_layers"] = 2;
  // Layers are set back to 2, so the activation is the only thing wrong.
  config["hidden_act"] = "relu";
  std::ofstream(dir_ / "config-relu.json") << config.dump();
  EXPECT_FALSE(BertEncoder::load(dir_ / "config-relu.json", dir_ / "model.safetensors", &error));
  EXPECT_NE(error.find("relu"), std::string::npos) << error;

  // A vocabulary larger than the embedding table would index past it.
  std::ofstream(dir_ / "vocab.txt", std::ios::app) << std::string(300, '\n');
  // TearDown removes the whole folder, so the altered files affect no other test.
  EXPECT_FALSE(SentenceEmbedder::load(dir_, &error));
}

}  // namespace
}  // namespace ostrel::embedding
