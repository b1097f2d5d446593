#include "mcp/rpc.h"

#include <fmt/format.h>

#include <cmath>
#include <optional>
#include <vector>

#include "base/numfmt.h"
#include "base/text.h"

namespace dovrel {
namespace {

bool IsJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(std::string_view text, size_t pos) {
  while (pos < text.size() && IsJsonSpace(text[pos])) ++pos;
  return pos;
}

// `pos` is at an opening double quote; returns the index after the closing one.
size_t SkipString(std::string_view text, size_t pos) {
  for (++pos; pos < text.size(); ++pos) {
    if (text[pos] == '\\') {
      ++pos;
    } else if (text[pos] == '"') {
      return pos + 1;
    }
  }
  return pos;
}

// Returns the index just after the value that starts at `pos`.
size_t SkipValue(std::string_view text, size_t pos) {
  if (pos >= text.size()) return pos;
  if (text[pos] == '"') return SkipString(text, pos);
  if (text[pos] != '{' && text[pos] != '[') {
    while (pos < text.size() && !IsJsonSpace(text[pos]) && text[pos] != ',' && text[pos] != '}' &&
           text[pos] != ']') {
      ++pos;
    }
    return pos;
  }
  int depth = 0;
  while (pos < text.size()) {
    char c = text[pos];
    if (c == '"') {
      pos = SkipString(text, pos);
      continue;
    }
    ++pos;
    if (c == '{' || c == '[') ++depth;
    if ((c == '}' || c == ']') && --depth == 0) break;
  }
  return pos;
}

// The raw texts of the members "id" and "params" of the top-level object in
// `text`, which the JSON reader has already accepted; of the last one when
// a key repeats, as the reader keeps the last. Keys are compared decoded,
// so "\u0069d" is "id".
struct RawIdAndParams {
  std::optional<std::string_view> id;
  std::optional<std::string_view> params;
};
RawIdAndParams RawMembers(std::string_view text) {
  RawIdAndParams found;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // the reader skips a BOM too
  size_t pos = SkipSpace(text, 0);
  if (pos >= text.size() || text[pos] != '{') return found;
  pos = SkipSpace(text, pos + 1);
  while (pos < text.size() && text[pos] == '"') {
    size_t key_end = SkipString(text, pos);
    // A key without escapes is its bytes between the quotes; only one with
    // escapes needs decoding.
    std::string_view quoted = text.substr(pos, key_end - pos);
    std::string decoded;
    std::string_view key;
    if (quoted.size() >= 2 && quoted.find('\\') == std::string_view::npos) {
      key = quoted.substr(1, quoted.size() - 2);
    } else {
      try {
        decoded = JsonValue::parse(quoted).get<std::string>();
      } catch (const JsonValue::exception&) {
        break;  // not reached for text the reader accepted
      }
      key = decoded;
    }
    size_t value_start = SkipSpace(text, SkipSpace(text, key_end) + 1);  // past the ':'
    size_t value_end = SkipValue(text, value_start);
    const std::string_view value = text.substr(value_start, value_end - value_start);
    if (key == "id") {
      found.id = value;
    } else if (key == "params") {
      found.params = value;
    }
    pos = SkipSpace(text, value_end);
    if (pos < text.size() && text[pos] == ',') pos = SkipSpace(text, pos + 1);
  }
  return found;
}

// The reader's message without its "[json.exception.parse_error.101] " tag.
std::string ReaderText(const std::exception& e) {
  std::string_view text = e.what();
  if (text.starts_with("[json.exception.")) {
    size_t close = text.find("] ");
    if (close != std::string_view::npos) text.remove_prefix(close + 2);
  }
  return std::string(text);
}

Result<std::string> OptionalText(const JsonValue& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return std::string();
  if (!it->is_string()) return Fail("\"{}\" must be a string, not {}", key, it->type_name());
  return it->get<std::string>();
}

// The writer's layout for the wire: one compact line, Go-style escapes of
// "<>&", UTF-8 kept.
const JsonStyle& WireStyle() {
  static const JsonStyle style{"", HtmlEscape::kYes, /*ascii_only=*/false, /*compact=*/true};
  return style;
}

Result<std::string> Marshal(const Json& value) { return MarshalPy(value, WireStyle()); }

std::string NumberText(const JsonValue& value) {
  if (value.is_number_integer()) {
    return value.is_number_unsigned() ? fmt::format("{}", value.get<uint64_t>())
                                      : fmt::format("{}", value.get<int64_t>());
  }
  double d = value.get<double>();
  // The range test keeps the conversion defined; 2^63 itself is out of range.
  if (std::isfinite(d) && d == std::trunc(d) && d >= -9223372036854775808.0 &&
      d < 9223372036854775808.0) {
    return fmt::format("{}", static_cast<int64_t>(d));
  }
  return ShortestG(d);
}

}  // namespace

std::string CompactJson(std::string_view json) {
  std::string out;
  out.reserve(json.size());
  for (size_t pos = 0; pos < json.size();) {
    if (json[pos] == '"') {
      size_t end = SkipString(json, pos);
      out.append(json.substr(pos, end - pos));
      pos = end;
    } else {
      if (!IsJsonSpace(json[pos])) out += json[pos];
      ++pos;
    }
  }
  return out;
}

Result<rpcRequest> decodeRequest(std::string_view text) {
  JsonValue message;
  try {
    message = JsonValue::parse(text);
  } catch (const JsonValue::exception& e) {
    return Fail("{}", ReaderText(e));
  }
  if (!message.is_object()) {
    return Fail("a request must be a JSON object, not {}", message.type_name());
  }
  rpcRequest request;
  ASSIGN_OR_RETURN(request.jsonrpc, OptionalText(message, "jsonrpc"));
  ASSIGN_OR_RETURN(request.method, OptionalText(message, "method"));
  const RawIdAndParams raw = RawMembers(text);
  if (raw.id) request.id = *raw.id;
  if (raw.params) request.params = *raw.params;
  if (auto it = message.find("params"); it != message.end()) request.params_value = std::move(*it);
  return request;
}

Result<std::string> encodeResponse(const rpcResponse& response) {
  // The envelope is put together here because the id must be echoed as the
  // very bytes received, which no JSON value reproduces in every case (a
  // number such as 1.50, escapes inside a text). Every value in it is
  // written by the JSON writer.
  std::string line = R"({"jsonrpc":"2.0")";
  if (!response.id.empty()) line += ",\"id\":" + CompactJson(response.id);
  if (response.result) {
    ASSIGN_OR_RETURN(std::string result, Marshal(*response.result));
    line += ",\"result\":" + result;
  }
  if (response.error) {
    Json error = Json::Record();
    error.Add("code", static_cast<long long>(response.error->code));
    error.Add("message", response.error->message);
    ASSIGN_OR_RETURN(std::string text, Marshal(error));
    line += ",\"error\":" + text;
  }
  line += "}\n";
  return line;
}

std::string scalar(const JsonValue& value) {
  switch (value.type()) {
    case JsonValue::value_t::null:
    case JsonValue::value_t::discarded:
      return "";
    case JsonValue::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case JsonValue::value_t::number_integer:
    case JsonValue::value_t::number_unsigned:
    case JsonValue::value_t::number_float:
      return NumberText(value);
    case JsonValue::value_t::string:
      return value.get<std::string>();
    case JsonValue::value_t::array: {
      std::vector<std::string> items;
      for (const JsonValue& item : value) items.push_back(scalar(item));
      return "[" + Join(items, " ") + "]";
    }
    case JsonValue::value_t::object: {
      std::vector<std::string> items;
      for (const auto& [key, item] : value.items()) items.push_back(key + ":" + scalar(item));
      return "map[" + Join(items, " ") + "]";
    }
    case JsonValue::value_t::binary:
      break;
  }
  return "";
}

}  // namespace dovrel
