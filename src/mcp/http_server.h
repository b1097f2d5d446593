// The Streamable HTTP transport on a real socket: the HTTP library is kept
// inside http_server.cc, and everything it carries is answered by
// httpHandler.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "mcp/http_handler.h"
#include "mcp/server.h"

namespace dovrel {

// One listening endpoint serving /mcp (every other path is 404).
class HttpListener {
 public:
  // Binds opts.addr ("host:port"; port 0 picks a free one). Refuses, without
  // listening: a token of only white space; a token together with a token
  // file; a token file ReadTokenFile refuses, or one holding no tokens; an
  // address off loopback with neither. `server` must outlive the listener.
  static Result<std::unique_ptr<HttpListener>> Bind(const mcpServer& server, httpOpts opts);

  ~HttpListener();
  HttpListener(const HttpListener&) = delete;
  HttpListener& operator=(const HttpListener&) = delete;

  // The address as bound, with the port picked for port 0.
  const std::string& address() const;
  int port() const;
  bool loopback() const;
  // The token file in force, or nullptr without one.
  TokenFile* tokens() const;

  // Serves until Stop() (success) or until the listener fails (its error).
  Status Serve();
  // Makes Serve() return; safe from any thread, also before Serve().
  void Stop();

 private:
  struct Impl;
  explicit HttpListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The `mcp --http` transport: binds, prints the start lines on standard
// error, and serves until the listener fails.
Status serveHTTP(const mcpServer& server, const httpOpts& opts);

}  // namespace dovrel
