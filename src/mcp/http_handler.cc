#include "mcp/http_handler.h"

#include <arpa/inet.h>
#include <openssl/crypto.h>
#include <openssl/rand.h>

#include <algorithm>
#include <cstring>

#include "base/text.h"

namespace dovrel {
namespace {

constexpr std::string_view kAcceptedVersions[] = {"2025-06-18", "2025-03-26"};

HttpResponse Empty(int status) { return HttpResponse{status, "", "", {}}; }

bool AllDigits(std::string_view text) {
  return std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

// `text` is `base` alone, or `base` followed by ":" and a port number.
bool IsBaseWithOptionalPort(std::string_view text, std::string_view base) {
  if (!text.starts_with(base)) return false;
  text.remove_prefix(base.size());
  if (text.empty()) return true;
  return text.front() == ':' && text.size() > 1 && AllDigits(text.substr(1));
}

bool LoopbackLiteral(const std::string& host) {
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
  // An IPv4 loopback address written in IPv6 form (::ffff:127.0.0.1).
  return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

std::string HexDigits(const unsigned char* bytes, size_t n) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < n; ++i) {
    text += kHex[bytes[i] >> 4];
    text += kHex[bytes[i] & 0xF];
  }
  return text;
}

}  // namespace

HttpResponse Refusal(int status, std::string_view message) {
  return HttpResponse{status, "text/plain; charset=utf-8", std::string(message) + "\n", {}};
}

std::string_view HttpRequest::Header(std::string_view lower_name) const {
  auto it = headers.find(std::string(lower_name));
  return it == headers.end() ? std::string_view() : std::string_view(it->second);
}

std::optional<HostPort> SplitHostPort(std::string_view addr) {
  if (addr.starts_with("[")) {
    size_t close = addr.find(']');
    if (close == std::string_view::npos || close + 1 >= addr.size() || addr[close + 1] != ':') {
      return std::nullopt;
    }
    return HostPort{std::string(addr.substr(1, close - 1)), std::string(addr.substr(close + 2))};
  }
  size_t colon = addr.rfind(':');
  // A bare IPv6 address ("::1") has colons but no port part.
  if (colon == std::string_view::npos || addr.find(':') != colon) return std::nullopt;
  return HostPort{std::string(addr.substr(0, colon)), std::string(addr.substr(colon + 1))};
}

Status RefuseUnsafeListen(const httpOpts& opts) {
  // A blank token would count as set, and no client can send it (HTTP
  // trims header values): refused wherever the server would listen.
  if (!opts.token.empty() && TrimSpace(opts.token).empty()) {
    return Fail("the bearer token is only white space: set a real token with --token");
  }
  if (!opts.token.empty() && !opts.tokens.empty()) {
    return Fail(
        "--token and --tokens cannot be used together (the token may also come from "
        "KESTRIN_MCP_TOKEN): one token for every project, or a file of tokens each bound to "
        "its projects");
  }
  if (!isLoopback(opts.addr) && opts.token.empty() && opts.tokens.empty()) {
    return Fail(
        "refusing to listen on {} without --token.\nThis endpoint serves every memory in the "
        "kestrin. Bind 127.0.0.1 for local use, or set a bearer token if another machine needs to "
        "reach it",
        opts.addr);
  }
  return Ok();
}

bool isLoopback(std::string_view addr) {
  std::optional<HostPort> split = SplitHostPort(addr);
  std::string host = split ? split->host : std::string(addr);
  if (host == "localhost") return true;
  return !host.empty() && LoopbackLiteral(host);
}

bool originAllowed(std::string_view origin, std::string_view setting) {
  if (setting == "*") return true;
  if (!setting.empty()) {
    for (const std::string& entry : Split(setting, ",")) {
      if (TrimSpace(entry) == origin) return true;
    }
    return false;
  }
  for (std::string_view base : {"http://localhost", "http://127.0.0.1", "https://localhost"}) {
    if (IsBaseWithOptionalPort(origin, base)) return true;
  }
  return false;
}

bool hostAllowed(std::string_view host) {
  std::string lower = AsciiLower(host);
  for (std::string_view base : {"localhost", "127.0.0.1", "[::1]"}) {
    if (IsBaseWithOptionalPort(lower, base)) return true;
  }
  return false;
}

Result<std::string> newSessionID() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return Fail("the secure random source failed");
  return HexDigits(bytes, sizeof bytes);
}

HttpResponse writeRPC(int status, const rpcResponse& response) {
  Result<std::string> body = encodeResponse(response);
  if (!body) return Refusal(500, body.error().message());
  return HttpResponse{status, "application/json", std::move(*body), {}};
}

httpHandler::httpHandler(const mcpServer& server, httpOpts opts, bool loopback,
                         SessionTable::Clock clock, std::unique_ptr<TokenFile> tokens)
    : server_(server),
      opts_(std::move(opts)),
      loopback_(loopback),
      sessions_(opts_.sessions, std::move(clock)),
      tokens_(std::move(tokens)) {}

bool httpHandler::Authorized(std::string_view authorization, Access& access) const {
  // HTTP scheme names are matched without regard to case, and one or more
  // blanks end them.
  constexpr std::string_view kScheme = "bearer ";
  if (authorization.size() > kScheme.size() &&
      AsciiLower(authorization.substr(0, kScheme.size())) == kScheme) {
    authorization.remove_prefix(kScheme.size());
    while (authorization.starts_with(' ')) authorization.remove_prefix(1);
  }
  if (tokens_) {
    access.table = tokens_->Current();
    access.grant = access.table->Find(authorization);
    return access.grant != nullptr;
  }
  if (opts_.token.empty()) return true;
  const std::string& token = opts_.token;
  // A different length fails at once; equal lengths are compared over the
  // whole length in constant time, so timing tells nothing of the prefix.
  if (authorization.size() != token.size()) return false;
  return CRYPTO_memcmp(authorization.data(), token.data(), token.size()) == 0;
}

std::optional<HttpResponse> httpHandler::Guard(const HttpRequest& request, Access* access) const {
  // A page that rebinds its own name to 127.0.0.1 still sends its own name
  // as Host, so a loopback listener answers only to loopback names. A
  // request without Host comes from no browser and passes.
  std::string_view host = request.Header("host");
  if (loopback_ && !host.empty() && !hostAllowed(host)) return Refusal(403, "host not allowed");
  std::string_view origin = request.Header("origin");
  if (!origin.empty() && !originAllowed(origin, opts_.origin)) {
    return Refusal(403, "origin not allowed");
  }
  Access granted;
  if (!Authorized(request.Header("authorization"), granted)) return Refusal(401, "unauthorized");
  std::string_view version = request.Header("mcp-protocol-version");
  if (!version.empty() &&
      std::ranges::find(kAcceptedVersions, version) == std::end(kAcceptedVersions)) {
    return Refusal(400, "unsupported MCP-Protocol-Version");
  }
  if (access != nullptr) *access = std::move(granted);
  return std::nullopt;
}

HttpResponse httpHandler::Serve(const HttpRequest& request) {
  Access access;
  if (auto refused = Guard(request, &access)) return *refused;
  if (request.method == "GET") return Refusal(405, "no server-initiated stream");
  if (request.method == "DELETE") return Delete(request);
  if (request.method == "POST") return Post(request, access);
  return Refusal(405, "method not allowed");
}

HttpResponse httpHandler::Delete(const HttpRequest& request) {
  std::string_view id = request.Header("mcp-session-id");
  if (!id.empty()) sessions_.Close(id);
  return Empty(204);
}

std::optional<HttpResponse> httpHandler::CheckSession(const HttpRequest& request) {
  std::string_view id = request.Header("mcp-session-id");
  if (sessions_.NeverOpened()) return std::nullopt;  // no session opened yet: the check is off
  // A missing id is a malformed request; an id the table does not hold is a
  // session that has ended (closed, idle too long, or pushed out by newer
  // ones), and 404 is what tells a client to start anew.
  if (id.empty()) return Refusal(400, "missing or unknown Mcp-Session-Id");
  if (!sessions_.Touch(id)) return Refusal(404, "missing or unknown Mcp-Session-Id");
  return std::nullopt;
}

HttpResponse httpHandler::Post(const HttpRequest& request, const Access& access) {
  Result<rpcRequest> rpc = decodeRequest(request.body);
  if (!rpc) {
    return writeRPC(400, rpcResponse{std::string(kUnknownRequestId), std::nullopt,
                                     rpcError{kParseError, "parse error"}});
  }
  const bool initialize = rpc->method == "initialize";
  if (!initialize) {
    if (auto refused = CheckSession(request)) return *refused;
  }
  std::string label(request.Header("x-kestrin-project"));
  std::optional<rpcResponse> response =
      handle(server_, *rpc, label, PathRule::kInsideProject, access.grant);
  if (!response) return Empty(202);
  HttpResponse answer = writeRPC(200, *response);
  if (initialize) {
    Result<std::string> id = newSessionID();
    if (!id) return Refusal(500, id.error().message());
    sessions_.Open(*id);
    answer.headers.emplace_back("Mcp-Session-Id", *id);
  }
  return answer;
}

}  // namespace dovrel
