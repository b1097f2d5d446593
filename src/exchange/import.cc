#include "exchange/import.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/handoff.h"
#include "base/output.h"
#include "base/paths.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/unicode.h"
#include "exchange/values.h"
#include "memory/secrets.h"
#include "store/identity.h"
#include "store/rows.h"
#include "store/schema.h"

namespace dovrel {
namespace {

// Far above any real store (the 100,000-memory bench store exports to a
// fraction of it); a document beyond it is refused before it is read.
constexpr int64_t kMaxDocumentBytes = int64_t{512} << 20;
// Real documents nest four levels; a deeper one is refused before parsing.
constexpr int kMaxDepth = 64;

std::string Reason(int err) {
  std::string reason = std::strerror(err);
  if (!reason.empty())
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  return reason;
}

// Counts the objects of a document's top-level "memories" list from its
// raw text, chunk by chunk, for the progress line of an import someone
// watches.
class MemoryCounter {
 public:
  void Feed(std::string_view chunk) {
    for (char c : chunk) {
      if (in_string_) {
        ReadStringChar(c);
        continue;
      }
      if (c == '"') {
        in_string_ = true;
        if (depth_ == 1) top_string_.clear();
      } else if (c == '[' || c == '{') {
        if (depth_ == 1 && c == '[') in_memories_ = top_string_ == "memories";
        if (depth_ == 2 && c == '{' && in_memories_) ++count_;
        ++depth_;
      } else if (c == ']' || c == '}') {
        --depth_;
        if (depth_ == 1) in_memories_ = false;
      }
    }
  }
  int64_t count() const { return count_; }

 private:
  void ReadStringChar(char c) {
    if (escaped_) {
      escaped_ = false;
    } else if (c == '\\') {
      escaped_ = true;
    } else if (c == '"') {
      in_string_ = false;
      return;
    }
    // A key is compared with "memories" only; longer ones need not be kept whole.
    if (depth_ == 1 && top_string_.size() <= 8) top_string_ += c;
  }

  int depth_ = 0;
  bool in_string_ = false;
  bool escaped_ = false;
  bool in_memories_ = false;
  std::string top_string_;  // at depth 1: the string being read, or the last one
  int64_t count_ = 0;
};

// The document's bytes for the parser, one chunk of the file at a time: an
// input iterator, with the end of the file (or a read error, kept for the
// caller) as its end.
class DocumentBytes {
 public:
  explicit DocumentBytes(CappedReader reader) : reader_(std::move(reader)) { Fill(); }

  bool AtEnd() const { return at_ >= chunk_.size(); }
  char Current() const { return chunk_[at_]; }
  void Advance() {
    if (++at_ >= chunk_.size()) Fill();
  }
  // Why the bytes ended early, if they did.
  const std::optional<Error>& error() const { return error_; }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = char;

    Iterator() = default;
    explicit Iterator(DocumentBytes* bytes) : bytes_(bytes) {}
    char operator*() const { return bytes_->Current(); }
    Iterator& operator++() {
      bytes_->Advance();
      return *this;
    }
    bool operator==(const Iterator& other) const { return Ended() == other.Ended(); }
    bool operator!=(const Iterator& other) const { return !(*this == other); }

   private:
    bool Ended() const { return bytes_ == nullptr || bytes_->AtEnd(); }
    DocumentBytes* bytes_ = nullptr;
  };

 private:
  void Fill() {
    at_ = 0;
    chunk_ = {};
    if (error_) return;
    Result<std::string_view> next = reader_.Next();
    if (!next) {
      error_ = next.error();
      return;
    }
    chunk_ = *next;
  }

  CappedReader reader_;
  std::string_view chunk_;
  size_t at_ = 0;
  std::optional<Error> error_;
};

auto Unreadable(const std::string& path, const std::string& why) {
  return Fail(Error::Wrap(fmt::format("{} is not readable JSON: {}", path, why), Error(why)));
}

Status CheckSchemaVersion(const JsonIn& version) {
  const int64_t stamped = version.is_null() ? 0 : jsonInt(version);
  if (stamped <= kSchemaVersion) return Ok();
  return Fail(
      "this dump is schema v{}; this kestrin understands up to v{}. Upgrade before importing",
      stamped, kSchemaVersion);
}

// Opens the document, refusing what cannot be one before it is read.
Result<CappedReader> OpenDocument(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return Fail("{}: {}", path, Reason(errno));
  if (S_ISDIR(st.st_mode)) return Fail("{}: {}", path, Reason(EISDIR));
  if (S_ISREG(st.st_mode) && st.st_size > kMaxDocumentBytes) {
    return Fail("{} is {} bytes; import reads documents of at most {} bytes. Refusing it", path,
                static_cast<int64_t>(st.st_size), kMaxDocumentBytes);
  }
  // A FIFO or device is refused unopened; a file that grows past the limit
  // while it is read is refused at the limit.
  return CappedReader::Open(path, kMaxDocumentBytes);
}

// The objects of the document's "memories" list, counted for a progress line.
Result<int64_t> CountDocumentMemories(const std::string& path) {
  ASSIGN_OR_RETURN(CappedReader reader, OpenDocument(path));
  MemoryCounter counter;
  for (;;) {
    ASSIGN_OR_RETURN(std::string_view chunk, reader.Next());
    if (chunk.empty()) return counter.count();
    counter.Feed(chunk);
  }
}

// An import inserts memories in the document's order, which is random in
// the order of their content hashes: with SQLite's default 2 MiB cache the
// hash index's pages are written out and read back again and again. 32 MiB
// holds that index for several hundred thousand memories and keeps an
// import of 100,000 under 64 MiB in all.
constexpr int64_t kImportCacheKiB = 32768;

// The connection's page cache widened while it lives, and then put back.
class CacheSize {
 public:
  static Result<CacheSize> Widen(Database& db, int64_t kib) {
    ASSIGN_OR_RETURN(std::optional<int64_t> before, db.QueryInt("PRAGMA cache_size"));
    TRY(db.Run(fmt::format("PRAGMA cache_size=-{}", kib)));
    return CacheSize(db, before.value_or(-2000));
  }
  CacheSize(CacheSize&& other) noexcept
      : db_(std::exchange(other.db_, nullptr)), before_(other.before_) {}
  CacheSize& operator=(CacheSize&&) = delete;
  ~CacheSize() {
    if (db_ != nullptr) (void)db_->Run(fmt::format("PRAGMA cache_size={}", before_));
  }

 private:
  CacheSize(Database& db, int64_t before) : db_(&db), before_(before) {}
  Database* db_;
  int64_t before_;
};

// Hands one memory object of the document to the import as it is parsed.
using MemoryVisitor = std::function<Status(const JsonIn& memory)>;

// Carries the error that stopped an import out of the parser's callback.
struct StoppedImport {
  Error error;
};

// Reads and parses the document from its file, never holding its text
// whole. With `visit`, each object of the top-level "memories" list is
// handed to it as soon as it closes and is then left out of the document,
// so that the list is never held whole either; a newer schema stamped
// before the list stops the parse before any memory is visited.
Result<JsonIn> ParseDocument(const std::string& path, const MemoryVisitor* visit) {
  ASSIGN_OR_RETURN(CappedReader reader, OpenDocument(path));
  DocumentBytes bytes(std::move(reader));
  std::string member;  // the document's member being parsed
  int memory_lists = 0;
  const JsonIn::parser_callback_t callback = [&](int depth, JsonIn::parse_event_t event,
                                                 JsonIn& parsed) {
    using Event = JsonIn::parse_event_t;
    if ((event == Event::object_start || event == Event::array_start) && depth >= kMaxDepth) {
      throw StoppedImport{
          Unreadable(path, fmt::format("nested deeper than {} levels", kMaxDepth)).error()};
    }
    if (depth == 1 && event == Event::key) {
      member = parsed.get<std::string>();
      return true;
    }
    if (depth == 1 && event == Event::value && member == "schema_version") {
      if (Status s = CheckSchemaVersion(parsed); !s) throw StoppedImport{s.error()};
      return true;
    }
    if (visit == nullptr || member != "memories") return true;
    if (depth == 1 && event == Event::array_start && ++memory_lists > 1) {
      throw StoppedImport{Error(fmt::format("{} holds two memories lists", path))};
    }
    if (depth == 2 && event == Event::object_end) {
      if (Status s = (*visit)(parsed); !s) throw StoppedImport{s.error()};
      return false;
    }
    return true;
  };
  JsonIn doc;
  try {
    doc = JsonIn::parse(DocumentBytes::Iterator(&bytes), DocumentBytes::Iterator(), callback);
  } catch (const StoppedImport& stopped) {
    if (bytes.error()) return std::unexpected(*bytes.error());
    return std::unexpected(stopped.error);
  } catch (const JsonIn::exception& e) {
    // A read that failed ends the bytes early: the parse error is its echo.
    if (bytes.error()) return std::unexpected(*bytes.error());
    return Unreadable(path, e.what());
  }
  if (bytes.error()) return std::unexpected(*bytes.error());
  if (!doc.is_object()) return Unreadable(path, "the document is not an object");
  return doc;
}

Result<JsonIn> ReadDocument(const std::string& path) { return ParseDocument(path, nullptr); }

// Binds a JSON value as the SQL value it stands for.
Status BindJson(Statement& stmt, int index, const JsonIn& v) {
  if (v.is_null()) return stmt.Bind(index, nullptr);
  if (v.is_boolean()) return stmt.Bind(index, int64_t{v.get<bool>() ? 1 : 0});
  if (v.is_number_integer()) return stmt.Bind(index, jsonInt(v));
  if (v.is_number_float()) return stmt.Bind(index, v.get<double>());
  if (v.is_string()) return stmt.Bind(index, v.get_ref<const std::string&>());
  return stmt.Bind(index, v.dump());
}

// One import run: the document, the store and what has been done so far.
// The memories are inserted as the document is parsed, each as its object
// closes, so the run holds one memory at a time and the rest of the
// document (events, history, measures and the spine's rows).
class Importer {
 public:
  Importer(Store& store, const ImportArgs& a, ProgressReporter* progress)
      : store_(store),
        a_(a),
        progress_(progress),
        label_(store.env.project),
        now_(store.env.Now()) {}

  // Imports the document, all of it in one transaction: any refusal
  // leaves the store as it was.
  Status Run(std::ostream& out) {
    ASSIGN_OR_RETURN(CacheSize cache, CacheSize::Widen(store_.db, kImportCacheKiB));
    ASSIGN_OR_RETURN(Transaction tx, store_.db.Begin());
    ASSIGN_OR_RETURN(
        std::optional<int64_t> seq,
        store_.db.QueryInt("SELECT MAX(COALESCE((SELECT seq FROM sqlite_sequence WHERE "
                           "name='memories'),0), COALESCE((SELECT MAX(id) FROM "
                           "memories),0))"));
    seq_ = seq.value_or(0);
    {
      int64_t total = 0;
      if (progress_ != nullptr) {
        ASSIGN_OR_RETURN(total, CountDocumentMemories(a_.file));
      }
      ProgressStage stage(progress_, "importing memories", total);
      TRY(ImportMemories(tx, stage));
    }
    TRY(CheckSchemaVersion(doc_.contains("schema_version") ? doc_["schema_version"] : JsonIn()));
    ASSIGN_OR_RETURN(links_, RelinkMemories(store_, document_links_, ids_));
    ASSIGN_OR_RETURN(report_.cycles, BreakSupersessionCycles(store_, tx, links_.linked));
    if (a_.events) TRY(Events());
    TRY(Measures());
    TRY(Restore("history", "mem_history"));
    TRY(ReserveArchivedIds());
    TRY(Restore("tombstones", "tombstones"));
    TRY(Restore("leads", "leads"));
    for (std::string_view table : {"axioms", "standards", "lessons", "notes"}) {
      TRY(Restore(table, table));
    }
    TRY(tx.Commit());
    return Answer(out);
  }

 private:
  std::string ProjectOf(const JsonIn& o) const { return TextOr(o, "project", label_); }
  bool Wanted(const std::string& project) const { return a_.all_projects || project == label_; }

  Status Refuse(std::string_view label, std::string_view what) const {
    return Fail(
        "{} contains what looks like {} ({}). Refusing the whole import; clean the dump or "
        "pass --allow-secret",
        a_.file, label, what);
  }
  Status Screen(const JsonIn& o, std::string_view section, size_t n) const {
    if (a_.allow_secret) return Ok();
    std::string label = RowSecret(o);
    if (label.empty()) return Ok();
    return Refuse(label, fmt::format("{} row {}", section, n + 1));
  }

  // Refuses a document that names one memory id twice: its links could not
  // be rebuilt without guessing which one is meant.
  Status NoteDocumentId(const JsonIn& o) {
    std::optional<int64_t> id = OptInt(o, "id");
    if (!id) return Ok();
    if (!document_ids_.insert(*id).second) {
      return Fail(
          "{} holds memory id {} twice; a dump's ids must be unique. Refusing the whole "
          "import",
          a_.file, *id);
    }
    std::optional<int64_t> target = OptInt(o, "superseded_by");
    if (target && *target != 0) document_links_.push_back({*id, *target});
    return Ok();
  }

  // What one memory object of the document comes to before the store is
  // touched: judged, and made a row, on the parsing thread.
  struct Arrival {
    enum class Kind { kRow, kForeign, kUntitled, kRefused };
    Kind kind = Kind::kRow;
    std::optional<int64_t> id;  // the document's id for the memory
    std::string note;           // kRefused: its report line; kRow: its name when clipped, else ""
    MemoryRow row;
  };

  // Parses the document's memories and judges each on a thread of its own
  // while this one writes them, so that reading the document and writing
  // the store overlap; then keeps the rest of the document in doc_. The
  // store is written from this thread alone.
  Status ImportMemories(Transaction& tx, ProgressStage& stage) {
    Handoff<Arrival> handoff;
    Result<JsonIn> parsed = JsonIn();
    std::thread parser([this, &handoff, &parsed] { parsed = ParseMemories(handoff); });
    // However this thread leaves, the parser is released and waited for.
    struct Release {
      Handoff<Arrival>& handoff;
      std::thread& parser;
      ~Release() {
        handoff.Abandon();
        if (parser.joinable()) parser.join();
      }
    } release{handoff, parser};
    for (;;) {
      std::vector<Arrival> batch = handoff.Pop();
      if (batch.empty()) break;
      for (Arrival& arrival : batch) {
        stage.Advance();
        TRY(Place(tx, arrival));
      }
    }
    TRY(handoff.outcome());
    parser.join();
    ASSIGN_OR_RETURN(doc_, std::move(parsed));
    return Ok();
  }

  // The parsing thread: hands each memory's arrival over as its object
  // closes, and returns the rest of the document.
  Result<JsonIn> ParseMemories(Handoff<Arrival>& handoff) {
    Result<JsonIn> doc = JsonIn();
    try {
      size_t position = 0;
      const MemoryVisitor visit = [&](const JsonIn& o) -> Status {
        ASSIGN_OR_RETURN(Arrival arrival, Judge(o, position++));
        // The writer stopped on an error of its own, which is the one told.
        if (!handoff.Push(std::move(arrival))) return Fail("the import was stopped");
        return Ok();
      };
      doc = ParseDocument(a_.file, &visit);
    } catch (const std::exception& e) {
      doc = Fail("{}: {}", a_.file, e.what());
    }
    handoff.Close(doc ? Ok() : Status(std::unexpected(doc.error())));
    return doc;
  }

  // Judges the memory at `position` of the document's list. Reads nothing
  // from the store: it runs on the parsing thread.
  Result<Arrival> Judge(const JsonIn& o, size_t position) {
    TRY(NoteDocumentId(o));
    Arrival arrival;
    arrival.id = OptInt(o, "id");
    std::string project = ProjectOf(o);
    if (!Wanted(project)) {
      arrival.kind = Arrival::Kind::kForeign;
      return arrival;
    }
    const std::string_view title = TextViewOr(o, "title", "");
    if (!a_.allow_secret) {
      std::string label = MemorySecret(o);
      // The refusal names the memory without repeating what it refuses.
      if (!label.empty()) {
        return std::unexpected(Refuse(label, "memory " + Repr(RedactSecrets(title))).error());
      }
    }
    if (TrimSpace(title).empty()) {
      arrival.kind = Arrival::Kind::kUntitled;
      return arrival;
    }
    ArrivingTexts texts = JudgeArrivingMemory(o);
    if (texts.refusal) {
      arrival.kind = Arrival::Kind::kRefused;
      arrival.note = fmt::format("{}: {}", ArrivingName(o, position), texts.refusal->message());
      return arrival;
    }
    if (texts.clipped) arrival.note = ArrivingName(o, position);
    std::string hash = ContentHash(project, TextViewOr(o, "scope", "global"), texts.title);
    arrival.row = MemoryFromObject(o, std::move(project), std::move(hash), "import", now_);
    arrival.row.title = std::move(texts.title);
    arrival.row.body = std::move(texts.body);
    return arrival;
  }

  // Writes what one memory of the document came to.
  Status Place(Transaction& tx, Arrival& arrival) {
    switch (arrival.kind) {
      case Arrival::Kind::kForeign:
        ++foreign_;
        return Ok();
      case Arrival::Kind::kUntitled:
        ++untitled_;
        return Ok();
      case Arrival::Kind::kRefused:
        report_.refused.push_back(std::move(arrival.note));
        return Ok();
      case Arrival::Kind::kRow:
        break;
    }
    if (!arrival.note.empty()) report_.clipped.push_back(std::move(arrival.note));
    const std::optional<int64_t> id = arrival.id;
    MemoryRow& row = arrival.row;
    ASSIGN_OR_RETURN(std::optional<int64_t> present,
                     store_.db.QueryInt("SELECT id FROM memories WHERE hash=?", row.hash));
    if (present) {
      if (id) ids_[*id] = *present;
      ++present_;
      return Ok();
    }
    // An id this store has never handed out is kept, so a restored store
    // reads as the one backed up and its history still names the right
    // memories.
    if (id && *id > seq_) row.id = *id;
    ASSIGN_OR_RETURN(int64_t new_id, insertMemory(store_, tx, row));
    seq_ = std::max(seq_, new_id);
    if (id) ids_[*id] = new_id;
    ++added_;
    return Ok();
  }

  // Restored history may name memories that were deleted before the backup:
  // their ids must never be handed out again, or their archived versions
  // would read as another memory's.
  Status ReserveArchivedIds() {
    ASSIGN_OR_RETURN(std::optional<int64_t> archived,
                     store_.db.QueryInt("SELECT MAX(mem_id) FROM mem_history"));
    if (!archived || *archived <= seq_) return Ok();
    seq_ = *archived;
    TRY(store_.db.Run("UPDATE sqlite_sequence SET seq=? WHERE name='memories'", seq_));
    if (store_.db.Changes() > 0) return Ok();
    return store_.db.Run("INSERT INTO sqlite_sequence(name, seq) VALUES('memories', ?)", seq_);
  }

  Status Events() {
    const std::vector<const JsonIn*> events = ObjectsOf(doc_, "events");
    ProgressStage stage(progress_, "importing events", static_cast<int64_t>(events.size()));
    for (size_t i = 0; i < events.size(); ++i) {
      stage.Advance();
      std::string project = ProjectOf(*events[i]);
      if (!Wanted(project)) continue;
      TRY(Screen(*events[i], "events", i));
      TRY(InsertEvent(store_, *events[i], project, now_));
      ++events_;
    }
    return Ok();
  }

  static JsonIn NumberOr(const JsonIn& o, std::string_view key, const JsonIn& absent) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return absent;
    return it->is_number() ? *it : JsonIn(0);
  }

  Status Measures() {
    std::vector<const JsonIn*> measures;
    std::vector<size_t> positions;
    const std::vector<const JsonIn*> all = ObjectsOf(doc_, "measures");
    for (size_t i = 0; i < all.size(); ++i) {
      if (Wanted(ProjectOf(*all[i]))) {
        measures.push_back(all[i]);
        positions.push_back(i);
      }
    }
    if (measures.empty()) return Ok();
    ASSIGN_OR_RETURN(std::optional<int64_t> held,
                     store_.db.QueryInt("SELECT COUNT(*) FROM measures WHERE project=?", label_));
    held_measures_ = held.value_or(0);
    if (held_measures_ > 0) {
      measures_skipped_ = static_cast<int64_t>(measures.size());
      return Ok();
    }
    ASSIGN_OR_RETURN(Statement insert,
                     store_.db.Prepare("INSERT INTO measures(project,scope,key,label,value,unit,"
                                       "taken_on,taken_at,source,confidence,ref,note,created_at) "
                                       "VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?)"));
    for (size_t i = 0; i < measures.size(); ++i) {
      const JsonIn& o = *measures[i];
      TRY(Screen(o, "measures", positions[i]));
      TRY(insert.BindAll(
          ProjectOf(o), TextOr(o, "scope", "global"), TextOr(o, "key", ""), TextOr(o, "label", ""),
          0, TextOr(o, "unit", ""), TextOr(o, "taken_on", ""), OptInt(o, "taken_at").value_or(now_),
          TextOr(o, "source", "import"), NormConfidence(TextOr(o, "confidence", "")),
          TextOr(o, "ref", ""), TextOr(o, "note", ""), OptInt(o, "created_at").value_or(now_)));
      TRY(BindJson(insert, 5, NumberOr(o, "value", JsonIn(0))));
      TRY(insert.Run());
      insert.Reset();
      ++measures_;
    }
    ASSIGN_OR_RETURN(
        Statement limit,
        store_.db.Prepare("INSERT INTO measure_limits(project,key,low,high,better,unit,"
                          "why,updated_at) VALUES(?,?,?,?,?,?,?,?) "
                          "ON CONFLICT(project,key) DO NOTHING"));
    const std::vector<const JsonIn*> limits = ObjectsOf(doc_, "measure_limits");
    for (size_t i = 0; i < limits.size(); ++i) {
      const JsonIn& o = *limits[i];
      if (!Wanted(ProjectOf(o))) continue;
      TRY(Screen(o, "measure_limits", i));
      TRY(limit.BindAll(ProjectOf(o), TextOr(o, "key", ""), nullptr, nullptr,
                        TextOr(o, "better", ""), TextOr(o, "unit", ""), TextOr(o, "why", ""),
                        OptInt(o, "updated_at").value_or(now_)));
      TRY(BindJson(limit, 3, NumberOr(o, "low", JsonIn())));
      TRY(BindJson(limit, 4, NumberOr(o, "high", JsonIn())));
      TRY(limit.Run());
      limit.Reset();
    }
    return Ok();
  }

  // The store's id for a document id that points at a memory, where the
  // memory came in with this import; the document's own value otherwise.
  JsonIn MappedId(const JsonIn& o, std::string_view key) const {
    std::optional<int64_t> id = OptInt(o, key);
    if (!id) return JsonIn();
    auto it = ids_.find(*id);
    return it == ids_.end() ? JsonIn(*id) : JsonIn(it->second);
  }

  // Whether the row a restored object stands for is already in the store,
  // so that restoring the same backup twice adds nothing.
  Result<bool> AlreadyHere(std::string_view table, const JsonIn& o, const std::string& project) {
    std::optional<int64_t> found;
    if (table == "mem_history") {
      ASSIGN_OR_RETURN(found, store_.db.QueryInt(
                                  "SELECT 1 FROM mem_history WHERE project=? AND mem_id=? AND "
                                  "action=? AND archived_at=? AND title=?",
                                  project, jsonInt(MappedId(o, "mem_id")), TextOr(o, "action", ""),
                                  OptInt(o, "archived_at").value_or(0), TextOr(o, "title", "")));
    } else if (table == "leads") {
      ASSIGN_OR_RETURN(
          found,
          store_.db.QueryInt("SELECT 1 FROM leads WHERE project=? AND name=? AND created_at=?",
                             project, TextOr(o, "name", ""), OptInt(o, "created_at").value_or(0)));
    } else if (table == "tombstones") {
      // A memory stored again since holds the identity: it is not forgotten.
      ASSIGN_OR_RETURN(found, store_.db.QueryInt("SELECT 1 FROM tombstones WHERE hash=?1 UNION ALL "
                                                 "SELECT 1 FROM memories WHERE hash=?1",
                                                 TextOr(o, "hash", "")));
    } else if (table == "lessons") {
      ASSIGN_OR_RETURN(
          found, store_.db.QueryInt("SELECT 1 FROM lessons WHERE hash=?", TextOr(o, "hash", "")));
    } else if (table == "axioms" || table == "standards") {
      ASSIGN_OR_RETURN(found,
                       store_.db.QueryInt(fmt::format("SELECT 1 FROM {} WHERE text=?", table),
                                          TextOr(o, "text", "")));
    }
    return found.has_value();
  }

  // Inserts the object's fields that are columns of `table` (every field
  // but `id`), names quoted and values bound; other fields are noted.
  Result<int64_t> InsertObject(std::string_view section, std::string_view table,
                               const std::set<std::string>& columns, JsonIn o) {
    o.erase("id");
    if (table == "mem_history") {
      o["mem_id"] = MappedId(o, "mem_id");
      o["superseded_by"] = MappedId(o, "superseded_by");
    }
    std::vector<std::string> names;
    std::vector<const JsonIn*> values;
    for (const auto& [key, value] : o.items()) {
      if (!columns.contains(key)) {
        ignored_.insert(fmt::format("{}.{}", section, key));
        continue;
      }
      names.push_back(QuoteIdent(key));
      values.push_back(&value);
    }
    if (names.empty()) return Fail("{}: a {} row has no field this store knows", a_.file, section);
    std::vector<std::string> marks(names.size(), "?");
    ASSIGN_OR_RETURN(Statement stmt, store_.db.Prepare(fmt::format(
                                         "INSERT INTO {}({}) VALUES({})", QuoteIdent(table),
                                         Join(names, ","), Join(marks, ","))));
    for (size_t i = 0; i < values.size(); ++i)
      TRY(BindJson(stmt, static_cast<int>(i + 1), *values[i]));
    TRY(stmt.Run());
    return store_.db.LastInsertId();
  }

  // Restores the rows of one section into `table` when this store has it.
  Status Restore(std::string_view section, std::string_view table) {
    const std::vector<const JsonIn*> rows = ObjectsOf(doc_, section);
    if (rows.empty()) return Ok();
    ASSIGN_OR_RETURN(bool exists, tableExists(store_, table));
    if (!exists) return Ok();
    if (table == "notes") {
      ASSIGN_OR_RETURN(std::optional<int64_t> any,
                       store_.db.QueryInt("SELECT 1 FROM notes LIMIT 1"));
      if (any) return Ok();
    }
    ASSIGN_OR_RETURN(std::vector<std::string> list, columnsOf(store_.db, table));
    const std::set<std::string> columns(list.begin(), list.end());
    const bool per_project = columns.contains("project") && table != "lessons";
    ASSIGN_OR_RETURN(bool lesson_index, tableExists(store_, "lesson_fts"));
    for (size_t i = 0; i < rows.size(); ++i) {
      JsonIn o = *rows[i];
      if (per_project) {
        std::string project = ProjectOf(o);
        if (!Wanted(project)) continue;
        o["project"] = project;
      }
      TRY(Screen(o, section, i));
      ASSIGN_OR_RETURN(bool here, AlreadyHere(table, o, TextOr(o, "project", label_)));
      if (here) continue;
      ASSIGN_OR_RETURN(int64_t id, InsertObject(section, table, columns, std::move(o)));
      if (table == "lessons" && lesson_index) {
        TRY(store_.db.Run("INSERT INTO lesson_fts(rowid, title, body) VALUES(?,?,?)", id,
                          StripAccents(TextOr(*rows[i], "title", "")),
                          StripAccents(TextOr(*rows[i], "body", ""))));
      }
      ++restored_[std::string(section)];
    }
    return Ok();
  }

  Status Answer(std::ostream& out) const {
    std::vector<std::string> lines = {fmt::format(
        "imported {} memories ({} already present), {} supersession links restored, {} events",
        added_, present_, links_.restored, events_)};
    if (foreign_ > 0) {
      lines.push_back(
          fmt::format("  skipped {} memories belonging to other projects "
                      "(--all-projects to restore a whole store)",
                      foreign_));
    }
    if (untitled_ > 0)
      lines.push_back(fmt::format("  skipped {} memories without a title", untitled_));
    Json restored = Json::Object();
    std::vector<std::string> parts;
    for (const auto& [table, n] : restored_) {
      parts.push_back(fmt::format("{} {}", n, table));
      restored.Set(table, Json(static_cast<long long>(n)));
    }
    if (!parts.empty()) lines.push_back("  restored " + Join(parts, ", "));
    const size_t doc_events = ObjectsOf(doc_, "events").size();
    if (doc_events > 0 && !a_.events) {
      lines.push_back(
          fmt::format("  {} events in this dump were NOT imported. Re-run with --events "
                      "if you are restoring a backup.",
                      doc_events));
    }
    if (measures_ > 0) {
      lines.push_back(fmt::format("  restored {} measure points", measures_));
    } else if (measures_skipped_ > 0) {
      lines.push_back(fmt::format(
          "  {} measure points were NOT imported: this project already has {}. Readings have no "
          "identity, so importing would duplicate the series rather than merge it.",
          measures_skipped_, held_measures_));
    }
    if (links_.dangling > 0) {
      lines.push_back(
          fmt::format("  warning: {} supersession links point outside this dump", links_.dangling));
    }
    for (std::string& line : report_.Lines()) lines.push_back(std::move(line));
    Json ignored = Json::List();
    if (!ignored_.empty()) {
      for (const std::string& field : ignored_) ignored.Push(Json(field));
      lines.push_back("  ignored fields that are not columns of this store: " +
                      Join(std::vector<std::string>(ignored_.begin(), ignored_.end()), ", "));
    }
    Json json = Json::Object();
    json.Set("added", Json(added_));
    json.Set("skipped", Json(present_));
    json.Set("relinked", Json(links_.restored));
    json.Set("dangling", Json(links_.dangling));
    json.Set("events", Json(events_));
    json.Set("foreign", Json(foreign_));
    json.Set("measures", Json(measures_));
    json.Set("measures_skipped", Json(measures_skipped_));
    json.Set("restored", std::move(restored));
    json.Set("untitled", Json(untitled_));
    json.Set("ignored", std::move(ignored));
    report_.AddTo(json);
    return Out(out, a_.json, Join(lines, "\n"), json, now_);
  }

  Store& store_;
  const ImportArgs& a_;
  JsonIn doc_;                        // the document without its memories, once parsed
  ProgressReporter* const progress_;  // nullptr: nobody watches
  const std::string label_;
  const int64_t now_;
  IdMap ids_;
  std::set<int64_t> document_ids_;
  std::vector<DocumentLink> document_links_;
  int64_t seq_ = 0;  // the highest memory id this store has handed out
  Links links_;
  ArrivalReport report_;  // rows skipped or clipped by the checks, cycles broken
  long long added_ = 0, present_ = 0, foreign_ = 0, untitled_ = 0, events_ = 0;
  long long measures_ = 0, measures_skipped_ = 0, held_measures_ = 0;
  std::map<std::string, int64_t> restored_;
  std::set<std::string> ignored_;
};

// Refuses a document that names one memory id twice: its links could not
// be rebuilt without guessing which one is meant.
Status RefuseDuplicateIds(const ImportArgs& a, const std::vector<const JsonIn*>& memories) {
  std::set<int64_t> seen;
  for (const JsonIn* o : memories) {
    std::optional<int64_t> id = OptInt(*o, "id");
    if (id && !seen.insert(*id).second) {
      return Fail(
          "{} holds memory id {} twice; a dump's ids must be unique. Refusing the whole "
          "import",
          a.file, *id);
    }
  }
  return Ok();
}

Status DryRun(Store& store, std::ostream& out, const ImportArgs& a, const JsonIn& doc) {
  int64_t would_add = 0, would_skip = 0;
  std::vector<std::string> titles;
  ArrivalReport report;
  const std::vector<const JsonIn*> memories = ObjectsOf(doc, "memories");
  for (size_t position = 0; position < memories.size(); ++position) {
    const JsonIn* o = memories[position];
    ArrivingTexts texts = JudgeArrivingMemory(*o);
    if (texts.refusal) {
      report.refused.push_back(
          fmt::format("{}: {}", ArrivingName(*o, position), texts.refusal->message()));
      continue;
    }
    if (texts.clipped) report.clipped.push_back(ArrivingName(*o, position));
    const std::string& title = texts.title;
    const std::string hash =
        ContentHash(TextOr(*o, "project", store.env.project), TextOr(*o, "scope", "global"), title);
    ASSIGN_OR_RETURN(std::optional<int64_t> found,
                     store.db.QueryInt("SELECT 1 FROM memories WHERE hash=?", hash));
    if (found) {
      ++would_skip;
    } else {
      ++would_add;
      titles.push_back(title);
    }
  }
  std::vector<std::string> lines = {
      fmt::format("would add {} memories, skip {} already present", would_add, would_skip)};
  for (size_t i = 0; i < titles.size() && i < 20; ++i) lines.push_back("  + " + titles[i]);
  if (a.events) {
    lines.push_back(fmt::format("would append {} events", ObjectsOf(doc, "events").size()));
  }
  for (std::string& line : report.Lines(ArrivalReport::Mood::kWouldBe)) {
    lines.push_back(std::move(line));
  }
  Json list;
  for (const std::string& t : titles) list.Push(Json(t));
  Json json = Json::Object();
  json.Set("would_add", Json(static_cast<long long>(would_add)));
  json.Set("would_skip", Json(static_cast<long long>(would_skip)));
  json.Set("titles", std::move(list));
  json.Set("applied", Json(false));
  report.AddTo(json);
  return Out(out, a.json, Join(lines, "\n"), json, store.env.Now());
}

}  // namespace

Status Import(Store& store, std::ostream& out, const ImportArgs& a, ProgressReporter* progress) {
  if (a.dry_run) {
    ASSIGN_OR_RETURN(JsonIn doc, ReadDocument(a.file));
    TRY(CheckSchemaVersion(doc.contains("schema_version") ? doc["schema_version"] : JsonIn()));
    TRY(RefuseDuplicateIds(a, ObjectsOf(doc, "memories")));
    return DryRun(store, out, a, doc);
  }
  Importer importer(store, a, progress);
  return importer.Run(out);
}

}  // namespace dovrel
