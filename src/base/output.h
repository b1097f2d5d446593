// The single route by which every command prints its result.
#pragma once

#include <cstdint>
#include <ostream>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace dovrel {

// With `json` off, writes `text` and one line feed. With `json` on, writes
// `value` as a JSON document (two-blank indent, pure ASCII) stamped with
// "now" and "now_epoch" (the invocation's time `now`) as described for the
// program's JSON output, then one line feed. Returns the encoding error
// (nothing is written then) or the stream's write error.
Status Out(std::ostream& out, bool json, std::string_view text, const Json& value, int64_t now);

// The document Out writes, final line feed included, without writing it.
Result<std::string> OutDocument(bool json, std::string_view text, const Json& value, int64_t now);
// Writes a document made by OutDocument; returns the stream's write error.
Status WriteDocument(std::ostream& out, std::string_view doc);

}  // namespace dovrel
