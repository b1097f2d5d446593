#include "mcp/stdio.h"

#include <optional>
#include <string>

#include "base/text.h"
#include "store/env.h"

namespace dovrel {
namespace {

constexpr size_t kInitialLineBytes = 64 * 1024;

// Reads one line into `line` (without its line feed or a carriage return
// before it). Returns false at the end of input with nothing read, or the
// error of a line longer than kMaxLineBytes.
Result<bool> ReadLine(std::streambuf& in, std::string& line) {
  line.clear();
  for (;;) {
    const int c = in.sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return true;
    }
    if (line.size() >= kMaxLineBytes) {
      return Fail("reading standard input: a request line is longer than {} bytes", kMaxLineBytes);
    }
    line.push_back(static_cast<char>(c));
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return !line.empty();
}

Status WriteLine(std::ostream& out, const std::string& line) {
  out << line;
  out.flush();
  if (!out) return Fail("write: standard output failed");
  return Ok();
}

// The line for a message that is not a request; -32700 with the reader's
// text and a null id.
std::optional<std::string> ParseErrorLine(const Error& error) {
  rpcResponse response{std::string(kUnknownRequestId), std::nullopt, rpcError{kParseError, "parse error: " + error.message()}};
  Result<std::string> line = encodeResponse(response);
  return line ? std::optional(*line) : std::nullopt;
}

}  // namespace

Status serveStdio(const mcpServer& server, std::istream& in, std::ostream& out) {
  std::streambuf* buffer = in.rdbuf();
  if (buffer == nullptr) return Ok();
  std::string line;
  line.reserve(kInitialLineBytes);
  for (;;) {
    ASSIGN_OR_RETURN(bool more, ReadLine(*buffer, line));
    if (!more) return Ok();
    std::string_view text = TrimSpace(line);
    if (text.empty()) continue;
    Result<rpcRequest> request = decodeRequest(text);
    if (!request) {
      // The loop goes on whether or not this answer could be written.
      if (auto answer = ParseErrorLine(request.error())) (void)WriteLine(out, *answer);
      out.clear();
      continue;
    }
    std::string label = server.deps.ctx.Var("KESTRIN_PROJECT").value_or("");
    std::optional<rpcResponse> response = handle(server, *request, label, PathRule::kCommandLine);
    if (!response) continue;
    ASSIGN_OR_RETURN(std::string answer, encodeResponse(*response));
    TRY(WriteLine(out, answer));
  }
}

}  // namespace dovrel
