/*
 * Byte-level UTF-8 checks, trimming and ASCII case helpers, plus two ICU-based Unicode transforms.
 * check_sequence classifies the sequence at one position as valid, invalid or cut off by the end.
 * is_valid_utf8, drop_cut_utf8_tail and read_utf8_file build on it, so a read stopped by a byte
 * limit is accepted once its broken last character is removed. normalise_whitespace and
 * unicode_lower convert to ICU's UTF-16 strings and back.
 */
#include "core/utf8_text.h"

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/file_io.h"

namespace ostrel {

namespace {

icu::UnicodeString to_unicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string to_utf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Length of the sequence led by `lead`, 0 when it cannot lead one.
std::size_t sequence_length(unsigned char lead) {
  // Leads 0xC0 and 0xC1 could only start overlong two-byte forms, and 0xF5 and above would exceed
  // U+10FFFF. Both get 0, as continuation bytes do.
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// 0 invalid, -1 cut short by the end, otherwise the length of the valid sequence at i.
long check_sequence(std::string_view s, std::size_t i) {
  auto lead = static_cast<unsigned char>(s[i]);
  std::size_t len = sequence_length(lead);
  if (len == 0) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    // The end of the text is checked before each continuation byte. So "\xC3" as the last byte
    // gives -1, while "\xC3" followed by 'a' gives 0.
    if (i + k >= s.size()) return -1;
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) return 0;
    // Only the second byte needs these range checks; the later bytes need only the 10xxxxxx
    // pattern.
    if (k == 1) {
      if (lead == 0xE0 && c < 0xA0) return 0;  // overlong
      if (lead == 0xED && c > 0x9F) return 0;  // surrogates
      if (lead == 0xF0 && c < 0x90) return 0;  // overlong
      if (lead == 0xF4 && c > 0x8F) return 0;  // above U+10FFFF
    }
  }
  return static_cast<long>(len);
}

}  // namespace

bool is_valid_utf8(std::string_view text, bool allow_cut_end) {
  std::size_t i = 0;
  while (i < text.size()) {
    long n = check_sequence(text, i);
    if (n == 0) return false;
    // A sequence can be cut only at the very end, so the scan stops here whichever way it answers.
    if (n < 0) return allow_cut_end;
    i += static_cast<std::size_t>(n);
  }
  return true;
}

std::string_view drop_cut_utf8_tail(std::string_view text) {
  // A cut sequence has at most three bytes.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    std::size_t i = text.size() - back;
    auto c = static_cast<unsigned char>(text[i]);
    if ((c & 0xC0) == 0x80) continue;
    if (check_sequence(text, i) < 0) return text.substr(0, i);
    break;
  }
  return text;
}

std::string utf8_prefix(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  std::size_t chars = 0;
  // Each step takes one byte plus the continuation bytes after it, so a stray byte also counts as
  // one character. A count of 0 gives "".
  while (i < text.size() && chars < count) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    ++chars;
  }
  return std::string(text.substr(0, i));
}

bool is_space_char(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trim_view(std::string_view text) {
  while (!text.empty() && is_space_char(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space_char(text.back())) text.remove_suffix(1);
  return text;
}

std::string trim(std::string_view text) {
  return std::string(trim_view(text));
}

std::string to_lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with_ci(std::string_view text, std::string_view prefix) {
  // The size check comes first so that substr never gets a shorter slice to compare.
  return text.size() >= prefix.size() &&
         to_lower_ascii(text.substr(0, prefix.size())) == to_lower_ascii(prefix);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& file, std::size_t limit) {
  auto read = read_text_file(file, limit);
  // A truncated read may end mid-character, but invalid bytes anywhere still give nullopt.
  if (!read.ok() || !is_valid_utf8(read.content, read.truncated)) return std::nullopt;
  if (read.truncated) return std::string(drop_cut_utf8_tail(read.content));
  return std::move(read.content);
}

std::string normalise_whitespace(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
  icu::UnicodeString source = to_unicode(text);
  icu::UnicodeString normal;
  if (U_SUCCESS(status)) normal = nfkc->normalize(source, status);
  // If the NFKC instance cannot be had or normalising fails, the text is used unnormalised.
  if (U_FAILURE(status)) normal = source;

  icu::UnicodeString out;
  // The blank is held back until a non-space follows, and it is dropped while out is empty. This
  // removes leading and trailing runs and turns each inner run into one ' '. For example, "  a
  // \t\n b  " gives "a b".
  bool pending_blank = false;
  for (int32_t i = 0; i < normal.length();) {
    UChar32 c = normal.char32At(i);
    // char32At and U16_LENGTH step over a surrogate pair as one code point.
    i += U16_LENGTH(c);
    if (u_isUWhiteSpace(c)) {
      pending_blank = true;
      continue;
    }
    if (pending_blank && !out.isEmpty()) out.append(static_cast<UChar>(' '));
    pending_blank = false;
    out.append(c);
  }
  return to_utf8(out);
}

std::string unicode_lower(std::string_view text) {
  icu::UnicodeString u = to_unicode(text);
  // The root locale keeps language-specific mappings out of the result.
  u.toLower(icu::Locale::getRoot());
  return to_utf8(u);
}

}  // namespace ostrel
