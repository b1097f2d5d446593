#include "store/identity.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#include "base/unicode.h"

namespace dovrel {

namespace {

bool IsAsciiText(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// NormTitle of an ASCII title, where case folding is lower-casing, no accent
// can be stripped and the letters and digits are a-z and 0-9: most titles,
// without the cost of decoding each character.
std::string NormAsciiTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  bool pending_blank = false;
  for (char c : title) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      if (pending_blank && !out.empty()) out += ' ';
      pending_blank = false;
      out += c;
    } else {
      pending_blank = true;
    }
  }
  return out;
}

}  // namespace

std::string NormTitle(std::string_view title) {
  if (IsAsciiText(title)) return NormAsciiTitle(title);
  std::string folded = StripAccents(LowerSimple(title));
  std::string out;
  out.reserve(folded.size());
  bool pending_blank = false;
  for (size_t pos = 0; pos < folded.size();) {
    char32_t rune = NextRune(folded, pos);
    if (IsLetter(rune) || IsDecimalDigit(rune)) {
      if (pending_blank && !out.empty()) out += ' ';
      pending_blank = false;
      AppendRune(out, rune);
    } else {
      // Punctuation and symbols count as white space, so "DB's" splits in two.
      pending_blank = true;
    }
  }
  return out;
}

std::vector<std::string_view> NormTitleWords(std::string_view norm) {
  std::vector<std::string_view> words;
  words.reserve(static_cast<size_t>(std::ranges::count(norm, ' ')) + 1);
  for (size_t at = 0; at < norm.size();) {
    size_t end = norm.find(' ', at);
    if (end == std::string_view::npos) end = norm.size();
    if (end > at) words.push_back(norm.substr(at, end - at));
    at = end + 1;
  }
  std::ranges::sort(words);
  words.erase(std::ranges::unique(words).begin(), words.end());
  return words;
}

std::string Sha256Hex(std::string_view bytes) {
  // EVP_sha256() leaves OpenSSL to look the implementation up again at each
  // digest, which costs more than hashing a title; it is looked up once. The
  // method stays for the life of the process (freeing it at exit could run
  // after OpenSSL's own clean-up).
  static EVP_MD* const kSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length,
             kSha256 != nullptr ? kSha256 : EVP_sha256(), nullptr);

  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0xF]);
  }
  return hex;
}

std::string ContentHash(std::string_view project, std::string_view scope, std::string_view title) {
  return ContentHashOfNorm(project, scope, NormTitle(title));
}

std::string ContentHashOfNorm(std::string_view project, std::string_view scope,
                              std::string_view norm) {
  std::string input;
  input.reserve(project.size() + scope.size() + norm.size() + 2);
  input.append(project);
  input.push_back('\0');
  input.append(scope);
  input.push_back('\0');
  input.append(norm);
  return Sha256Hex(input);
}

}  // namespace dovrel
