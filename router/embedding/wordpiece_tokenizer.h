#pragma once
// The tokenizer of uncased BERT models: basic tokenisation (control characters dropped, white
// space unified, CJK ideographs as words of their own, accents stripped, lower case, punctuation
// split off), then greedy longest-match WordPiece against the model's vocabulary, with "##" marking
// a piece that continues a word and [UNK] for a word that cannot be spelled.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ostrel::embedding {

class WordPieceTokenizer {
 public:
  // One token per line; the line number (from 0) is its id. [PAD], [UNK], [CLS] and [SEP] must
  // be there.
  static std::optional<WordPieceTokenizer> load(const std::filesystem::path& vocab_file,
                                                std::string* error);
  static std::optional<WordPieceTokenizer> from_tokens(std::vector<std::string> tokens,
                                                       std::string* error);

  // [CLS], the pieces of the text, [SEP]; at most max_tokens ids in all (the text is cut).
  std::vector<std::int32_t> encode(std::string_view text, std::size_t max_tokens) const;

  // The words of basic tokenisation, before WordPiece.
  std::vector<std::string> basic_words(std::string_view text) const;

  std::size_t vocab_size() const { return tokens_.size(); }
  std::int32_t pad_id() const { return pad_; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  // Appends the pieces of one word, or [UNK] when it cannot be spelled.
  void word_pieces(const std::string& word, std::size_t chars, std::vector<std::int32_t>& out,
                   std::string& scratch) const;
  template <typename Emit>
  void for_each_word(std::string_view text, Emit&& emit) const;

  std::vector<std::string> tokens_;
  std::unordered_map<std::string, std::int32_t, Hash, std::equal_to<>> ids_;
  std::int32_t pad_ = 0, unk_ = 0, cls_ = 0, sep_ = 0;
};

}  // namespace ostrel::embedding
