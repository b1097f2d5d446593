// The ground most command tests stand on: one project's store in a
// temporary directory, and commands run in this process against it.
//
// The project's folder is named by the fixture ("proj" unless it says
// otherwise), so the project label is that name unless the test's
// kestrin.json says another. A fixture adds what its own tests need; when
// it defines a Run of its own (a process, a project label), that one hides
// these.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support.h"

namespace dovrel::testkit {

// Variables a run adds to or overrides in the sandbox's environment; a value
// of nullopt removes the variable.
using EnvMap = std::map<std::string, std::optional<std::string>>;

class StoreFixture : public ::testing::Test {
 protected:
  explicit StoreFixture(std::string project = "proj") : project_(std::move(project)) {}

  std::string root() const { return dir_ / project_; }
  std::string home() const { return root() + "/kestrin"; }
  std::string db() const { return home() + "/kestrin.db"; }
  std::string config() const { return home() + "/kestrin.json"; }

  // Runs a command against this store with standard input `in`.
  RunResult Run(const std::vector<std::string>& args, const std::string& in = "") {
    return RunEnv(args, {}, in);
  }
  // The same with variables of the test's (a KESTRIN_HOME of its own wins).
  RunResult RunEnv(const std::vector<std::string>& args, EnvMap env, const std::string& in = "") {
    env.emplace("KESTRIN_HOME", home());
    return RunDovrel(args, env, in);
  }

  // Runs a command that must succeed, under --json, and returns its
  // document (a null document, after a failure, when it is not an object).
  nlohmann::ordered_json RunJson(std::vector<std::string> args, const std::string& in = "") {
    args.push_back("--json");
    RunResult r = Run(args, in);
    EXPECT_EQ(r.status, 0) << JoinWords(args) << "\n" << r.err;
    nlohmann::ordered_json doc = nlohmann::ordered_json::parse(r.out, nullptr, false);
    EXPECT_TRUE(doc.is_object()) << JoinWords(args) << "\n" << r.out;
    return doc.is_object() ? doc : nlohmann::ordered_json();
  }

  // remember <args> --json: the new (or updated) memory's id, or -1.
  int64_t Remember(std::vector<std::string> args) {
    args.insert(args.begin(), "remember");
    const nlohmann::ordered_json doc = RunJson(args);
    return doc.contains("id") ? doc["id"].get<int64_t>() : -1;
  }

  void WriteConfig(const std::string& json) {
    std::filesystem::create_directories(home());
    WriteFile(config(), json);
  }
  // Creates the store, so that later runs print nothing about a new one.
  void CreateStore() {
    RunResult r = Run({"events"});
    ASSERT_EQ(r.status, 0) << r.err;
  }

  // What the sqlite3 shell prints for `sql` on this store, without the
  // line feeds at its end.
  std::string Query(const std::string& sql) {
    std::string out = Sqlite(db(), sql);
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  // The columns of one memory, as Query prints them.
  std::string Row(int64_t id, const std::string& columns) {
    return Query("SELECT " + columns + " FROM memories WHERE id=" + std::to_string(id) + ";");
  }

  TempDir dir_;

 private:
  std::string project_;
};

}  // namespace dovrel::testkit
