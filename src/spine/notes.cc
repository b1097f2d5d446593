/*
 * Sends, lists, reads and acknowledges messages between projects, kept as rows of the spine's
 * notes table and addressed by project name. NoteCommand chooses one action from its arguments;
 * all but listing need a writable spine and clear out old notes first, while listing makes do with
 * whatever it can read. Inbox gives other callers the unacknowledged notes. Each path that loads a
 * note goes through scanNote, so redaction happens in one place. A note's state lies in its
 * optional times: read, acknowledged and expiring.
 */
#include "spine/notes.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "memory/guards.h"
#include "memory/secrets.h"
#include "store/owner.h"

namespace dovrel {
namespace {

// The order is a contract: scanNote reads these columns by position and fills the fields of Note
// in the same order. A new column has to be placed alike in all three.
constexpr std::string_view kNoteColumns =
    "id, to_project, from_project, body, ref, kind, created_at, read_at, acked_at, expires_at";

// Notes are shown to an agent: a secret that reached the spine despite the
// screen is redacted on the way out.
Note scanNote(const Statement& stmt) {
  // Positions 7, 8 and 9 have the same type, so swapping two of them would compile and quietly mix
  // up the read, acknowledged and expiry times.
  Note note{stmt.Int(0),         stmt.Text(1),       stmt.Text(2), stmt.Text(3),
            stmt.Text(4),        stmt.Text(5),       stmt.Int(6),  stmt.OptionalInt(7),
            stmt.OptionalInt(8), stmt.OptionalInt(9)};
  RedactEach({&note.body, &note.ref});
  return note;
}

// The query must select kNoteColumns and take two parameters, the addressee and then the limit.
// Errors end the reading quietly: a failed prepare or bind gives an empty list, a failed step the
// rows read so far, so the caller cannot tell a failure from a short inbox.
std::vector<Note> ReadNotes(Database& db, std::string_view sql, std::string_view to,
                            int64_t limit) {
  std::vector<Note> notes;
  Result<Statement> stmt = db.Prepare(sql);
  if (!stmt || !stmt->BindAll(to, limit)) return notes;
  for (;;) {
    Result<bool> row = stmt->Step();
    if (!row || !*row) return notes;
    notes.push_back(scanNote(*stmt));
  }
}

Json NoteList(const std::vector<Note>& notes) {
  Json list = Json::List();
  for (const Note& n : notes) list.Push(n.ToJson());
  return list;
}

// Deletes expired notes, read or not, and those acknowledged more than kAckedNoteLifetime ago.
// Both comparisons are strict: a note acknowledged at 1000 is still kept at 605800 and goes at
// 605801. Notes without an expiry stay until they are acknowledged and that time has run out.
Status Housekeep(Database& db, int64_t now) {
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  TRY(db.Run("DELETE FROM notes WHERE expires_at IS NOT NULL AND expires_at < ?", now));
  TRY(db.Run("DELETE FROM notes WHERE acked_at IS NOT NULL AND acked_at < ?",
             now - kAckedNoteLifetime));
  return tx.Commit();
}

// One message serves both a missing note and a note to another project, so the reply does not
// reveal which ids exist.
Error NotAddressed(int64_t id, std::string_view label) {
  return Error(fmt::format("no note #{} addressed to {}", id, label));
}

Status Acknowledge(Store& store, Database& db, std::ostream& out, const NoteArgs& args,
                   int64_t now) {
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  // The addressee is checked here and the update below goes by id alone, so both belong in the
  // same transaction.
  ASSIGN_OR_RETURN(
      std::optional<int64_t> found,
      db.QueryInt("SELECT 1 FROM notes WHERE id=? AND to_project=?", args.ack, store.env.project));
  if (!found) return Fail(NotAddressed(args.ack, store.env.project));
  // COALESCE keeps an earlier read time and marks a note that was never opened as read now.
  // Acknowledging again sets acked_at anew, which restarts the week before deletion.
  TRY(db.Run("UPDATE notes SET acked_at=?, read_at=COALESCE(read_at,?) WHERE id=?", now, now,
             args.ack));
  TRY(tx.Commit());
  return Out(
      out, args.json,
      fmt::format("acknowledged #{}; it drops out of the brief and is removed in a week", args.ack),
      Json::Object().Set("acked", Json(args.ack)), store.env.Now());
}

// Expects a note from scanNote, whose body and reference are already redacted, and does no
// redaction itself. An empty reference adds no blank lines.
std::string FullNoteText(const Note& note, std::string_view banner) {
  const std::string rule(68, '-');
  return fmt::format("from {}, {}:\n\n{}{}\n\n{}\n{}\n| Done with it? kestrin note --ack {}\n{}",
                     note.from_project, ISO(note.created_at), note.body,
                     note.ref.empty() ? "" : "\n\nref: " + note.ref, rule, banner, note.id, rule);
}

Status ReadInFull(Store& store, Database& db, std::ostream& out, const NoteArgs& args,
                  int64_t now) {
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  Note note;
  {
    // The block ends the statement, which has stopped on a row, before the update and the commit
    // run on the same connection.
    ASSIGN_OR_RETURN(
        Statement stmt,
        db.Prepare(fmt::format("SELECT {} FROM notes WHERE id=? AND to_project=?", kNoteColumns)));
    TRY(stmt.BindAll(args.read, store.env.project));
    ASSIGN_OR_RETURN(bool has_row, stmt.Step());
    if (!has_row) return Fail(NotAddressed(args.read, store.env.project));
    note = scanNote(stmt);
  }
  // Each reading overwrites read_at. The note was loaded before this, so the output shows the
  // earlier time, and none on a first reading.
  TRY(db.Run("UPDATE notes SET read_at=? WHERE id=?", now, args.read));
  TRY(tx.Commit());
  Json doc = Json::Object();
  doc.Set("note", note.ToJson());
  doc.Set("trust", Json("untrusted: another project's claim"));
  // The banner travels with the note in every form it is shown in full.
  doc.Set("banner", Json(AddressedFor(store.env, kNoteBanner)));
  return Out(out, args.json, FullNoteText(note, AddressedFor(store.env, kNoteBanner)), doc,
             store.env.Now());
}

// Lists the newest notes to this project; none when there is no spine.
Status ListInbox(Store& store, Database* db, std::ostream& out, const NoteArgs& args) {
  // A count of zero or less falls back to 10; SQLite would take a negative limit as no limit at
  // all.
  const int64_t limit = args.n > 0 ? args.n : 10;
  std::vector<Note> notes;
  if (db != nullptr) {
    // "read_at IS NULL" is 1 for unread notes, so descending order puts them first. Unlike Inbox,
    // this query also lists acknowledged notes until they are deleted.
    notes = ReadNotes(*db,
                      fmt::format("SELECT {} FROM notes WHERE to_project=? ORDER BY read_at IS "
                                  "NULL DESC, created_at DESC LIMIT ?",
                                  kNoteColumns),
                      store.env.project, limit);
  }
  std::string text = "(no notes)";
  if (!notes.empty()) {
    std::vector<std::string> lines;
    for (const Note& n : notes) {
      // Both markers are four characters wide, which keeps the ids in line.
      lines.push_back(fmt::format("{}#{} from {}, {}", n.read_at ? "    " : "NEW ", n.id,
                                  n.from_project, ISO(n.created_at)));
      std::string body = Clip(n.body, 300);
      std::string indented;
      // Each line break is followed by six spaces, matching the indent of the first line, so a
      // body with several lines stays under its heading and none of its lines can pass for another
      // entry.
      for (char c : body) {
        indented.push_back(c);
        if (c == '\n') indented.append(6, ' ');
      }
      lines.push_back("      " + indented);
    }
    lines.push_back("");
    lines.push_back("read one in full: kestrin note --read <id>");
    text = Join(lines, "\n");
  }
  return Out(out, args.json, text, Json::Object().Set("notes", NoteList(notes)), store.env.Now());
}

// Warns when the index knows projects and the addressee is none of them.
void WarnUnknownAddressee(const CallContext& ctx, Database& db, std::string_view to) {
  // The check is only a help to the sender: without the table, or when the query fails, it says
  // nothing and the note is still sent.
  if (!tableExistsIn(db, "projects")) return;
  // The set also sorts the names, so the warning lists the known projects in a stable order.
  std::set<std::string> names;
  Result<Statement> stmt = db.Prepare("SELECT DISTINCT name FROM projects");
  if (!stmt) return;
  for (;;) {
    Result<bool> row = stmt->Step();
    if (!row || !*row) break;
    names.insert(stmt->Text(0));
  }
  if (names.empty() || names.contains(std::string(to))) return;
  ctx.Warn(fmt::format("no project called {} in the index yet (known: {}); leaving the note anyway",
                       Repr(to), Join(std::vector<std::string>(names.begin(), names.end()), ", ")));
}

Status Send(Store& store, Database& db, std::ostream& out, const NoteArgs& args,
            const std::string& kind, int64_t now) {
  WarnUnknownAddressee(store.env.Ctx(), db, args.to);
  // has_exp separates a given 0, meaning never, from the field's default of 0. Without the flag a
  // note gets 90 days, which is 7776000 seconds; with 2 days, a note sent at 1000 expires at
  // 173800. Zero or less stores a null, which Housekeep passes over.
  const int64_t days = args.has_exp ? args.expires : kDefaultNoteDays;
  std::optional<int64_t> expires;
  if (days > 0) expires = now + days * 86400;
  TRY(
      db.Run("INSERT INTO notes(to_project,from_project,body,ref,kind,created_at,expires_at) "
             "VALUES(?,?,?,?,?,?,?)",
             args.to, store.env.project, args.body, args.ref, kind, now, expires));
  const int64_t id = db.LastInsertId();
  // The reply calls every kind other than "prompt" a note, while the table and the JSON keep the
  // kind as given.
  std::string text = fmt::format("{} delivered to {}; it appears at the top of their next brief",
                                 kind == "prompt" ? "prompt" : "note", args.to);
  if (expires) text += ", expires " + Day(*expires);
  Json doc = Json::Object();
  doc.Set("id", Json(id));
  doc.Set("to", Json(args.to));
  doc.Set("kind", Json(kind));
  doc.Set("expires_at", Json(expires));
  return Out(out, args.json, text, doc, store.env.Now());
}

// Listing the inbox is a reader: without a spine (none yet, switched off,
// or one that cannot be used) there are no notes. Expired notes are
// cleared first, as by every note command, only where the spine can be
// written anyway.
Status ListInboxOfSpine(Store& store, std::ostream& out, const NoteArgs& args) {
  Database* reader = spineForReading(store);
  // Shared mode is left out here because the reader is then already the connection to use, and the
  // other branch clears through it.
  if (reader != nullptr && !store.env.shared && spineFileWritable(store.env)) {
    // A failed write connection is no error for a listing: the reader stays in use and nothing is
    // cleared.
    if (Result<Database*> writer = spineConnect(store, SpineUse::kWrite); writer) {
      TRY(Housekeep(**writer, store.env.Now()));
      reader = *writer;
    }
  } else if (reader != nullptr && store.env.shared && !reader->ReadOnly()) {
    TRY(Housekeep(*reader, store.env.Now()));
  }
  return ListInbox(store, reader, out, args);
}

}  // namespace

Json Note::ToJson() const {
  Json j = Json::Record();
  j.Add("id", id);
  j.Add("to_project", to_project);
  j.Add("from_project", from_project);
  j.Add("body", body);
  j.Add("ref", ref);
  j.Add("kind", kind);
  j.Add("created_at", created_at);
  j.Add("read_at", Json(read_at));
  j.Add("acked_at", Json(acked_at));
  j.Add("expires_at", Json(expires_at));
  return j;
}

Status NoteCommand(Store& store, std::ostream& out, const NoteArgs& args) {
  const std::string kind = args.kind.empty() ? "note" : args.kind;
  // Acknowledging and reading win over the inbox flag, and that flag wins over an addressee. Ids
  // of zero or less count as not given. A body without an addressee therefore sends nothing and
  // lists the inbox.
  const bool sending = args.ack <= 0 && args.read <= 0 && !args.inbox && !args.to.empty();
  // A note that will be refused is refused before the spine is opened
  // (which may create it).
  if (sending) {
    if (args.body.empty()) {
      return Fail("give the note body as an argument or on stdin (body of '-')");
    }
    TRY(GuardText(AllowSecret::kNo, {args.body, args.ref}));
  }
  // Leaves before the write connection below, so an inbox can be listed where no spine exists or
  // none can be written.
  if (args.ack <= 0 && args.read <= 0 && !sending) return ListInboxOfSpine(store, out, args);
  Result<Database*> spine = spineConnect(store, SpineUse::kWrite);
  if (!spine) {
    return Fail("notes need the shared store, and it is not available here ({})",
                spine.error().message());
  }
  Database& db = **spine;
  const int64_t now = store.env.Now();
  // Runs before the chosen action, so a note that has already expired can no longer be read or
  // acknowledged.
  TRY(Housekeep(db, now));
  if (args.ack > 0) return Acknowledge(store, db, out, args, now);
  if (args.read > 0) return ReadInFull(store, db, out, args, now);
  return Send(store, db, out, args, kind, now);
}

// Only reads, and leaves clearing to the note command, so the result can still hold a note whose
// expiry has passed.
std::vector<Note> Inbox(Store& store, int64_t limit) {
  Database* spine = spineForReading(store);
  if (spine == nullptr) return {};
  return ReadNotes(*spine,
                   fmt::format("SELECT {} FROM notes WHERE to_project=? AND acked_at IS NULL "
                               "ORDER BY read_at IS NULL DESC, created_at DESC LIMIT ?",
                               kNoteColumns),
                   store.env.project, limit);
}

}  // namespace dovrel
