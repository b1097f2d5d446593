// The JSON-RPC wire format: requests read, responses written, and argument
// values turned into command-line text.
#include <gtest/gtest.h>

#include "mcp/rpc.h"

namespace dovrel {
namespace {

// Both fields are kept as raw JSON text, not as parsed values: 1.50 keeps its zero and a text id
// its quotes, so the answer can repeat the id exactly. An absent id is empty while a null one is
// "null", which keeps a notification apart from a request.
TEST(McpRpc, RequestKeepsIdAndParamsByteForByte) {
  struct Case {
    std::string_view line;
    std::string_view id;
    std::string_view params;
  };
  // In the row with inner spaces, params runs from its opening brace to the matching one. The
  // bracket inside the text "]" must not count as a closing one, and the space around the value is
  // dropped.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":7,"method":"ping"})", "7", ""},
      {R"({"jsonrpc":"2.0","id":"a-b","method":"ping"})", R"("a-b")", ""},
      {R"({"jsonrpc":"2.0","id":null,"method":"ping"})", "null", ""},
      {R"({"jsonrpc":"2.0","id":1.50,"method":"ping"})", "1.50", ""},
      {R"({"jsonrpc":"2.0","id":"\u00e9\"}","method":"ping"})", R"("\u00e9\"}")", ""},
      {R"({"jsonrpc":"2.0","method":"ping"})", "", ""},
      {R"( { "id" : 3 , "params" : { "name" : "x", "n": [1, {"a": "]"}] } , "method":"m" } )", "3",
       R"({ "name" : "x", "n": [1, {"a": "]"}] })"},
      {R"({"id":1,"id":2,"method":"ping"})", "2", ""},  // the later duplicate wins
      {R"({"\u0069d":9,"method":"ping"})", "9", ""},    // keys compare decoded
  };
  for (const Case& c : cases) {
    Result<rpcRequest> request = decodeRequest(c.line);
    ASSERT_TRUE(request) << c.line << ": " << request.error().message();
    EXPECT_EQ(request->id, c.id) << c.line;
    EXPECT_EQ(request->params, c.params) << c.line;
  }
}

// Unknown members are skipped without an error, and it is left to the caller to judge the version.
TEST(McpRpc, RequestFields) {
  Result<rpcRequest> request =
      decodeRequest(R"({"jsonrpc":"1.0","id":1,"method":"tools/call","extra":{}})");
  ASSERT_TRUE(request);
  EXPECT_EQ(request->jsonrpc, "1.0");  // read, not validated
  EXPECT_EQ(request->method, "tools/call");
}

// Broken JSON and well-formed JSON of the wrong shape give different messages. Text after a
// complete object is a syntax error, so a line holds exactly one message.
TEST(McpRpc, MessagesThatAreNotRequests) {
  struct Case {
    std::string_view line;
    std::string_view error_part;
  };
  const Case cases[] = {
      {"hello there", "syntax error"},
      {"[1,2]", "must be a JSON object, not array"},
      {"null", "must be a JSON object, not null"},
      {R"({"method":5})", R"("method" must be a string, not number)"},
      {R"({"jsonrpc":2,"method":"ping"})", R"("jsonrpc" must be a string)"},
      {R"({"method":"ping"} trailing)", "syntax error"},
  };
  for (const Case& c : cases) {
    Result<rpcRequest> request = decodeRequest(c.line);
    ASSERT_FALSE(request) << c.line;
    EXPECT_NE(request.error().message().find(c.error_part), std::string::npos)
        << c.line << ": " << request.error().message();
    // The JSON library begins its exception texts this way; they must be reworded before they
    // reach a client.
    EXPECT_FALSE(request.error().message().starts_with("[json.exception")) << c.line;
  }
}

// The id is JSON text put in as it is, apart from spaces between its parts: [ 1, 2 ] becomes
// [1,2]. An empty id leaves the member out, while "null" writes it.
TEST(McpRpc, ResponseLine) {
  Json result = Json::Object();
  result.Set("text", "a <b> & c — é");
  result.Set("empty", Json::Object());
  struct Case {
    rpcResponse response;
    std::string_view line;
  };
  const Case cases[] = {
      {{"\"x\"", result, std::nullopt},
       R"({"jsonrpc":"2.0","id":"x","result":{"empty":{},"text":"a \u003cb\u003e \u0026 c — é"}})"
       "\n"},
      {{"1.50", std::nullopt, rpcError{-32601, "unknown method: x"}},
       R"({"jsonrpc":"2.0","id":1.50,"error":{"code":-32601,"message":"unknown method: x"}})"
       "\n"},
      {{"", std::nullopt, rpcError{-32700, "parse error"}},
       R"({"jsonrpc":"2.0","error":{"code":-32700,"message":"parse error"}})"
       "\n"},
      {{"null", Json::Object(), std::nullopt},
       R"({"jsonrpc":"2.0","id":null,"result":{}})"
       "\n"},
      {{"[ 1, 2 ]", Json::Object(), std::nullopt},
       R"({"jsonrpc":"2.0","id":[1,2],"result":{}})"
       "\n"},
  };
  for (const Case& c : cases) {
    Result<std::string> line = encodeResponse(c.response);
    ASSERT_TRUE(line) << line.error().message();
    EXPECT_EQ(*line, c.line);
  }
}

// The expected raw text holds a backslash and a letter for each break. The only real line feed is
// the last one, which a reader can use to split messages.
TEST(McpRpc, TextsKeepLineFeedsEscapedSoAResponseIsOneLine) {
  Json result = Json::Object();
  result.Set("text", "one\ntwo\r\n  three");
  Result<std::string> line = encodeResponse({"1", result, std::nullopt});
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, R"({"jsonrpc":"2.0","id":1,"result":{"text":"one\ntwo\r\n  three"}})"
                   "\n");
}

// Whole numbers lose their fraction and exponent, so 3.0 gives 3 and 1e6 gives 1000000, but 1e20
// stays in exponent form. Fractions change to it between 123456.5 and 1234567.5. The limits of
// 64-bit integers stay exact, which a detour through a double would round. Null and an empty text
// both give nothing.
TEST(McpRpc, ScalarText) {
  struct Case {
    std::string_view json;
    std::string_view text;
  };
  const Case cases[] = {
      {"null", ""},
      {"true", "true"},
      {"false", "false"},
      {"3", "3"},
      {"3.0", "3"},
      {"-7", "-7"},
      {"-0.0", "0"},
      {"1e6", "1000000"},
      {"0.5", "0.5"},
      {"2.5", "2.5"},
      {"1.5e-05", "1.5e-05"},
      {"0.0001", "0.0001"},
      {"1234567.5", "1.2345675e+06"},
      {"123456.5", "123456.5"},
      {"1e20", "1e+20"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {R"("deploy key")", "deploy key"},
      {R"("")", ""},
      {R"(["a", 1, true])", "[a 1 true]"},
      {"[]", "[]"},
      {R"({"b": 2, "a": "x"})", "map[a:x b:2]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scalar(JsonValue::parse(c.json)), c.text) << c.json;
  }
}

// Space is removed only outside texts. The escaped quote in the sample must not be taken for the
// end of its text, or the spaces after it would be lost.
TEST(McpRpc, CompactJsonLeavesTextsAlone) {
  EXPECT_EQ(CompactJson("{\n  \"a b\": [\n    1,\n    \" \\\" x \"\n  ]\n}"),
            R"({"a b":[1," \" x "]})");
}

}  // namespace
}  // namespace dovrel
