// A temporary project store, with its own spine, for the end-to-end tests
// of the commands that move data in bulk: export, import, backup, prune,
// relabel and absorb.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel::testkit {

class ExchangeStore : public ::testing::Test {
 protected:
  std::string root(const std::string& project = "proj") const { return dir_ / project; }
  std::string home(const std::string& project = "proj") const { return root(project) + "/kestrin"; }
  std::string db(const std::string& project = "proj") const { return home(project) + "/kestrin.db"; }
  std::string spine() const { return dir_ / "spine.db"; }

  // Runs dovrel as project `project` (its home under the temporary
  // directory, its label the same), with this test's own spine.
  RunResult Run(const std::vector<std::string>& args, const std::string& project = "proj") {
    return RunDovrel(args, {{"KESTRIN_HOME", home(project)},
                            {"KESTRIN_PROJECT", project},
                            {"KESTRIN_GLOBAL_DB", spine()}});
  }
  std::string Ok(const std::vector<std::string>& args, const std::string& project = "proj") {
    RunResult r = Run(args, project);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    return r.out;
  }
  nlohmann::json OkJson(std::vector<std::string> args, const std::string& project = "proj") {
    args.push_back("--json");
    return nlohmann::json::parse(Ok(args, project));
  }
  // Stores a memory (the words after "remember") and returns its id.
  int64_t Remember(std::vector<std::string> args, const std::string& project = "proj") {
    args.insert(args.begin(), {"remember", "--allow-duplicate", "--json"});
    RunResult r = Run(args, project);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out).value("id", int64_t{-1});
  }
  // The sqlite3 shell's answer without its final line feeds.
  std::string Query(const std::string& sql, const std::string& project = "proj") {
    std::string out = Sqlite(db(project), sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  void WriteConfig(const std::string& json, const std::string& project = "proj") {
    std::filesystem::create_directories(home(project));
    WriteFile(home(project) + "/kestrin.json", json);
  }
  // Writes `doc` to a file in the project and returns its path.
  std::string Document(const std::string& doc, const std::string& name = "dump.json") {
    std::filesystem::create_directories(root());
    const std::string path = root() + "/" + name;
    WriteFile(path, doc);
    return path;
  }
  // Makes the project a git work tree whose .gitignore holds `ignored`, so
  // the git guard has an answer.
  void GitProject(const std::string& ignored) {
    std::filesystem::create_directories(root());
    ASSERT_EQ(RunProgram({"git", "init", "-q", root()}).status, 0);
    WriteFile(root() + "/.gitignore", ignored);
  }
  static bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
  }

  TempDir dir_;
};

}  // namespace dovrel::testkit
