// The stdio transport: line-delimited JSON-RPC on standard input and output,
// for an agent that starts the server as its child process.
#pragma once

#include <istream>
#include <ostream>

#include "base/error.h"
#include "mcp/server.h"

namespace dovrel {

// The longest request line the transport accepts (the read buffer starts at
// 64 KiB and grows up to this).
inline constexpr size_t kMaxLineBytes = 16 * 1024 * 1024;

// Answers the requests on `in`, one per line, in order, each response
// written (one line) and flushed before the next line is read. Blank lines
// are skipped; a line that is not a request gets a -32700 error and the loop
// goes on; notifications get no line. The transport label of each request
// is KESTRIN_PROJECT, read afresh. Returns at the end of input, or with the
// error of a line over kMaxLineBytes, a failed read or a failed write.
Status serveStdio(const mcpServer& server, std::istream& in, std::ostream& out);

}  // namespace dovrel
