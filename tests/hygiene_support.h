// A temporary project store for the hygiene commands' end-to-end tests
// (map, stats, doctor, review, snapshot).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {

class HygieneStore : public StoreFixture {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& project = "proj") {
    return RunEnv(args, {{"KESTRIN_PROJECT", project}});
  }
  // Runs a command that must succeed and returns its standard output.
  std::string Ok(const std::vector<std::string>& args, const std::string& project = "proj") {
    RunResult r = Run(args, project);
    EXPECT_EQ(r.status, 0) << args.front() << ": " << r.err;
    return r.out;
  }
  nlohmann::json OkJson(std::vector<std::string> args) {
    args.push_back("--json");
    return nlohmann::json::parse(Ok(args));
  }
  // Stores a memory (the words after "remember") and returns its id.
  int64_t Remember(std::vector<std::string> args, const std::string& project = "proj") {
    args.insert(args.begin(), {"remember", "--allow-duplicate", "--json"});
    RunResult r = Run(args, project);
    EXPECT_EQ(r.status, 0) << r.err;
    return nlohmann::json::parse(r.out).value("id", int64_t{-1});
  }
  void Sql(const std::string& sql) { Sqlite(db(), sql); }
  // Stores a memory of project "proj" straight into the table (no index
  // entry, no hash: for reports that read only the rows), stamped now, then
  // applies `set` ("pinned=1, use_count=4") to it. The store must exist.
  void Insert(const std::string& scope, const std::string& type, const std::string& title,
              const std::string& set = "") {
    std::string sql =
        "INSERT INTO memories(project,scope,mem_type,title,created_at,updated_at) VALUES('proj','" +
        scope + "','" + type + "','" + title + "',strftime('%s','now'),strftime('%s','now'));";
    if (!set.empty()) sql += "UPDATE memories SET " + set + " WHERE id=last_insert_rowid();";
    Sql(sql);
  }
  // The lines of `text`, without their line feeds.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      lines.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    return lines;
  }
  static bool Has(const std::string& text, const std::string& piece) {
    return text.find(piece) != std::string::npos;
  }
};

}  // namespace dovrel::testkit
