// withStore under a WarmStores: one connection per database file, kept
// across calls, re-opened when the file under the path is another one.
#include "store/warm.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/paths.h"
#include "base/warn.h"
#include "cli/dispatch.h"
#include "support.h"

namespace dovrel {
namespace {

using testing::TempDir;

Env TestEnv(const std::string& db_path, const std::string& project) {
  Env env;
  env.here = DirName(db_path);
  env.db_path = db_path;
  env.global_db = db_path + ".spine";
  env.project = project;
  return env;
}

// The connection withStore lends for `env`, and the project it carries.
std::pair<const Database*, std::string> Borrowed(const Env& env) {
  const Database* db = nullptr;
  std::string project;
  Status ran = withStore(env, [&](Store& store) {
    db = &store.db;
    project = store.env.project;
    return store.db.Run("CREATE TABLE IF NOT EXISTS marks(x)");
  });
  EXPECT_TRUE(ran) << ran.error().message();
  return {db, project};
}

TEST(WarmStores, OneConnectionPerFileKeptAcrossCalls) {
  TempDir dir;
  WarningCapture quiet;  // "initialized new database" notices
  WarmStores warm;
  const std::string a = dir / "a/kestrin.db";
  const std::string b = dir / "b/kestrin.db";
  auto [first, p1] = Borrowed(TestEnv(a, "alpha"));
  auto [again, p2] = Borrowed(TestEnv(a, "beta"));
  auto [other, p3] = Borrowed(TestEnv(b, "alpha"));
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // The environment is the call's own, not the one the file was opened with.
  EXPECT_EQ(p1, "alpha");
  EXPECT_EQ(p2, "beta");
}

TEST(WarmStores, AFileReplacedUnderThePathIsOpenedAfresh) {
  TempDir dir;
  WarningCapture quiet;
  WarmStores warm;
  const Env env = TestEnv(dir / "kestrin.db", "alpha");
  ASSERT_TRUE(withStore(env, [](Store& store) { return store.db.Run("CREATE TABLE t(x)"); }));
  // Another process moves the database away; a new one takes its place.
  ASSERT_EQ(std::rename(env.db_path.c_str(), (dir / "moved.db").c_str()), 0);
  int64_t tables = -1;
  ASSERT_TRUE(withStore(env, [&](Store& store) -> Status {
    ASSIGN_OR_RETURN(std::optional<int64_t> n,
                     store.db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name='t'"));
    tables = n.value_or(-1);
    return Ok();
  }));
  EXPECT_EQ(tables, 0);
}

}  // namespace
}  // namespace dovrel
