// A project's description of itself and the global view of the spine, with
// two projects sharing one agent configuration directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel::testkit {
namespace {


// Two projects, shop and vault, live below one temporary directory, and both are run with the same
// CLAUDE_CONFIG_DIR. What one of them registers or publishes is therefore what the other reads
// back. gtest builds a new fixture for each test, so the spine starts out absent every time.
class GlobalE2E : public ::testing::Test {
 protected:
  GlobalE2E() {
    // Only the project homes are made here. The claude directory is left out, so a spine that
    // exists later was created by the program.
    for (const char* p : {"shop", "vault"}) std::filesystem::create_directories(home(p));
  }
  std::string home(const std::string& p) const { return dir_ / (p + "/kestrin"); }
  std::string spine() const { return dir_ / "claude/kestrin/kestrin.db"; }
  RunResult In(const std::string& p, const std::vector<std::string>& args) {
    return RunDovrel(args, {{"KESTRIN_HOME", home(p)}, {"CLAUDE_CONFIG_DIR", dir_ / "claude"}});
  }
  // EXPECT and not ASSERT, because ASSERT returns without a value and cannot stand in a function
  // that returns a string. After a failed run the test goes on with whatever was printed. Runs
  // that are expected to fail go through In.
  std::string Ok(const std::string& p, const std::vector<std::string>& args) {
    RunResult r = In(p, args);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
  std::string Config(const std::string& p) { return Slurp(home(p) + "/kestrin.json"); }

  TempDir dir_;
};

TEST_F(GlobalE2E, DescribeWithNothingGivenOnlyShowsWhatIsMissing) {
  // The store is made before describe runs, so describe is not the first command in a new project.
  ASSERT_EQ(In("shop", {"events"}).status, 0);
  const std::string out = Ok("shop", {"describe"});
  EXPECT_NE(out.find("  about     (not set)\n"), std::string::npos) << out;
  // One unbroken piece of output, so the order and the blank line are checked too. The visibility
  // was not given either, yet it is not among the missing fields.
  EXPECT_NE(out.find("  updated   never\n\n  Other projects search this index before solving a "
                     "problem twice. Missing: about, does, stack.\n  kestrin describe \"<one "
                     "sentence>\" --does"),
            std::string::npos)
      << out;
  EXPECT_EQ(Config("shop"), "");
  EXPECT_FALSE(std::filesystem::exists(spine())) << "nothing registered";
}

TEST_F(GlobalE2E, DescribeSetsFieldsRegistersAndSyncRestamps) {
  const std::string out = Ok("shop", {"describe", "the web shop", "--does", "sells things",
                                      "--stack", "Go, Postgres", "--visibility", "described"});
  EXPECT_NE(out.find("  about     the web shop\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("Missing:"), std::string::npos);
  // The two texts land in different objects: the sentence under context, does under spec. The
  // spine row below joins them again, with about in the description column.
  nlohmann::json config = nlohmann::json::parse(Config("shop"));
  EXPECT_EQ(config["context"]["about"], "the web shop");
  EXPECT_EQ(config["spec"]["does"], "sells things");
  EXPECT_EQ(Sqlite(spine(), "SELECT name, description, does, stack FROM projects;"),
            "shop|the web shop|sells things|Go, Postgres\n");

  // A spec 121 days old asks to be restamped; --sync does it.
  const int64_t old = WallSeconds() - 121 * 86400;
  // The stamp is kept as a decimal text, not a number, so it is written that way here and parsed
  // back with stoll below.
  config["spec"]["updated_at"] = std::to_string(old);
  WriteFile(home("shop") + "/kestrin.json", config.dump());
  EXPECT_NE(Ok("shop", {"describe"}).find("  This spec is 121 days old. If it still fits, "
                                          "`kestrin describe --sync` restamps it."),
            std::string::npos);
  // 119 days is silent and 121 days is not, so the limit lies between them. A day of room on
  // either side keeps the running time of the test from mattering.
  config["spec"]["updated_at"] = std::to_string(WallSeconds() - 119 * 86400);
  WriteFile(home("shop") + "/kestrin.json", config.dump());
  EXPECT_EQ(Ok("shop", {"describe"}).find("days old"), std::string::npos);
  Ok("shop", {"describe", "--sync"});
  // The file held a stamp 119 days old just before, so one from the last minute can only come from
  // --sync.
  EXPECT_GT(std::stoll(nlohmann::json::parse(Config("shop"))["spec"]["updated_at"].get<std::string>()),
            WallSeconds() - 60);
  EXPECT_EQ(nlohmann::json::parse(Config("shop"))["context"]["about"], "the web shop");

  EXPECT_EQ(In("shop", {"describe", "--visibility", "hidden"}).err,
            "--visibility must be one of described, listed\n");
}

TEST_F(GlobalE2E, AListedProjectKeepsItsDescriptionToItself) {
  Ok("shop", {"describe", "the web shop", "--does", "sells", "--stack", "Go"});
  Ok("vault", {"describe", "secret payroll plans", "--stack", "Rust", "--visibility", "listed"});

  // The view is asked for from shop, so what it prints about vault came through the shared index.
  const std::string overview = Ok("shop", {"global"});
  EXPECT_NE(overview.find("      (listed only: this project shares that it exists, not what it "
                          "is about)\n"),
            std::string::npos)
      << overview;
  // The word stands only in vault's description, so finding it anywhere in shop's view would mean
  // that the text was shared.
  EXPECT_EQ(overview.find("payroll"), std::string::npos);
  EXPECT_NE(overview.find(" <- you are here"), std::string::npos);

  // A match on a hidden word would give the description away just as printing it does, so the
  // search must miss.
  nlohmann::json found = nlohmann::json::parse(Ok("shop", {"global", "--find", "payroll", "--json"}));
  EXPECT_FALSE(found["matched"].get<bool>());
  found = nlohmann::json::parse(Ok("shop", {"global", "--find", "vault", "--json"}));
  ASSERT_EQ(found["projects"].size(), 1u);
  EXPECT_TRUE(found["projects"][0]["redacted"].get<bool>());
  // The field is present and empty. A missing key would read as null, which does not equal an
  // empty text.
  EXPECT_EQ(found["projects"][0]["description"], "");

  // The stack of shop is Go, and still this query of two two-letter words finds nothing.
  const std::string short_words = Ok("shop", {"global", "--find", "go db"});
  EXPECT_NE(short_words.find("  nothing in the index matches."), std::string::npos);
}

TEST_F(GlobalE2E, OnlyThisProjectsScopesAreShown) {
  Ok("shop", {"remember", "cart rule", "--scope", "web:checkout", "--body", "x"});
  Ok("vault", {"remember", "payroll rule", "--scope", "hr:payroll", "--body", "y"});
  // vault syncs before the view is read. Without this its scope would have had no occasion to
  // reach the index, and its absence below would prove little.
  Ok("vault", {"describe", "--sync"});
  Ok("shop", {"describe", "--sync"});
  const std::string overview = Ok("shop", {"global"});
  EXPECT_NE(overview.find("      scopes: web:checkout   (yours; never shared)\n"),
            std::string::npos)
      << overview;
  EXPECT_EQ(overview.find("hr:payroll"), std::string::npos);
}

TEST_F(GlobalE2E, LessonSearchWantsEveryWordBeforeAnyWord) {
  for (const auto& [title, body] : std::vector<std::pair<std::string, std::string>>{
           {"Caddy drops websockets", "on reload"}, {"Nginx buffers websockets", "proxy"}}) {
    // remember keeps the lesson in shop. The id from its JSON answer goes to publish, which makes
    // it visible to vault.
    RunResult r = In("shop", {"remember", title, "--body", body, "--json"});
    ASSERT_EQ(r.status, 0) << r.err;
    Ok("shop", {"publish", std::to_string(nlohmann::json::parse(r.out)["id"].get<int64_t>())});
  }
  // Both titles hold "websockets", so a search for either word would return two lessons. One
  // result shows that the stricter match was used.
  nlohmann::json both = nlohmann::json::parse(Ok("vault", {"global", "--recall", "caddy websockets", "--json"}));
  ASSERT_EQ(both["results"].size(), 1u) << "every word first";
  EXPECT_EQ(both["results"][0]["title"], "Caddy drops websockets");
  // No lesson holds both words, so the strict match is empty and the search falls back to either
  // word, which finds one lesson for each.
  nlohmann::json any = nlohmann::json::parse(Ok("vault", {"global", "--recall", "caddy nginx", "--json"}));
  EXPECT_EQ(any["results"].size(), 2u) << "then any word";
  const std::string none = Ok("vault", {"global", "--recall", "kubernetes"});
  EXPECT_NE(none.find("  (nothing published matches; it may still be in that project's own "
                      "kestrin)"),
            std::string::npos);
}

TEST_F(GlobalE2E, WithoutASpineTheViewSaysSo) {
  RunResult r = In("shop", {"global"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "no global kestrin yet (or this project opted out with global: false).\nAxioms fall "
            "back to the built-in set: kestrin axiom list\n");
  // Looking at the view must not create the spine that it reports as absent.
  EXPECT_FALSE(std::filesystem::exists(spine()));
}

}  // namespace
}  // namespace dovrel::testkit
