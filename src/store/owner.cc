/*
 * Reads the owner's name and puts it into the built-in texts. OwnerName gives "" for a name it
 * refuses, and Addressed returns the text unchanged for "", so a refused name leaves the built-in
 * wording.
 */
#include "store/owner.h"

#include <array>
#include <utility>

#include "base/text.h"
#include "base/unicode.h"

namespace dovrel {
namespace {

constexpr std::string_view kBuiltinName = "Morwith";

// Sentences whose wording leans on the built-in name's pronoun, rewritten
// so they read with any name; "{}" stands for the owner. Applied before the
// plain name is replaced.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kRewordings = {{
    {"tell Morwith so he can tell them", "tell {}, who can tell them"},
    {"which costs him the time", "which costs them the time"},
    {"how this person wants", "how {} wants"},
}};

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos)) {
    text.replace(pos, from.size(), to);
    // Goes on after the inserted text. Searching that text again would never end for the owner
    // "{}" put in place of "{}".
    pos += to.size();
  }
}

std::string WithOwner(std::string_view pattern, std::string_view owner) {
  std::string out(pattern);
  ReplaceAll(out, "{}", owner);
  return out;
}

}  // namespace

std::string OwnerName(const Env& env) {
  const std::string owner(TrimSpace(ReadOwner(env.ConfigHome())));
  if (InvalidUtf8At(owner)) return "";
  for (size_t pos = 0; pos < owner.size();) {
    const char32_t c = NextRune(owner, pos);
    // One control character refuses the whole name: 0x0A would start a new line, and 0x1B a
    // terminal escape.
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return "";
  }
  return owner;
}

std::string Addressed(std::string_view text, std::string_view owner) {
  std::string out(text);
  if (owner.empty()) return out;
  // The first pattern holds the built-in name, so replacing that name first would keep the
  // sentence from matching and leave its "he" behind.
  for (const auto& [from, to] : kRewordings) ReplaceAll(out, from, WithOwner(to, owner));
  ReplaceAll(out, kBuiltinName, owner);
  return out;
}

std::string AddressedFor(const Env& env, std::string_view text) {
  return Addressed(text, OwnerName(env));
}

}  // namespace dovrel
