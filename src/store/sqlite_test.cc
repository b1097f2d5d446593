#include "store/sqlite.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support.h"

namespace dovrel {
namespace {

using testkit::TempDir;

// A database of `rows` numbered rows in table t(n).
Database NumberedDatabase(const std::string& path, int rows) {
  auto db = Database::Open(path, 1000);
  EXPECT_TRUE(db) << db.error().message();
  EXPECT_TRUE(db->Run("PRAGMA journal_mode=WAL"));
  EXPECT_TRUE(db->Run("CREATE TABLE t(n INTEGER)"));
  for (int i = 1; i <= rows; ++i) EXPECT_TRUE(db->Run("INSERT INTO t(n) VALUES(?)", i));
  return std::move(*db);
}

int64_t IntOf(Result<std::optional<int64_t>> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().message());
  return r && *r ? **r : -1;
}

// The connection keeps the statements it runs prepared; these are the ways
// reuse could hand a caller a statement someone else is still reading.
TEST(StatementCache, ReusedStatementsTakeFreshBindings) {
  TempDir dir;
  Database db = NumberedDatabase(dir / "t.db", 5);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(IntOf(db.QueryInt("SELECT n * 10 FROM t WHERE n=?", i)), i * 10);
  }
  // A parameter left unbound reads NULL, not the previous call's value.
  EXPECT_EQ(IntOf(db.QueryInt("SELECT COUNT(*) FROM t WHERE n=?2 OR ?1 IS NULL", nullptr)), 5);
}

TEST(StatementCache, TheSameTextRunInsideItsOwnLoopLeavesTheLoopAlone) {
  TempDir dir;
  Database db = NumberedDatabase(dir / "t.db", 4);
  const std::string sql = "SELECT n FROM t WHERE n >= ? ORDER BY n";
  auto outer = db.Prepare(sql);
  ASSERT_TRUE(outer);
  ASSERT_TRUE(outer->BindAll(1));
  std::vector<int64_t> seen, inner;
  for (;;) {
    auto row = outer->Step();
    ASSERT_TRUE(row) << row.error().message();
    if (!*row) break;
    seen.push_back(outer->Int(0));
    // The same text, while the loop's statement is out: prepared afresh.
    inner.push_back(IntOf(db.QueryInt(sql, 3)));
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{1, 2, 3, 4}));
  EXPECT_EQ(inner, (std::vector<int64_t>{3, 3, 3, 3}));
}

TEST(StatementCache, AFinishedQueryHoldsNoSnapshot) {
  TempDir dir;
  Database reader = NumberedDatabase(dir / "t.db", 3);
  // Stops at the first of three rows: were the statement kept as it was
  // left, its read transaction would hide the writer's row below.
  EXPECT_EQ(IntOf(reader.QueryInt("SELECT n FROM t ORDER BY n")), 1);
  auto writer = Database::Open(dir / "t.db", 1000);
  ASSERT_TRUE(writer);
  ASSERT_TRUE(writer->Run("INSERT INTO t(n) VALUES(4)"));
  EXPECT_EQ(IntOf(reader.QueryInt("SELECT COUNT(*) FROM t")), 4);
}

TEST(StatementCache, AStatementOutLivesACacheStartedOverAndItsConnection) {
  TempDir dir;
  auto db = std::make_unique<Database>(NumberedDatabase(dir / "t.db", 3));
  auto held = db->Prepare("SELECT n FROM t ORDER BY n");
  ASSERT_TRUE(held);
  ASSERT_TRUE(*held->Step());
  // Far more distinct texts than the cache keeps: it starts over while
  // `held` is out, and `held` must still read its rows.
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(IntOf(db->QueryInt("SELECT " + std::to_string(i) + " + COUNT(*) FROM t")), i + 3);
  }
  EXPECT_EQ(held->Int(0), 1);
  ASSERT_TRUE(*held->Step());
  EXPECT_EQ(held->Int(0), 2);
  // Closing the connection first is allowed; the statement is finalized
  // when it goes (the sanitizer build watches this).
  db.reset();
}

// The rows a connection changes, as a cache beside it must learn of them.
std::vector<int64_t> Taken(RowWatch& watch) {
  std::optional<std::vector<int64_t>> taken = watch.Take();
  EXPECT_TRUE(taken) << "the watch lost track";
  return taken.value_or(std::vector<int64_t>{-1});
}

TEST(RowWatch, NotesEachRowThisConnectionChangesOnce) {
  TempDir dir;
  Database db = NumberedDatabase(dir / "t.db", 5);
  ASSERT_TRUE(db.Run("CREATE TABLE other(x)"));
  auto watch = db.WatchRows("t");
  ASSERT_TRUE(watch) << watch.error().message();
  EXPECT_EQ(Taken(**watch), std::vector<int64_t>{});
  ASSERT_TRUE(db.Run("UPDATE t SET n = n + 10 WHERE n IN (2, 4)"));
  ASSERT_TRUE(db.Run("UPDATE t SET n = n + 1 WHERE n = 12"));  // row 2 again
  ASSERT_TRUE(db.Run("DELETE FROM t WHERE n = 3"));
  ASSERT_TRUE(db.Run("INSERT INTO t(n) VALUES(6)"));
  ASSERT_TRUE(db.Run("INSERT INTO other(x) VALUES(1)"));  // another table: not watched
  EXPECT_EQ(Taken(**watch), (std::vector<int64_t>{2, 3, 4, 6}));
  EXPECT_EQ(Taken(**watch), std::vector<int64_t>{});
  // One table per connection.
  EXPECT_FALSE(db.WatchRows("other"));
  auto again = db.WatchRows("t");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *watch);
}

TEST(RowWatch, ARolledBackTransactionsRowsAreNotedAgain) {
  TempDir dir;
  Database db = NumberedDatabase(dir / "t.db", 3);
  auto watch = db.WatchRows("t");
  ASSERT_TRUE(watch);
  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.Run("UPDATE t SET n = 20 WHERE n = 2"));
    // A cache reads row 2 inside the transaction, then the change is undone.
    EXPECT_EQ(Taken(**watch), std::vector<int64_t>{2});
    tx->Rollback();
  }
  EXPECT_EQ(Taken(**watch), std::vector<int64_t>{2});
  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.Run("UPDATE t SET n = 30 WHERE n = 3"));
    EXPECT_EQ(Taken(**watch), std::vector<int64_t>{3});
    ASSERT_TRUE(tx->Commit());
  }
  // A committed transaction's rows are not handed out again by a later
  // rollback.
  {
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(db.Run("UPDATE t SET n = 10 WHERE n = 1"));
    tx->Rollback();
  }
  EXPECT_EQ(Taken(**watch), std::vector<int64_t>{1});
}

TEST(RowWatch, TooManyChangesAreReportedAsLost) {
  TempDir dir;
  Database db = NumberedDatabase(dir / "t.db", 0);
  auto watch = db.WatchRows("t");
  ASSERT_TRUE(watch);
  ASSERT_TRUE(
      db.Run("WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < "
             "5000) INSERT INTO t(n) SELECT i FROM k"));
  EXPECT_FALSE((*watch)->Take());
  // Then it starts over.
  ASSERT_TRUE(db.Run("INSERT INTO t(n) VALUES(0)"));
  EXPECT_EQ(Taken(**watch), std::vector<int64_t>{5001});
}

TEST(DataVersion, MovesWhenAnotherConnectionCommits) {
  TempDir dir;
  Database db = NumberedDatabase(dir / "t.db", 1);
  auto before = db.DataVersion();
  ASSERT_TRUE(before);
  ASSERT_TRUE(db.Run("INSERT INTO t(n) VALUES(2)"));
  EXPECT_EQ(*db.DataVersion(), *before);  // its own commit
  auto other = Database::Open(dir / "t.db", 1000);
  ASSERT_TRUE(other);
  ASSERT_TRUE(other->Run("INSERT INTO t(n) VALUES(3)"));
  EXPECT_NE(*db.DataVersion(), *before);
}

}  // namespace
}  // namespace dovrel
