// The rule every project label given by a person or a client must pass.
#pragma once

#include <string_view>

#include "base/error.h"

namespace dovrel {

// Refuses `label` when it is not valid UTF-8, holds a control character or
// is longer than kMaxLabelChars (env.h); `source` opens the refusal
// ("KESTRIN_PROJECT holds a control character: ..."). CheckProjectLabel
// applies it to the label of an environment.
Status CheckLabelText(std::string_view label, std::string_view source);

}  // namespace dovrel
