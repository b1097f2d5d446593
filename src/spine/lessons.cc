/*
 * Copies a memory of the current project into the spine, where all projects can search it. Publish
 * makes its checks before it opens the spine for writing, then hands the memory to WriteLesson,
 * which stores the lesson and its full-text entry together. LessonHash gives the lesson its
 * identity: an insert that clashes on it becomes an update of the existing row.
 */
#include "spine/lessons.h"

#include <fmt/format.h>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "memory/guards.h"
#include "memory/record.h"
#include "memory/secrets.h"
#include "store/identity.h"

namespace dovrel {
namespace {

// Replaces the entry whole: for a new lesson the delete finds nothing, for a refreshed one it
// removes the old text. The transaction parameter is not used, but it obliges the caller to have
// one open, so the entry and the lesson row are committed together. Only the indexed copy loses
// its accents; the lessons table keeps the text as written.
Status PutLessonFts(Database& db, Transaction&, int64_t id, std::string_view title,
                    std::string_view body) {
  TRY(db.Run("DELETE FROM lesson_fts WHERE rowid=?", id));
  return db.Run("INSERT INTO lesson_fts(rowid, title, body) VALUES(?,?,?)", id, StripAccents(title),
                StripAccents(body));
}

// Writes the lesson for `m` and its full-text row in one transaction.
Status WriteLesson(Store& store, Database& db, const Memory& m, std::string_view why) {
  const std::string hash = LessonHash(store.env.SpineRoot(), m.title);
  const int64_t now = store.env.Now();
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  Status inserted = db.Run(
      "INSERT INTO lessons(project,project_root,mem_type,title,body,confidence,why,hash,"
      "published_at) VALUES(?,?,?,?,?,?,?,?,?)",
      store.env.project, store.env.SpineRoot(), m.mem_type, m.title, m.body, m.confidence, why,
      hash, now);
  if (inserted) {
    // The new row's id becomes the rowid of its full-text entry, which ties the two together.
    TRY(PutLessonFts(db, tx, db.LastInsertId(), m.title, m.body));
    return tx.Commit();
  }
  // Only an existing lesson of the same identity turns the insert into an
  // update; a busy or failing database is reported as it is.
  if (!inserted.error().Is(ErrorCode::kUniqueViolation)) return inserted;
  TRY(db.Run("UPDATE lessons SET body=?, confidence=?, why=?, published_at=? WHERE hash=?", m.body,
             m.confidence, why, now, hash));
  // When no row has this hash, the clash came from some other unique constraint, so the insert's
  // own error is returned.
  if (db.Changes() == 0) return inserted;
  // An equal hash proves only that the normalised titles agree; m.title may be spelled differently
  // from the stored one, so the stored one is read back.
  ASSIGN_OR_RETURN(std::optional<std::string> title,
                   db.QueryText("SELECT title FROM lessons WHERE hash=?", hash));
  ASSIGN_OR_RETURN(std::optional<int64_t> id,
                   db.QueryInt("SELECT id FROM lessons WHERE hash=?", hash));
  if (!id || !title) return inserted;
  // The stored title stays, so the full-text row pairs it with the new body.
  TRY(PutLessonFts(db, tx, *id, *title, m.body));
  return tx.Commit();
}

}  // namespace

std::string LessonHash(std::string_view project_root, std::string_view title) {
  std::string input(project_root);
  // The zero byte marks where the root ends. Without it, root "/a" with title "bc" and root "/ab"
  // with title "c" would both hash "/abc".
  input.push_back('\0');
  input.append(NormTitle(title));
  return Sha256Hex(input);
}

Status Publish(Store& store, std::ostream& out, const PublishArgs& args) {
  ASSIGN_OR_RETURN(Memory m, Own(store, args.id, "publish"));
  if (!globalEnabled(store.env)) {
    return Fail("this project has global: false in kestrin.json and does not publish");
  }
  // Runs before the spine is opened, so a refused text writes nothing there.
  TRY(GuardText(AllowSecret::kNo, {m.title, m.body}));
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) {
    return Fail(spineRefusal(store, "the global kestrin is not writable", spine.error()));
  }
  TRY(WriteLesson(store, **spine, m, args.why));

  // The body is redacted before it is cut to 200, since cutting first could leave part of a secret
  // that no longer matches as one.
  std::string text =
      fmt::format("published to the global kestrin, visible to every project:\n  [{}] {}\n  {}",
                  store.env.project, RedactSecrets(m.title), Clip(RedactSecrets(m.body), 200));
  Json doc = Json::Object();
  doc.Set("published", Json(args.id));
  doc.Set("title", Json(RedactSecrets(m.title)));
  return Out(out, args.json, text, doc, store.env.Now());
}

}  // namespace dovrel
