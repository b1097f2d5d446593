// withStore given a WarmStores: connections kept across calls, one per call
// at a time, re-opened when the file under the path is another one.
#include "store/warm.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "base/paths.h"
#include "cli/dispatch.h"
#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

// "initialized new database" notices are collected here, not printed.
const CallContext& QuietContext() {
  static std::string discarded;
  static const CallContext ctx = [] {
    CallContext c;
    c.warnings = WarningSink(&discarded);
    return c;
  }();
  return ctx;
}

Env WarmEnv(const std::string& db_path, const std::string& project) {
  Env env;
  env.ctx = &QuietContext();
  env.here = DirName(db_path);
  env.db_path = db_path;
  env.global_db = db_path + ".spine";
  env.project = project;
  return env;
}

// The connection withStore lends for `env`, and the project it carries.
std::pair<const Database*, std::string> Borrowed(WarmStores& warm, const Env& env) {
  const Database* db = nullptr;
  std::string project;
  Status ran = withStore(env, &warm, [&](Store& store) {
    db = &store.db;
    project = store.env.project;
    return store.db.Run("CREATE TABLE IF NOT EXISTS marks(x)");
  });
  EXPECT_TRUE(ran) << ran.error().message();
  return {db, project};
}

TEST(WarmStores, OneConnectionPerFileKeptAcrossCalls) {
  TempDir dir;
  WarmStores warm;
  const std::string a = dir / "a/kestrin.db";
  const std::string b = dir / "b/kestrin.db";
  auto [first, p1] = Borrowed(warm, WarmEnv(a, "alpha"));
  auto [again, p2] = Borrowed(warm, WarmEnv(a, "beta"));
  auto [other, p3] = Borrowed(warm, WarmEnv(b, "alpha"));
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
  // The environment is the call's own, not the one the file was opened with.
  EXPECT_EQ(p1, "alpha");
  EXPECT_EQ(p2, "beta");
}

TEST(WarmStores, AFileReplacedUnderThePathIsOpenedAfresh) {
  TempDir dir;
  WarmStores warm;
  const Env env = WarmEnv(dir / "kestrin.db", "alpha");
  ASSERT_TRUE(
      withStore(env, &warm, [](Store& store) { return store.db.Run("CREATE TABLE t(x)"); }));
  // Another process moves the database away; a new one takes its place.
  ASSERT_EQ(std::rename(env.db_path.c_str(), (dir / "moved.db").c_str()), 0);
  int64_t tables = -1;
  ASSERT_TRUE(withStore(env, &warm, [&](Store& store) -> Status {
    ASSIGN_OR_RETURN(std::optional<int64_t> n,
                     store.db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name='t'"));
    tables = n.value_or(-1);
    return Ok();
  }));
  EXPECT_EQ(tables, 0);
}

}  // namespace
}  // namespace dovrel

namespace dovrel {
namespace {

TEST(WarmStores, ACallOnAFileInUseGetsAConnectionOfItsOwn) {
  TempDir dir;
  WarmStores warm;
  const Env env = WarmEnv(dir / "kestrin.db", "alpha");
  const Database* outer = nullptr;
  const Database* inner = nullptr;
  ASSERT_TRUE(withStore(env, &warm, [&](Store& a) -> Status {
    outer = &a.db;
    // A second call on the same file while the first still holds its
    // connection (another HTTP worker): never the same connection.
    return withStore(env, &warm, [&](Store& b) {
      inner = &b.db;
      return Ok();
    });
  }));
  EXPECT_NE(outer, inner);
  // Both were kept: the next two calls reuse them.
  auto [again, project] = Borrowed(warm, env);
  EXPECT_TRUE(again == outer || again == inner);
}

TEST(WithStore, WithoutAPoolEveryCallOpensItsOwnConnection) {
  TempDir dir;
  const Env env = WarmEnv(dir / "kestrin.db", "alpha");
  ASSERT_TRUE(
      withStore(env, nullptr, [](Store& store) { return store.db.Run("CREATE TABLE t(x)"); }));
  // Closed on return: the file can be replaced and the next call sees the new one.
  ASSERT_EQ(std::rename(env.db_path.c_str(), (dir / "moved.db").c_str()), 0);
  int64_t tables = -1;
  ASSERT_TRUE(withStore(env, nullptr, [&](Store& store) -> Status {
    ASSIGN_OR_RETURN(std::optional<int64_t> n,
                     store.db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name='t'"));
    tables = n.value_or(-1);
    return Ok();
  }));
  EXPECT_EQ(tables, 0);
}

}  // namespace
}  // namespace dovrel
