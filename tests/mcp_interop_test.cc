// Interoperability with the official MCP TypeScript SDK client: the script
// in tests/mcp-client drives the built program over stdio and over
// Streamable HTTP. Skipped where Node.js or the installed SDK is missing
// (scripts/test installs it with npm ci when Node.js is present).
#include <gtest/gtest.h>

#include <filesystem>

#include "mcp_support.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::Finished;
using testkit::OnPath;
using testkit::RunToEnd;
using testkit::TempDir;

std::string ClientDir() {
  return (std::filesystem::path(__FILE__).parent_path() / "mcp-client").string();
}

TEST(McpInterop, OfficialSdkClientOverStdioAndHttp) {
  if (!OnPath("node")) GTEST_SKIP() << "Node.js is not installed";
  const std::string dir = ClientDir();
  if (!std::filesystem::exists(dir + "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    GTEST_SKIP() << "the MCP SDK is not installed: run npm ci in " << dir;
  }
  TempDir home;
  Finished run = RunToEnd({"node", dir + "/interop.mjs"},
                          {{"DOVREL_BINARY", DOVREL_BINARY},
                           {"KESTRIN_HOME", home / "proj/kestrin"},
                           {"KESTRIN_PROJECT", std::nullopt}},
                          dir);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("interop: all checks passed"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace dovrel
