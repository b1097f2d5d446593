// Secrets in free text: what looks like a private key, a vendor access
// token, a credential inside a URL or a header, or a credential assignment.
// The same table serves both directions: screening a text before it is
// stored, and hiding what is already stored whenever it is shown.
//
// Every pattern is anchored to a published format (prefix, alphabet,
// length) or, for assignments, to a credential-named key followed by a
// value. A value that is plainly a reference to a secret rather than the
// secret itself (a variable, a secret-manager or file pointer, a
// placeholder) does not count.
//
// The table is built once, on first use, and only read afterwards; every
// function here may be called from several threads at once. One pass of a
// combined set tells which patterns occur; only those are then located.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace dovrel {

// False only when no secret pattern can match `text`: none of the words
// and prefixes that every secret shape contains appears in it. Most stored
// text holds none, and this costs a scan where the patterns' first use
// costs their compilation. The functions below consult it first.
bool CouldHoldSecret(std::string_view text);

// The labels of every secret pattern that matches `text`, in table order,
// each at most once ("a private key", "an AWS access key id", ...); empty
// when nothing matches.
std::vector<std::string> ScanSecrets(std::string_view text);

// The label of the first pattern in table order that matches any of the
// texts, joined by line feeds (the join GuardText screens), or "" when none
// does. For a caller that refuses with a message of its own (an import
// naming the row it refuses): screen every stored text of the row in one
// call.
std::string FirstSecretLabel(std::initializer_list<std::string_view> texts);
std::string FirstSecretLabel(const std::vector<std::string>& texts);

// One secret found in a text.
struct SecretSpan {
  size_t begin = 0;  // byte offsets of the secret itself: an assignment's
  size_t end = 0;    // value, a URL's password, a key block to its end line
  std::string label;
};

// Every secret in `text`, in order, overlapping finds merged (the merged
// span takes the label first in table order).
std::vector<SecretSpan> FindSecrets(std::string_view text);

// `text` with every secret replaced by "[redacted: <label>]", what it looks
// like staying in place ("password: [redacted: a credential]"). A text with
// no secret comes back byte for byte; redacting twice changes nothing more.
// Call it on stored text before it is shown to an agent or to another
// project, and before it is clipped, so that no part of a secret is shown.
std::string RedactSecrets(std::string_view text);

// Redacts each text in place (see RedactSecrets).
void RedactEach(std::initializer_list<std::string*> texts);

}  // namespace dovrel
