#include "base/output.h"

#include <fmt/format.h>

#include <string>

#include "base/timefmt.h"

namespace dovrel {
namespace {

// The two stamp members as they are spliced into an encoded record. The time
// text is plain ASCII digits and punctuation, so quoting it needs no escapes.
std::string StampMembers(int64_t now) {
  return fmt::format("  \"now\": \"{}\",\n  \"now_epoch\": {}\n}}", RFC3339(now), now);
}

// A record already encoded gets the stamp as its last two members, unless a
// member of its own is called "now". Lists and scalars are left as they are.
std::string StampEncodedRecord(std::string doc, int64_t now) {
  if (!doc.starts_with('{') || !doc.ends_with('}')) return doc;
  if (doc.find("\n  \"now\":") != std::string::npos) return doc;
  if (doc.ends_with("\n}")) {
    doc.resize(doc.size() - 2);
    return doc + ",\n" + StampMembers(now);
  }
  // A record whose every field was left out is written "{}"; give it the
  // stamp as its only members so the document stays valid JSON.
  return "{\n" + StampMembers(now);
}

Result<std::string> JsonDocument(const Json& value, int64_t now) {
  if (value.is_object()) {
    if (value.Find("now") != nullptr) return MarshalPy(value);
    Json stamped = value;
    stamped.Set("now", RFC3339(now));
    stamped.Set("now_epoch", now);
    return MarshalPy(stamped);
  }
  ASSIGN_OR_RETURN(std::string doc, MarshalPy(value));
  return StampEncodedRecord(std::move(doc), now);
}

}  // namespace

Result<std::string> OutDocument(bool json, std::string_view text, const Json& value, int64_t now) {
  std::string doc;
  if (json) {
    ASSIGN_OR_RETURN(doc, JsonDocument(value, now));
  } else {
    doc = text;
  }
  doc += '\n';
  return doc;
}

Status WriteDocument(std::ostream& out, std::string_view doc) {
  out.write(doc.data(), static_cast<std::streamsize>(doc.size()));
  out.flush();
  if (!out) return Fail("could not write the output");
  return Ok();
}

Status Out(std::ostream& out, bool json, std::string_view text, const Json& value, int64_t now) {
  ASSIGN_OR_RETURN(std::string doc, OutDocument(json, text, value, now));
  return WriteDocument(out, doc);
}

}  // namespace dovrel
