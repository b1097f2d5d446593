#include "memory/record.h"

#include <gtest/gtest.h>

#include "base/output.h"

namespace dovrel {
namespace {

TEST(MemoryScopes, AncestorsRunFromNarrowToGlobal) {
  struct Case {
    const char* scope;
    std::vector<std::string> want;
  } cases[] = {
      {"channel:deploy:prod", {"channel:deploy:prod", "channel:deploy", "channel", "global"}},
      {"infra", {"infra", "global"}},
      {"global", {"global"}},
      {"", {"global"}},
      {"global:x", {"global:x", "global"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ScopeAncestors(c.scope), c.want) << c.scope;
}

TEST(MemoryScopes, FilterConditions) {
  struct Case {
    const char* scope;
    const char* sql;
    std::vector<std::string> args;
  } cases[] = {
      {"", "m.scope = 'global'", {}},
      {"global", "m.scope = 'global'", {}},
      {"a:*", "(m.scope GLOB ? OR m.scope = 'global')", {"a:*"}},
      {"a?", "(m.scope GLOB ? OR m.scope = 'global')", {"a?"}},
      {"a:b", "m.scope IN (?,?,?)", {"a:b", "a", "global"}},
  };
  for (const auto& c : cases) {
    SqlFilter f = ScopeFilter(c.scope, "m");
    EXPECT_EQ(f.sql, c.sql) << c.scope;
    EXPECT_EQ(f.args, c.args) << c.scope;
  }
}

TEST(MemoryScopes, GlobMatchesDeclaredPatterns) {
  EXPECT_TRUE(GlobMatch("svc:*", "svc:api"));
  EXPECT_FALSE(GlobMatch("svc:*", "svcx"));
  EXPECT_TRUE(GlobMatch("svc:?pi", "svc:api"));
  EXPECT_TRUE(GlobMatch("env:[ps]*", "env:prod"));
  EXPECT_FALSE(GlobMatch("env:[ps]*", "env:dev"));
  // Malformed patterns match nothing, not even their own text.
  EXPECT_FALSE(GlobMatch("[", "["));
  EXPECT_FALSE(GlobMatch("svc:[a", "svc:[a"));
  EXPECT_FALSE(GlobMatch("svc\\", "svc\\"));
}

TEST(MemorySql, PlaceholdersAndPrefixedColumns) {
  EXPECT_EQ(placeholders(0), "");
  EXPECT_EQ(placeholders(3), "?,?,?");
  EXPECT_EQ(prefixed("id, scope,\n\ttitle", "m"), "m.id, m.scope, m.title");
}

TEST(MemoryWords, ConfidenceAndTrustNormalise) {
  struct Case {
    const char* in;
    const char* confidence;
    bool known;
  } cases[] = {
      {"confirmed", "confirmed", true}, {" HIGH ", "confirmed", true}, {"medium", "reported", true},
      {"Low", "assumed", true},         {"", "reported", false},       {"sure", "reported", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NormConfidence(c.in), c.confidence) << c.in;
    EXPECT_EQ(KnownConfidence(c.in), c.known) << c.in;
  }
  EXPECT_EQ(NormTrust(" Imported"), "imported");
  EXPECT_EQ(NormTrust("external"), "external");
  EXPECT_EQ(NormTrust(""), "stated");
  EXPECT_EQ(NormTrust("gossip"), "stated");
}

TEST(MemoryTypes, KnownTypesAndCodeTracking) {
  EXPECT_EQ(KnownTypesList(),
            "access, brand, commitment, constraint, decision, gotcha, incident, infra, knowledge, "
            "note, policy, preference, process, relationship, report, sop, standard, state");
  EXPECT_TRUE(IsKnownType("sop"));
  EXPECT_FALSE(IsKnownType("Gotcha"));
  EXPECT_TRUE(IsCodeTracking("incident"));
  EXPECT_FALSE(IsCodeTracking("decision"));
}

TEST(MemoryJsonForm, EscapesMarkupAndEndsWithBmOnlyInARecall) {
  Memory m;
  m.id = 7;
  m.title = "a <b> & c";
  m.hash = "h";
  std::ostringstream out;
  ASSERT_TRUE(Out(out, true, "", MemoryJson(m), 100));
  const std::string doc = out.str();
  EXPECT_NE(doc.find("\"title\": \"a \\u003cb\\u003e \\u0026 c\""), std::string::npos);
  EXPECT_NE(doc.find("\"last_used\": null"), std::string::npos);
  EXPECT_EQ(doc.find("\"bm\""), std::string::npos);
  EXPECT_EQ(doc.find("\"score\""), std::string::npos);
  EXPECT_NE(doc.find("\"updated_at\": 0,\n  \"now\": \""), std::string::npos) << doc;
  EXPECT_TRUE(doc.ends_with(",\n  \"now_epoch\": 100\n}\n")) << doc;

  m.in_recall = true;
  m.bm = -1.5;
  m.score = 0.25;
  m.matched = true;
  m.tier = "N";
  std::ostringstream recalled;
  ASSERT_TRUE(Out(recalled, true, "", MemoryJson(m), 100));
  EXPECT_NE(recalled.str().find("\"tier\": \"N\",\n  \"bm\": -1.5,\n  \"now\""), std::string::npos)
      << recalled.str();
}

}  // namespace
}  // namespace dovrel
