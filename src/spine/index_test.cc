/*
 * Runs the project index, the release notices and the schema check against real store files in a
 * temporary directory. The fixture gives each named project its own directory and store but one
 * common spine file, so what one project registers another can read back. Results are checked
 * through the library's own functions or through SQL run directly on the spine file, which also
 * lets a test age a row or raise the schema version between two openings.
 */
#include "spine/index.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "base/paths.h"
#include "base/text.h"
#include "spine/axioms.h"
#include "spine/release.h"
#include "store/meta.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

// Projects at <dir>/<name> with their stores in <dir>/<name>/kestrin, all
// sharing the spine <dir>/spine/kestrin.db.
class SpineIndex : public ::testing::Test {
 protected:
  // The project directory is created because registration prunes rows whose root is not a
  // directory. The spine's directory is not created here, which lets the switched-off test tell
  // whether the library made it.
  Env EnvOf(const std::string& name) {
    std::filesystem::create_directories(dir_ / name);
    Env env;
    env.here = dir_ / (name + "/kestrin");
    env.db_path = env.here + "/kestrin.db";
    env.global_db = dir_ / "spine/kestrin.db";
    env.project = name;
    return env;
  }
  Store OpenStore(const Env& env) {
    Result<Store> store = Open(env);
    EXPECT_TRUE(store) << (store ? "" : store.error().message());
    return std::move(*store);
  }
  std::string SpineText(const std::string& sql) {
    return testkit::Sqlite(dir_ / "spine/kestrin.db", sql);
  }

  TempDir dir_;
};

TEST_F(SpineIndex, RegistrationWritesOneRowPerRootWithTheDescription) {
  Env env = EnvOf("api");
  env.config.context = {{"about", "the public API"}, {"stack", "C++"}, {"status", "live"}};
  // The padded, capitalised visibility must be stored as "listed", and updated_at must arrive in
  // the column spec_updated_at.
  env.config.spec = {{"does", "serves"},
                     {"provides", "REST"},
                     {"keywords", "http"},
                     {"updated_at", "1700000000"},
                     {"visibility", " Listed "}};
  Store store = OpenStore(env);
  // The expected memory count is 2: a and b belong to api, c belongs to another project, and the
  // row inserted next is superseded.
  ASSERT_TRUE(
      store.db.Run("INSERT INTO memories(title, project, created_at, updated_at) VALUES "
                   "('a','api',1,1),('b','api',1,1),('c','other',1,1)"));
  ASSERT_TRUE(store.db.Run(
      "INSERT INTO memories(title, project, superseded_by, created_at, updated_at) VALUES "
      "('old','api',1,1,1)"));
  // Two registrations from the same root must leave one row, so the expected text below is a
  // single line.
  RegisterProject(store);
  RegisterProject(store);
  // The empty field between "listed" and 2 is scopes, which this project does not set.
  EXPECT_EQ(
      SpineText("SELECT root, name, description, does, provides, keywords, stack, status, "
                "visibility, scopes, memories, spec_updated_at FROM projects;"),
      dir_.path() + "/api|api|the public API|serves|REST|http|C++|live|listed||2|1700000000\n");
}

TEST_F(SpineIndex, VisibilityIsListedOnlyWhenItSaysSo) {
  const std::pair<const char*, const char*> cases[] = {
      {"listed", "listed"},    {" LISTED\t", "listed"}, {"described", "described"},
      {"secret", "described"}, {"", "described"},
  };
  for (const auto& [given, expected] : cases) {
    Env env;
    // The empty case leaves the key out, so it tests a missing field rather than an empty value.
    if (*given) env.config.spec["visibility"] = given;
    EXPECT_EQ(visibility(env), expected) << Quote(given);
  }
}

TEST_F(SpineIndex, RootsThatNoLongerExistArePrunedAtTheNextRegistration) {
  Env gone = EnvOf("gone");
  {
    // The block ends this store's life before its directory is removed below.
    Store store = OpenStore(gone);
    RegisterProject(store);
  }
  std::filesystem::remove_all(dir_ / "gone");
  Env kept = EnvOf("kept");
  Store store = OpenStore(kept);
  // The removed project never registers again; it is the registration of another project that must
  // drop its row.
  RegisterProject(store);
  EXPECT_EQ(SpineText("SELECT name FROM projects;"), "kept\n");
}

TEST_F(SpineIndex, OtherProjectsHideListedDescriptionsAndNeverListThisOne) {
  Env web = EnvOf("web");
  web.config.context = {{"about", "the shop"}, {"stack", "Go"}};
  Env vault = EnvOf("vault");
  vault.config.context = {{"about", "the secret plan"}, {"stack", "Rust"}};
  vault.config.spec = {{"visibility", "listed"}};
  Env me = EnvOf("me");
  // The three stores are opened and registered one after another, so their last_seen times may
  // fall within the same second.
  for (Env* env : {&web, &vault, &me}) {
    Store store = OpenStore(*env);
    RegisterProject(store);
  }
  // Moving web back by 7200 seconds settles the order, vault before web, and gives the "2h ago"
  // expected at the end.
  SpineText("UPDATE projects SET last_seen = last_seen - 7200 WHERE name='web';");

  Store store = OpenStore(me);
  std::vector<Sibling> others = OtherProjects(store);
  // Three projects registered, but the caller's own row is left out.
  ASSERT_EQ(others.size(), 2u);
  EXPECT_EQ(others[0].name, "vault");
  EXPECT_TRUE(others[0].listed_only);
  // The vault project did supply both texts; its listed visibility must blank them for everyone
  // else.
  EXPECT_EQ(others[0].about, "");
  EXPECT_EQ(others[0].stack, "");
  EXPECT_EQ(others[1].name, "web");
  EXPECT_FALSE(others[1].listed_only);
  EXPECT_EQ(others[1].about, "the shop");
  EXPECT_EQ(others[1].synced, "2h ago");
}

TEST_F(SpineIndex, SwitchedOffRegistersNothingAndCreatesNoFile) {
  Env env = EnvOf("quiet");
  env.config.global = false;
  Store store = OpenStore(env);
  RegisterProject(store);
  EXPECT_TRUE(OtherProjects(store).empty());
  // Checked after both a registration and a lookup, so neither may create even the directory of
  // the spine.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "spine"));
}

TEST_F(SpineIndex, SharedModeUsesTheStoresOwnConnectionForBothSides) {
  Env env = EnvOf("one");
  // Shared mode is set up by hand: the spine path is the store's own file, and the flag says so.
  env.global_db = env.db_path;
  env.shared = true;
  Store store = OpenStore(env);
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  ASSERT_TRUE(spine) << spine.error().message();
  // Comparing addresses rather than contents shows that no second connection was opened.
  EXPECT_EQ(*spine, &store.db);

  // A write to the project side, then the spine side, then the project
  // side again, in one command: a second connection holding the file's
  // write lock would make these wait out the busy timeout, or fail.
  ASSERT_TRUE(setMetaInt(store, "last_brief_at", 42));
  std::ostringstream out;
  ASSERT_TRUE(AxiomCommand(store, out, AxiomArgs{"add", "one file", "", 0, false}));
  RegisterProject(store);
  ASSERT_TRUE(setMetaInt(store, "last_brief_at", 43));
  EXPECT_EQ(metaInt(store, "last_brief_at"), 43);
  Result<int64_t> rows = count(store.db, "SELECT COUNT(*) FROM projects");
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, 1);
  // One of the 14 is the axiom added above; the other 13 were not put there by this test.
  EXPECT_EQ(axiomRows(store.db).size(), 14u);
}

TEST(Versions, DigitsAndTheirReadableForm) {
  EXPECT_EQ(VersionInt("26073102"), 26073102);
  EXPECT_EQ(VersionInt("26-07-31-02"), 26073102);
  // Seven and nine digits both give 0, not a padded or shortened number.
  EXPECT_EQ(VersionInt("2607310"), 0);
  EXPECT_EQ(VersionInt("260731020"), 0);
  // The release part is printed as a number, so 02 reads as 2 while 12 stays 12.
  EXPECT_EQ(VersionHuman("26073102"), "26073102  (2026-07-31, release 2)");
  EXPECT_EQ(VersionHuman("26-07-31-12"), "26073112  (2026-07-31, release 12)");
  EXPECT_EQ(VersionHuman("dev build"), "dev build");
  EXPECT_EQ(VersionHuman(""), "unknown");
}

TEST_F(SpineIndex, TheUpdateNoticeAppearsOnlyForANewerRelease) {
  Env env = EnvOf("app");
  Store store = OpenStore(env);
  EXPECT_TRUE(UpdateNotice(store, "26073102").empty()) << "no spine yet";
  std::ostringstream out;
  // The released version and the own version are the same here, so the mismatch warning does not
  // come into play.
  ASSERT_TRUE(Release(store, out, ReleaseArgs{"26080101", "faster recall", false}, "26080101"));
  // A copy at the released version or beyond it gets no notice; only 26073102, which is below
  // 26080101, does.
  EXPECT_TRUE(UpdateNotice(store, "26080101").empty());
  EXPECT_TRUE(UpdateNotice(store, "26090101").empty());
  EXPECT_EQ(UpdateNotice(store, "26073102"),
            (std::vector<std::string>{
                "",
                "## KESTRIN UPDATE AVAILABLE — this project is on 26073102  (2026-07-31, release "
                "2), current is 26080101  (2026-08-01, release 1)",
                "  faster recall", "  Ask Morwith whether to upgrade; never upgrade on your own.",
                "  If yes: back up first, then upgrade, then verify on this project's own data."}));
}

TEST_F(SpineIndex, ANewerSpineIsReportedButNotRead) {
  Env env = EnvOf("app");
  Store store = OpenStore(env);
  std::ostringstream out;
  // Adding an axiom creates the spine, which gives the update below a schema_version row to
  // change.
  ASSERT_TRUE(AxiomCommand(store, out, AxiomArgs{"add", "x", "", 0, false}));
  // The store is closed before the file is changed from outside, and a new one is opened
  // afterwards to meet the raised version.
  store.Close();
  SpineText("UPDATE gmeta SET v='5' WHERE k='schema_version';");

  Store again = OpenStore(env);
  EXPECT_EQ(SpineSchemaVersion(again.env), 5);
  EXPECT_EQ(Axioms(again)[0].id, 0) << "the built-in list stands in";
  EXPECT_EQ(SpineTooNewNotice(again.env).size(), 4u);
  EXPECT_EQ(SpineTooNewNotice(again.env)[2],
            "  The spine is on schema v5; this copy understands v4, so axioms, standards and "
            "notes are not being read.");
  // The older copy must leave the number alone: writing its own 4 here would hide the newer schema
  // from later checks.
  EXPECT_EQ(SpineText("SELECT v FROM gmeta WHERE k='schema_version';"), "5\n");

  Env off = env;
  off.config.global = false;
  EXPECT_EQ(SpineSchemaVersion(off), 5) << "read even when switched off";
}

}  // namespace
}  // namespace dovrel
