// The JSON-RPC 2.0 wire format of the MCP server: reading one request,
// writing one response, and the text a JSON argument value takes on a
// command line.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace dovrel {

// A decoded JSON value as a request carries it (arguments of a tool call).
using JsonValue = nlohmann::json;

// JSON-RPC error codes the server answers with.
inline constexpr int64_t kParseError = -32700;
inline constexpr int64_t kMethodNotFound = -32601;
inline constexpr int64_t kInvalidParams = -32602;
inline constexpr int64_t kInternalError = -32603;
// A server error of the range JSON-RPC leaves to implementations: the
// caller's token does not permit the call.
inline constexpr int64_t kAccessDenied = -32001;

// The id of the answer to a message that could not be read: JSON-RPC 2.0
// wants it present and null, since the request's own id is unknown.
inline constexpr std::string_view kUnknownRequestId = "null";

struct rpcRequest {
  std::string jsonrpc;  // read, not validated
  std::string id;       // the raw JSON text of "id", byte for byte; empty when absent
  std::string method;
  std::string params;  // the raw JSON text of "params"; empty when absent
  // "params" as decodeRequest read it, so that it is not parsed twice;
  // absent in a request built by hand, whose raw text then counts.
  std::optional<JsonValue> params_value;
};

struct rpcError {
  int64_t code = 0;
  std::string message;
};

struct rpcResponse {
  std::string id;  // the request's raw id, echoed unchanged; empty leaves it out
  std::optional<Json> result;
  std::optional<rpcError> error;
};

// Decodes one message as a request: a JSON object whose "jsonrpc" and
// "method", when present, are texts. A later duplicate key wins. On failure
// returns the reader's error text (without any prefix of ours).
Result<rpcRequest> decodeRequest(std::string_view text);

// The response as one line of compact JSON ending in a line feed: jsonrpc,
// id, result, error in that order; texts escape "<", ">" and "&" as \u003c,
// \u003e and \u0026. Fails only when the result holds a non-finite number.
Result<std::string> encodeResponse(const rpcResponse& response);

// The text of an argument value for a command line: "" for null, "true" or
// "false", a whole number's decimal digits, any other number in its shortest
// round-trip form (exponent form below 1e-4 or from 1e6 on), a text as it
// is, an array as "[a b]" and an object as "map[k:v]" (keys sorted).
std::string scalar(const JsonValue& value);

// `json` without the white space between its tokens. `json` must be valid.
std::string CompactJson(std::string_view json);

}  // namespace dovrel
