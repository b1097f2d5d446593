// The Streamable HTTP endpoint of the MCP server, apart from the HTTP
// library that carries it: the guards in front of every request (Host,
// Origin, bearer token, protocol version), the session table, and the
// answer to each method at /mcp.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "mcp/server.h"
#include "mcp/sessions.h"
#include "mcp/token_file.h"

namespace dovrel {

// The largest request body read.
inline constexpr size_t kMaxBodyBytes = 16 * 1024 * 1024;

struct httpOpts {
  std::string addr;        // the listening address given to --http
  std::string token;       // the bearer token; empty for none
  std::string origin;      // the allowed Origins given to --origin; empty for the default rule
  SessionLimits sessions;  // when sessions close on their own
  std::string tokens{};    // the token file given to --tokens; empty for none
};

// Whom a request that passed the guards speaks for.
struct Access {
  std::shared_ptr<const TokenTable> table;  // keeps `grant` alive
  const TokenGrant* grant = nullptr;        // nullptr: every project, every tool
};

// One request as the endpoint sees it.
struct HttpRequest {
  std::string method;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  // The header's value; "" when absent.
  std::string_view Header(std::string_view lower_name) const;
};

struct HttpResponse {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Host and port of "host:port", "[v6]:port" or ":port"; nullopt when the
// text has no port part.
struct HostPort {
  std::string host;
  std::string port;
};
std::optional<HostPort> SplitHostPort(std::string_view addr);

// Whether `addr` (or its host part) is "localhost" or a literal address in
// 127.0.0.0/8 or ::1. An empty host listens everywhere and is not loopback.
bool isLoopback(std::string_view addr);

// Refuses what must never listen, before anything else happens (the store
// is not even opened): a token of white space only, a token and a token
// file together, and an address off the loopback interface without either.
Status RefuseUnsafeListen(const httpOpts& opts);

// Whether a page from `origin` may call: every origin for "*", the listed
// ones for a comma-separated setting, and for an empty setting
// http://localhost, http://127.0.0.1 and https://localhost, each alone or
// with ":<port>".
bool originAllowed(std::string_view origin, std::string_view setting);

// Whether a Host header names this machine's loopback by a name a page
// cannot rebind: localhost, 127.0.0.1 or [::1], with or without a port.
bool hostAllowed(std::string_view host);

// A plain-text refusal: `status`, the message and a line feed.
HttpResponse Refusal(int status, std::string_view message);

// 32 lower-case hexadecimal digits from 16 bytes of OpenSSL's secure random
// source, or the error when the source fails.
Result<std::string> newSessionID();

// The handler at /mcp. Serve() may run on many threads at once: the session
// table has its own lock.
class httpHandler {
 public:
  // `loopback` says the listener is on a loopback address, which turns on
  // the Host check against DNS rebinding. `clock` times the sessions'
  // idleness (the steady clock when empty). With `tokens`, a request must
  // present one of its tokens (opts.token is then unused), and reaches only
  // what that token's line grants.
  httpHandler(const mcpServer& server, httpOpts opts, bool loopback,
              SessionTable::Clock clock = {}, std::unique_ptr<TokenFile> tokens = nullptr);

  // Answers a request whose body has been read: the guards, then the
  // method (the session check, which needs the JSON-RPC method, included).
  HttpResponse Serve(const HttpRequest& request);

  // The refusal of the guards that need only the headers (Host, Origin,
  // token, protocol version, in that order), or nothing, in which case
  // `access` (when given) says whom the request speaks for. The transport
  // runs them before it reads a byte of the body.
  std::optional<HttpResponse> Guard(const HttpRequest& request, Access* access = nullptr) const;

  // The token file in force; nullptr without --tokens.
  TokenFile* tokens() const { return tokens_.get(); }

 private:
  HttpResponse Post(const HttpRequest& request, const Access& access);
  HttpResponse Delete(const HttpRequest& request);
  // The refusal of a request that does not name a known session, or nothing.
  std::optional<HttpResponse> CheckSession(const HttpRequest& request);
  // Whether the request's Authorization is acceptable, filling `access`.
  bool Authorized(std::string_view authorization, Access& access) const;

  const mcpServer& server_;
  const httpOpts opts_;
  const bool loopback_;
  SessionTable sessions_;
  const std::unique_ptr<TokenFile> tokens_;
};

// The answer carrying a JSON-RPC response: Content-Type application/json,
// `status`, and the response as one JSON line.
HttpResponse writeRPC(int status, const rpcResponse& response);

}  // namespace dovrel
