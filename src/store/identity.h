// The identity of a memory: project, scope and normalised title, kept as a
// hash in the UNIQUE `hash` column.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dovrel {

// Lower-cased, accents stripped, every character that is not a letter, a
// decimal digit or white space turned into a blank, and white space runs
// collapsed to single blanks with none at either end.
// "  Café: the DB's Port! " -> "cafe the db s port".
std::string NormTitle(std::string_view title);

// The distinct words of a normalised title (NormTitle's result: words joined
// by single blanks), sorted, as views into `norm`.
std::vector<std::string_view> NormTitleWords(std::string_view norm);

// How many values two ascending lists of distinct values share: the words
// two titles have in common, as NormTitleWords gives them or by number.
template <typename T>
size_t SharedWords(std::span<const T> x, std::span<const T> y) {
  size_t shared = 0;
  for (size_t i = 0, j = 0; i < x.size() && j < y.size();) {
    if (x[i] < y[j]) {
      ++i;
    } else if (y[j] < x[i]) {
      ++j;
    } else {
      ++shared, ++i, ++j;
    }
  }
  return shared;
}

// The SHA-256 digest of `bytes` as 64 lower-case hex digits.
std::string Sha256Hex(std::string_view bytes);

// SHA-256, as 64 lower-case hex digits, of project, a zero byte, scope (as
// given), a zero byte and NormTitle(title).
std::string ContentHash(std::string_view project, std::string_view scope, std::string_view title);
// The same of a title already normalised (NormTitle's result).
std::string ContentHashOfNorm(std::string_view project, std::string_view scope,
                              std::string_view norm);

}  // namespace dovrel
