// The preference pattern, kept apart so that only this file sees RE2.
#include <re2/re2.h>

#include "session/hook.h"

namespace dovrel {
namespace {

// English phrasings first, then Greek. `\b` is RE2's ASCII word boundary,
// so the Greek alternatives that need a boundary carry their own.
constexpr const char* kAlternatives[] = {
    R"(\bi (?:would )?(?:prefer|hate|like|want|expect|always|never)\b)",
    R"(\b(?:from now on|going forward|in future|next time)\b)",
    R"(\b(?:please )?(?:don'?t|do not|never|stop) (?:ever )?(?:do|say|use|add|write|ask|call|start|keep|include|suggest)\b)",
    R"(\byou (?:should|must|need to) (?:always|never|stop|avoid)\b)",
    R"(\byou (?:always|never) (?:ask|tell|say|add|use|write|suggest|start)\b)",
    R"(\bstop (?:doing|saying|using|adding|asking|writing)\b)",
    R"(\b(?:my|our) (?:style|preference|convention|rule) is\b)",
    R"(προτιμ(?:ώ|άω))",
    R"((?:^|[^\p{L}\p{N}])(?:μη|μην) (?:μου )?\S+)",
    R"(πάντα να)",
    R"(ποτέ (?:μη|να))",
    R"(από (?:εδώ|δω) και (?:πέρα|μπρος))",
    R"(σταμάτα)",
    R"((?:δεν )?μου αρέσει)",
    R"(θέλω να)",
};

const RE2& PreferencePattern() {
  static const RE2* pattern = [] {
    std::string source = "(?i)";
    for (size_t i = 0; i < std::size(kAlternatives); ++i) {
      if (i > 0) source += "|";
      source += kAlternatives[i];
    }
    return new RE2(source, RE2::Quiet);
  }();
  return *pattern;
}

}  // namespace

bool ReadsLikePreference(std::string_view text) {
  const RE2& pattern = PreferencePattern();
  return pattern.ok() && RE2::PartialMatch(text, pattern);
}

}  // namespace dovrel
