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

std::string Sha256Hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);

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
  std::string input;
  input.reserve(project.size() + scope.size() + title.size() + 2);
  input.append(project);
  input.push_back('\0');
  input.append(scope);
  input.push_back('\0');
  input.append(NormTitle(title));
  return Sha256Hex(input);
}

}  // namespace dovrel
