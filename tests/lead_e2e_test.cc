// The lead pipeline as a user meets it: the built binary in a temporary
// kestrin home.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit {
namespace {

class LeadCommand : public StoreFixture {
 protected:
  RunResult Run(const std::vector<std::string>& args, const std::string& project = "proj") {
    return RunEnv(args, {{"KESTRIN_PROJECT", project}});
  }
  std::string Leads(const std::string& columns) {
    return Sqlite(db(), "SELECT " + columns + " FROM leads ORDER BY id;");
  }
  void Add(const std::vector<std::string>& args, const std::string& project = "proj") {
    std::vector<std::string> full = {"lead", "add"};
    full.insert(full.end(), args.begin(), args.end());
    RunResult r = Run(full, project);
    ASSERT_EQ(r.status, 0) << r.err;
  }
};

TEST_F(LeadCommand, AddTakesTheWordsAsTheNameWithDefaults) {
  RunResult r = Run({"lead", "add", "Ada", "Lovelace", "--company", "Engines"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "lead #1 added: Ada Lovelace @ Engines [new]\n");
  EXPECT_EQ(Leads("project, name, company, status, value_est, notes"),
            "proj|Ada Lovelace|Engines|new|0|\n");

  r = Run({"lead", "add", "--name", "Grace", "ignored", "--status", "demo", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out)["id"], 2);
  EXPECT_EQ(Leads("name, status"), "Ada Lovelace|new\nGrace|demo\n");
}

TEST_F(LeadCommand, RefusalsChangeNothing) {
  Add({"first"});
  const std::string kStatusTail =
      ". valid: new, researching, contacted, replied, engaged, demo, trial, negotiating, won, "
      "lost, skip";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const std::vector<Case> cases = {
      {{"lead", "add", "x", "--status", "Won"}, "unknown status 'Won'" + kStatusTail},
      {{"lead", "update", "1", "--status", "closed"}, "unknown status 'closed'" + kStatusTail},
      {{"lead", "update", "1"}, "nothing to update"},
      {{"lead", "update", "#9", "--tier", "a"}, "no lead #9"},
      {{"lead", "show", "9"}, "no lead #9"},
      {{"lead", "show"}, "an id is required"},
      {{"lead", "update", "x1", "--tier", "a"}, "\"x1\" is not a memory id"},
      {{"lead", "drop", "1"}, "lead needs one of: add, list, show, update"},
      {{"lead", "update", "1", "--append-note", "key AKIAIOSFODNN7EXAMPLE"}, ""},
  };
  // ExpectRefusedUnchanged adds the line feed that ends the message.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + (c.args.size() > 2 ? c.args[2] : ""));
    if (c.message.empty()) {
      // A secret in an appended note: refused by the secret screen.
      std::string before = Leads("*");
      RunResult r = Run(c.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(r.err.starts_with("refusing to store")) << r.err;
      EXPECT_EQ(Leads("*"), before);
      continue;
    }
    ExpectRefusedUnchanged(db(), [&] { return Run(c.args); }, c.message);
  }
}

TEST_F(LeadCommand, ListOrdersByValueAndFormatsTheLines) {
  RunResult empty = Run({"lead", "list"});
  ASSERT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "(no leads)\n0 leads, pipeline value $0\n");

  Add({"Small", "--company", "S", "--channel", "email"});
  Add({"Big", "--company", "B", "--segment", "saas", "--value-est", "1234567", "--status",
       "lost", "--next-action", "call", "--next-date", "friday"});
  Add({"Mid", "--company", "M", "--value-est", "500", "--next-action", "mail"});
  Add({"Other", "--value-est", "99"}, "elsewhere");

  RunResult r = Run({"lead", "list"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "#2 [lost] Big @ B (saas) $1,234,567 | next: call (friday)\n"
            "#3 [new] Mid @ M () $500 | next: mail\n"
            "#1 [new] Small @ S (email) -\n"
            "3 leads, pipeline value $1,235,067\n");

  r = Run({"lead", "list", "--status", "new", "--n", "1"});
  EXPECT_EQ(r.out, "#3 [new] Mid @ M () $500 | next: mail\n1 leads, pipeline value $500\n");

  r = Run({"lead", "list", "--json", "--segment", "saas"});
  nlohmann::json list = nlohmann::json::parse(r.out);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "Big");
  EXPECT_EQ(list[0]["value_est"], 1234567);
}

TEST_F(LeadCommand, ShowPrintsEveryFieldAndReachesOtherProjects) {
  Add({"Far", "--company", "Away", "--value-est", "7"}, "elsewhere");
  RunResult r = Run({"lead", "show", "#1"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(r.out);
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 17u) << r.out;
  EXPECT_EQ(lines[0], "id           1");
  EXPECT_EQ(lines[1], "project      elsewhere");
  EXPECT_EQ(lines[2], "name         Far");
  EXPECT_EQ(lines[11], "value_est    7");
  EXPECT_EQ(lines[14], "notes        ");
  EXPECT_TRUE(lines[16].starts_with("updated_at   ")) << lines[16];

  r = Run({"lead", "show", "1", "--json"});
  // The record keeps field order, with the stamp after the last field.
  const std::regex order(
      R"(^\{\n  "id": 1,\n  "project": "elsewhere",[\s\S]*"updated_at": \d+,\n  "now": )");
  EXPECT_TRUE(std::regex_search(r.out, order)) << r.out;

  r = Run({"lead", "update", "1", "--tier", "gold"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "lead #1 updated\n");
  EXPECT_EQ(Leads("project, tier"), "elsewhere|gold\n");
}

TEST_F(LeadCommand, UpdateSetsGivenFieldsAndClearsExplicitEmptyOnes) {
  Add({"A", "--company", "C", "--tier", "gold", "--role", "cto", "--notes", "met at expo"});
  RunResult r = Run({"lead", "update", "1", "--tier", "", "--value-est", "40", "--status",
                     "replied", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  nlohmann::json json = nlohmann::json::parse(r.out);
  EXPECT_EQ(json["id"], 1);
  EXPECT_EQ(json["updated"], true);
  EXPECT_EQ(Leads("name, company, role, tier, value_est, status, notes"),
            "A|C|cto||40|replied|met at expo\n");
}

TEST_F(LeadCommand, AppendNoteStampsEachLine) {
  Add({"A"});
  ASSERT_EQ(Run({"lead", "update", "1", "--append-note", "first call"}).status, 0);
  ASSERT_EQ(Run({"lead", "update", "1", "--append-note", "sent deck"}).status, 0);
  std::string notes = Sqlite(db(), "SELECT notes FROM leads WHERE id=1;");
  const std::regex two(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d\] first call\n\[\d{4}-\d\d-\d\d \d\d:\d\d\] sent deck\n$)");
  EXPECT_TRUE(std::regex_match(notes, two)) << notes;

  // Given together, the appended form (built on the stored notes) wins.
  ASSERT_EQ(Run({"lead", "update", "1", "--notes", "replaced", "--append-note", "third"}).status,
            0);
  notes = Sqlite(db(), "SELECT notes FROM leads WHERE id=1;");
  EXPECT_TRUE(notes.starts_with("[")) << notes;
  EXPECT_NE(notes.find("sent deck\n["), std::string::npos) << notes;
  EXPECT_TRUE(notes.ends_with("] third\n")) << notes;
}

TEST_F(LeadCommand, ConcurrentAppendsKeepEveryNote) {
  Add({"A"});
  constexpr int kWriters = 6;
  std::vector<std::thread> writers;
  std::vector<int> status(kWriters, -1);
  for (int i = 0; i < kWriters; ++i) {
    writers.emplace_back([&, i] {
      status[i] = Run({"lead", "update", "1", "--append-note", "note-" + std::to_string(i)}).status;
    });
  }
  for (std::thread& t : writers) t.join();
  std::string notes = Sqlite(db(), "SELECT notes FROM leads WHERE id=1;");
  for (int i = 0; i < kWriters; ++i) {
    EXPECT_EQ(status[i], 0);
    EXPECT_NE(notes.find("] note-" + std::to_string(i) + "\n"), std::string::npos) << notes;
  }
}

}  // namespace
}  // namespace dovrel::testkit
