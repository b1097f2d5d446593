// The only file that includes the HTTP library.
#include "mcp/http_server.h"

#include <httplib.h>

#include <atomic>
#include <optional>
#include <thread>

#include "base/text.h"

namespace dovrel {
namespace {

// Each open connection holds a worker while it idles or trickles its
// headers in, so there are workers to spare for a live client while many
// idle ones are held open (and tool calls may wait on the database a while).
constexpr size_t kWorkerThreads = 128;
// The library's own read and write limits, so that an idle or slow
// connection cannot hold a worker for long.
constexpr time_t kReadTimeoutSeconds = 2;
constexpr time_t kWriteTimeoutSeconds = 5;
constexpr time_t kKeepAliveSeconds = 2;

HttpRequest FromLibrary(const httplib::Request& req) {
  HttpRequest request{req.method, {}, req.body};
  // The first of repeated headers counts.
  for (const auto& [name, value] : req.headers) request.headers.emplace(AsciiLower(name), value);
  return request;
}

void ToLibrary(const HttpResponse& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) res.set_header(name, value);
  if (!answer.content_type.empty()) res.set_content(answer.body, answer.content_type);
}

// Reads the body into `request` through the library's content reader, at
// most kMaxBodyBytes whatever its framing (the library's own limit covers
// only a Content-Length). The refusal when it cannot, or nothing.
std::optional<HttpResponse> ReadBody(const httplib::ContentReader& content,
                                     const httplib::Response& res, HttpRequest& request) {
  bool too_large = false;
  const bool read = content([&](const char* data, size_t n) {
    if (n > kMaxBodyBytes - request.body.size()) {
      too_large = true;
      return false;
    }
    request.body.append(data, n);
    return true;
  });
  if (read) return std::nullopt;
  // The library answers a Content-Length over its limit with 413 itself.
  if (too_large || res.status == 413) return Refusal(413, "request body over 16 MiB");
  return Refusal(400, "read error");
}

Result<int> ParsePort(const std::string& text, std::string_view addr) {
  if (text.empty() || text.size() > 5 ||
      text.find_first_not_of("0123456789") != std::string::npos || std::stoi(text) > 65535) {
    return Fail("listen {}: invalid port {}", addr, Quote(text));
  }
  return std::stoi(text);
}

std::string WithPort(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

}  // namespace

struct HttpListener::Impl {
  Impl(const mcpServer& server, httpOpts opts, bool is_loopback, std::unique_ptr<TokenFile> tokens)
      : handler(server, std::move(opts), is_loopback, {}, std::move(tokens)),
        loopback(is_loopback) {}

  httplib::Server http;
  httpHandler handler;
  std::string address;
  int port = 0;
  bool loopback;
  std::atomic<bool> serving{false};
  std::atomic<bool> stopped{false};
};

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpListener::~HttpListener() { Stop(); }

Result<std::unique_ptr<HttpListener>> HttpListener::Bind(const mcpServer& server, httpOpts opts) {
  const std::string addr = opts.addr;
  std::optional<HostPort> split = SplitHostPort(addr);
  if (!split) return Fail("listen {}: missing port in address", addr);
  const bool loopback = isLoopback(addr);
  TRY(RefuseUnsafeListen(opts));
  std::unique_ptr<TokenFile> tokens;
  if (!opts.tokens.empty()) {
    ASSIGN_OR_RETURN(tokens, TokenFile::Open(opts.tokens, {}, [&server](const std::string& line) {
                       server.deps.ctx.Warn(line);
                     }));
    if (tokens->Current()->grants().empty()) {
      return Fail("token file {} holds no tokens: nobody could call this server", opts.tokens);
    }
  }
  ASSIGN_OR_RETURN(int port, ParsePort(split->port, addr));

  auto impl = std::make_unique<Impl>(server, std::move(opts), loopback, std::move(tokens));
  httplib::Server& http = impl->http;
  http.new_task_queue = [] { return new httplib::ThreadPool(kWorkerThreads); };
  http.set_read_timeout(kReadTimeoutSeconds);
  http.set_write_timeout(kWriteTimeoutSeconds);
  http.set_keep_alive_timeout(kKeepAliveSeconds);
  // A Content-Length over the limit is refused (413) by the library itself.
  http.set_payload_max_length(kMaxBodyBytes);
  // The library writes headers and body separately; without this, Nagle's
  // algorithm holds the body back until the client's delayed ACK (40 ms).
  http.set_tcp_nodelay(true);
  httpHandler& handler = impl->handler;
  // The guards that need only the headers answer before a byte of the body
  // is read: a client without the token cannot make the server hold its
  // body. (A body left unread is then not drained.)
  http.set_pre_routing_handler([&handler](const httplib::Request& req, httplib::Response& res) {
    if (req.path != "/mcp") return httplib::Server::HandlerResponse::Unhandled;
    std::optional<HttpResponse> refused = handler.Guard(FromLibrary(req));
    if (!refused) return httplib::Server::HandlerResponse::Unhandled;
    ToLibrary(*refused, res);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto answer = [&handler](const httplib::Request& req, httplib::Response& res) {
    ToLibrary(handler.Serve(FromLibrary(req)), res);
  };
  auto answer_with_body = [&handler](const httplib::Request& req, httplib::Response& res,
                                     const httplib::ContentReader& content) {
    HttpRequest request = FromLibrary(req);
    if (std::optional<HttpResponse> refused = ReadBody(content, res, request)) {
      ToLibrary(*refused, res);
      return;
    }
    ToLibrary(handler.Serve(request), res);
  };
  // Every method reaches the handler, which answers the ones it does not
  // serve itself with 405 after the guards. Methods that may carry a body
  // read it through the capped reader.
  http.Get("/mcp", answer);
  http.Post("/mcp", answer_with_body);
  http.Put("/mcp", answer_with_body);
  http.Patch("/mcp", answer_with_body);
  http.Delete("/mcp", answer_with_body);
  http.Options("/mcp", answer);

  const std::string host = split->host.empty() ? "0.0.0.0" : split->host;
  if (port == 0) {
    port = http.bind_to_any_port(host);
    if (port < 0) return Fail("listen {}: cannot bind", addr);
  } else if (!http.bind_to_port(host, port)) {
    return Fail("listen {}: cannot bind", addr);
  }
  impl->port = port;
  impl->address = split->port == "0" ? WithPort(split->host, port) : addr;
  return std::unique_ptr<HttpListener>(new HttpListener(std::move(impl)));
}

const std::string& HttpListener::address() const { return impl_->address; }
TokenFile* HttpListener::tokens() const { return impl_->handler.tokens(); }
int HttpListener::port() const { return impl_->port; }
bool HttpListener::loopback() const { return impl_->loopback; }

Status HttpListener::Serve() {
  impl_->serving = true;
  bool ended_well = impl_->stopped || impl_->http.listen_after_bind();
  impl_->serving = false;
  if (ended_well || impl_->stopped) return Ok();
  return Fail("listen {}: the listener failed", impl_->address);
}

void HttpListener::Stop() {
  impl_->stopped = true;
  // Serve() may have passed its check of `stopped` without the library
  // running yet; the library ignores a stop before it runs.
  while (impl_->serving && !impl_->http.is_running()) std::this_thread::yield();
  impl_->http.stop();
}

Status serveHTTP(const mcpServer& server, const httpOpts& opts) {
  // A long-lived server builds its catalogue before it listens, so that a
  // fault in it stops the start rather than every tools/list.
  TRY(ensureCatalogue(server));
  ASSIGN_OR_RETURN(std::unique_ptr<HttpListener> listener, HttpListener::Bind(server, opts));
  const std::string& addr = listener->address();
  server.deps.ctx.Warn(fmt::format("MCP on http://{}/mcp {}{} \u00b7 {} tools \u00b7 protocol {}",
                                   addr, addr, listener->loopback() ? " (loopback only)" : "",
                                   server.tools.size(), kProtocolVersion));
  if (TokenFile* tokens = listener->tokens()) {
    server.deps.ctx.Warn(
        fmt::format("tokens from {}: {}", tokens->path(), tokens->Current()->Describe()));
  } else if (!opts.token.empty()) {
    server.deps.ctx.Warn("1 token for every project");
  }
  if (!listener->loopback()) {
    server.deps.ctx.Warn(
        "listening off-loopback: every memory in this kestrin is reachable from the network. A "
        "bearer token is required and set.");
  }
  return listener->Serve();
}

}  // namespace dovrel
