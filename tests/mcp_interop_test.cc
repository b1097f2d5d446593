// Interoperability with the official MCP TypeScript SDK client: the script
// in tests/mcp-client drives the built program over stdio and over
// Streamable HTTP. Skipped where Node.js or the installed SDK is missing
// (scripts/test installs it with npm ci when Node.js is present).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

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

// Why the official client cannot run here, or "" when it can.
std::string WhyNoClient() {
  if (!OnPath("node")) return "Node.js is not installed";
  if (!std::filesystem::exists(ClientDir() +
                               "/node_modules/@modelcontextprotocol/sdk/package.json")) {
    return "the MCP SDK is not installed: run npm ci in " + ClientDir();
  }
  return "";
}

TEST(McpInterop, OfficialSdkClientOverStdioAndHttp) {
  if (std::string why = WhyNoClient(); !why.empty()) GTEST_SKIP() << why;
  const std::string dir = ClientDir();
  TempDir home;
  Finished run = RunToEnd({"node", dir + "/interop.mjs"},
                          {{"DOVREL_BINARY", DOVREL_BINARY},
                           {"KESTRIN_HOME", home / "proj/kestrin"},
                           {"KESTRIN_PROJECT", std::nullopt}},
                          dir);
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("interop: all checks passed"), std::string::npos) << run.output;
}

// One server with a token file for a team: tokens bound to projects, a
// read-only token, and the file edited while the server runs.
TEST(McpInterop, OfficialSdkClientWithTokensBoundToProjects) {
  if (std::string why = WhyNoClient(); !why.empty()) GTEST_SKIP() << why;
  TempDir home;
  const std::string project = home / "proj";
  std::filesystem::create_directories(project);
  const std::string alpha = "alpha-token-0123456789abcdef0123456789";
  const std::string beta = "beta-token-0123456789abcdef0123456789";
  const std::string reader = "reader-token-0123456789abcdef01234567";
  const std::string file = home / "tokens";
  std::ofstream(file) << "# the team's tokens\n"
                      << alpha << " alpha\n"
                      << beta << " beta\n\n"
                      << reader << " alpha read-only\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  Finished run = RunToEnd({"node", ClientDir() + "/tokens.mjs"},
                          {{"DOVREL_BINARY", DOVREL_BINARY},
                           {"KESTRIN_HOME", project + "/kestrin"},
                           {"KESTRIN_PROJECT", std::nullopt},
                           {"KESTRIN_MCP_TOKEN", std::nullopt},
                           {"PROJECT_DIR", project},
                           {"TOKEN_FILE", file},
                           {"TOKEN_ALPHA", alpha},
                           {"TOKEN_BETA", beta},
                           {"TOKEN_READER", reader}},
                          ClientDir());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_NE(run.output.find("tokens: all checks passed"), std::string::npos) << run.output;
}

}  // namespace
}  // namespace dovrel
