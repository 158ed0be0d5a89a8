/*
 * Turns text into WordPiece token ids for a BERT-style model. normalised cleans the UTF-8 text,
 * lowers its case and strips accents. for_each_word splits the result into words at white space
 * and makes each punctuation mark a word of its own. word_pieces splits each word greedily into
 * the longest vocabulary entries, and encode wraps the ids in [CLS] and [SEP] and stops once the
 * limit is reached. The vocabulary has one token per line, with the line's index as its id, and
 * must hold [PAD], [UNK], [CLS] and [SEP].
 */
#include "router/embedding/wordpiece_tokenizer.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <fstream>

namespace ostrel::embedding {

namespace {

// Longer words are not split: they become [UNK], as the published tokenizer does.
constexpr std::size_t kMaxWordChars = 100;
// Far more text than any input of the model can hold.
constexpr std::size_t kMaxTextBytes = 1u << 20;

// Code point ranges of CJK ideographs; each such ideograph is made a word of its own.
bool is_cjk(UChar32 c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) ||
         (c >= 0x20000 && c <= 0x2A6DF) || (c >= 0x2A700 && c <= 0x2B73F) ||
         (c >= 0x2B740 && c <= 0x2B81F) || (c >= 0x2B820 && c <= 0x2CEAF) ||
         (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x2F800 && c <= 0x2FA1F);
}

bool is_space(UChar32 c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || u_charType(c) == U_SPACE_SEPARATOR;
}

// Tab, newline and carriage return are kept here because is_space treats them as blanks.
bool is_control(UChar32 c) {
  if (c == '\t' || c == '\n' || c == '\r') return false;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_UNASSIGNED:
    case U_PRIVATE_USE_CHAR:
    case U_SURROGATE:
      return true;
    default:
      return false;
  }
}

// Every ASCII symbol counts, although some are not Unicode punctuation ("$", "+", "^", "`").
bool is_punctuation(UChar32 c) {
  if ((c >= 33 && c <= 47) || (c >= 58 && c <= 64) || (c >= 91 && c <= 96) ||
      (c >= 123 && c <= 126)) {
    return true;
  }
  return u_ispunct(c);
}

// Control characters and broken bytes dropped, white space as blanks, blanks around ideographs;
// then lower case, and accents taken off (decomposed, combining marks removed).
icu::UnicodeString normalised(std::string_view text) {
  icu::UnicodeString cleaned;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  int32_t length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT gives a negative value for ill-formed bytes. Those values, NUL and U+FFFD are
    // dropped.
    if (c <= 0 || c == 0xFFFD || is_control(c)) continue;
    if (is_space(c)) {
      cleaned.append(static_cast<UChar>(' '));
    } else if (is_cjk(c)) {
      // Blanks on both sides make each ideograph a separate word.
      cleaned.append(static_cast<UChar>(' ')).append(c).append(static_cast<UChar>(' '));
    } else {
      cleaned.append(c);
    }
  }
  cleaned.toLower(icu::Locale::getRoot());
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  // If the NFD normaliser cannot be obtained or fails, the text goes on in lower case but keeps
  // its accents.
  icu::UnicodeString decomposed = U_SUCCESS(status) ? nfd->normalize(cleaned, status) : cleaned;
  if (U_FAILURE(status)) decomposed = cleaned;
  icu::UnicodeString out;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    i += U16_LENGTH(c);
    // After NFD, "é" is "e" followed by a non-spacing mark, so dropping the marks leaves "e".
    if (u_charType(c) != U_NON_SPACING_MARK) out.append(c);
  }
  return out;
}

void append_utf8(std::string& out, UChar32 c) {
  char buf[4];
  int32_t n = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buf), n, 4, c, error);
  // A code point that cannot be encoded is skipped, so no partial bytes are appended.
  if (!error) out.append(buf, static_cast<std::size_t>(n));
}

}  // namespace

std::optional<WordPieceTokenizer> WordPieceTokenizer::load(const std::filesystem::path& vocab_file,
                                                           std::string* error) {
  std::ifstream in(vocab_file, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot read " + vocab_file.string();
    return std::nullopt;
  }
  std::vector<std::string> tokens;
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return from CRLF lines. Empty lines are kept as tokens, so every id
    // still equals its line index.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    tokens.push_back(line);
  }
  return from_tokens(std::move(tokens), error);
}

std::optional<WordPieceTokenizer> WordPieceTokenizer::from_tokens(std::vector<std::string> tokens,
                                                                  std::string* error) {
  WordPieceTokenizer t;
  t.tokens_ = std::move(tokens);
  t.ids_.reserve(t.tokens_.size());
  for (std::size_t i = 0; i < t.tokens_.size(); ++i) {
    t.ids_.emplace(t.tokens_[i], static_cast<std::int32_t>(i));  // the first of duplicates wins
  }
  // Each special token must be present; its id is stored in the member that the pair points to.
  for (auto [name, slot] : {std::pair{"[PAD]", &t.pad_}, std::pair{"[UNK]", &t.unk_},
                            std::pair{"[CLS]", &t.cls_}, std::pair{"[SEP]", &t.sep_}}) {
    auto it = t.ids_.find(std::string_view(name));
    if (it == t.ids_.end()) {
      if (error) *error = std::string("the vocabulary has no ") + name;
      return std::nullopt;
    }
    *slot = it->second;
  }
  return t;
}

template <typename Emit>
void WordPieceTokenizer::for_each_word(std::string_view text, Emit&& emit) const {
  // A whole long file is passed in while only its first few hundred tokens are used; a bounded
  // prefix keeps the Unicode work bounded.
  if (text.size() > kMaxTextBytes) {
    std::size_t cut = kMaxTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut);
  }
  icu::UnicodeString norm = normalised(text);
  std::string word;
  std::size_t chars = 0;
  // Emits the collected word, if there is one, and passes on emit's answer; false stops the walk
  // at once.
  auto flush = [&]() -> bool {
    if (chars == 0) return true;
    bool more = emit(word, chars);
    word.clear();
    chars = 0;
    return more;
  };
  for (int32_t i = 0; i < norm.length();) {
    UChar32 c = norm.char32At(i);
    i += U16_LENGTH(c);
    if (is_space(c)) {
      if (!flush()) return;
    } else if (is_punctuation(c)) {
      if (!flush()) return;
      append_utf8(word, c);
      // A punctuation mark counts as one character, whatever its UTF-8 length.
      chars = 1;
      if (!flush()) return;
    } else {
      append_utf8(word, c);
      // chars counts code points, not bytes; word_pieces compares it with kMaxWordChars.
      ++chars;
    }
  }
  // The last word has no blank after it, so it is flushed here.
  flush();
}

std::vector<std::string> WordPieceTokenizer::basic_words(std::string_view text) const {
  std::vector<std::string> words;
  for_each_word(text, [&](const std::string& w, std::size_t) {
    words.push_back(w);
    return true;
  });
  return words;
}

void WordPieceTokenizer::word_pieces(const std::string& word, std::size_t chars,
                                     std::vector<std::int32_t>& out, std::string& scratch) const {
  if (chars > kMaxWordChars) {
    out.push_back(unk_);
    return;
  }
  // Remembered so that a word which cannot be split fully can take back the pieces already pushed.
  const std::size_t first_piece = out.size();
  std::size_t start = 0;
  while (start < word.size()) {
    // Longest vocabulary entry that begins at `start`, trying shorter ends one character at a time.
    std::size_t end = word.size();
    std::int32_t found = -1;
    while (end > start) {
      // Pieces after the first are looked up with the "##" prefix. With "play" and "##ing" in the
      // vocabulary, "playing" gives those two ids.
      scratch.assign(start > 0 ? "##" : "");
      scratch.append(word, start, end - start);
      auto it = ids_.find(std::string_view(scratch));
      if (it != ids_.end()) {
        found = it->second;
        break;
      }
      // Steps back over continuation bytes, so every candidate piece ends on a character boundary.
      do {
        --end;  // back to the start of the previous character
      } while (end > start && (static_cast<unsigned char>(word[end]) & 0xC0) == 0x80);
    }
    if (found < 0) {
      // No entry starts at this position, so the whole word becomes a single [UNK] and the pieces
      // found so far are dropped.
      out.resize(first_piece);
      out.push_back(unk_);
      return;
    }
    out.push_back(found);
    start = end;
  }
}

std::vector<std::int32_t> WordPieceTokenizer::encode(std::string_view text,
                                                     std::size_t max_tokens) const {
  std::vector<std::int32_t> ids;
  // Fewer than 2 tokens leave no room for [CLS] and [SEP], so the result is empty.
  if (max_tokens < 2) return ids;
  const std::size_t limit = max_tokens - 1;  // room for [SEP]
  ids.push_back(cls_);
  std::string scratch;
  for_each_word(text, [&](const std::string& w, std::size_t chars) {
    word_pieces(w, chars, ids, scratch);
    // Stops asking for words once the limit is reached; the last word may run past it.
    return ids.size() < limit;
  });
  // Cuts the overrun. With max_tokens 4, limit is 3, so [CLS] plus a word of 3 pieces is trimmed
  // to [CLS] and two pieces, and [SEP] then makes 4.
  if (ids.size() > limit) ids.resize(limit);
  ids.push_back(sep_);
  return ids;
}

}  // namespace ostrel::embedding
