/*
 * Holds the SQL that lays out the database and cuts a script into single statements. An index can
 * only be created once its table and columns exist, which in an older file means after migrate has
 * added them. Every CREATE here carries IF NOT EXISTS, so running the SQL again keeps what is
 * there and changes nothing about it. A change of layout therefore needs a step in migrate.cc
 * besides the edit here.
 */
#include "store/schema.h"

#include "base/text.h"

namespace dovrel {

const std::string_view kSchemaSQL = R"sql(
-- Key/value pairs of the store; every value is decimal text.
CREATE TABLE IF NOT EXISTS meta (
    k TEXT PRIMARY KEY,
    v TEXT NOT NULL
);

-- One row per memory, live or superseded.
CREATE TABLE IF NOT EXISTS memories (
    id            INTEGER PRIMARY KEY AUTOINCREMENT, -- never reused
    scope         TEXT NOT NULL DEFAULT 'global',    -- colon-nested, wide to narrow
    mem_type      TEXT NOT NULL DEFAULT 'note',
    title         TEXT NOT NULL,
    body          TEXT NOT NULL DEFAULT '',
    source        TEXT NOT NULL DEFAULT 'session',   -- where the claim came from
    importance    INTEGER NOT NULL DEFAULT 3,        -- 1 to 5
    pinned        INTEGER NOT NULL DEFAULT 0,
    use_count     INTEGER NOT NULL DEFAULT 0,        -- times recalled
    last_used     INTEGER,                           -- time of the last recall
    project       TEXT NOT NULL DEFAULT '',          -- label of the owning project
    superseded_by INTEGER,                           -- the memory that replaced it
    -- The day the thing happened, which is not when it was written down: an
    -- incident recorded a week or years later is the normal case.
    happened_on   TEXT NOT NULL DEFAULT '',
    snooze_until  INTEGER,                           -- hidden until this time
    review_on     INTEGER,                           -- to be reviewed from this time
    confidence    TEXT NOT NULL DEFAULT 'reported',  -- rates the source
    source_date   TEXT NOT NULL DEFAULT '',
    verified_at   INTEGER,                           -- time of the last re-check
    -- The commit the claim was true against. Confidence rates the source;
    -- this dates the claim to a tree, so a later session can prove nothing
    -- has moved instead of re-deriving the fact from the files.
    source_commit TEXT NOT NULL DEFAULT '',
    -- Whose claim this is: marks a memory that arrived from somewhere other
    -- than this project's own work. Recall says so instead of silently
    -- down-ranking it; it never enters the score, which confidence covers.
    trust         TEXT NOT NULL DEFAULT 'stated',
    valid_from    TEXT NOT NULL DEFAULT '',          -- day the claim became true
    -- Day the claim stops being true, where known in advance. Unlike
    -- snooze_until (hide it until) and review_on (remind about it): after
    -- valid_to the claim is simply not the case any more.
    valid_to      TEXT NOT NULL DEFAULT '',
    hash          TEXT UNIQUE,                       -- identity: project, scope, normalised title
    created_at    INTEGER NOT NULL,
    updated_at    INTEGER NOT NULL
);

-- The optional sales pipeline.
CREATE TABLE IF NOT EXISTS leads (
    id          INTEGER PRIMARY KEY AUTOINCREMENT,
    project     TEXT NOT NULL DEFAULT '',
    name        TEXT NOT NULL,
    company     TEXT NOT NULL DEFAULT '',
    role        TEXT NOT NULL DEFAULT '',
    channel     TEXT NOT NULL DEFAULT '',
    url         TEXT NOT NULL DEFAULT '',
    email       TEXT NOT NULL DEFAULT '',
    segment     TEXT NOT NULL DEFAULT '',
    status      TEXT NOT NULL DEFAULT 'new',
    tier        TEXT NOT NULL DEFAULT '',
    value_est   INTEGER NOT NULL DEFAULT 0,
    next_action TEXT NOT NULL DEFAULT '',
    next_date   TEXT NOT NULL DEFAULT '',
    notes       TEXT NOT NULL DEFAULT '',
    created_at  INTEGER NOT NULL,
    updated_at  INTEGER NOT NULL
);

-- The append-only activity log.
CREATE TABLE IF NOT EXISTS events (
    id      INTEGER PRIMARY KEY AUTOINCREMENT,
    project TEXT NOT NULL DEFAULT '',
    ts      INTEGER NOT NULL,
    scope   TEXT NOT NULL DEFAULT 'global',
    kind    TEXT NOT NULL DEFAULT 'note',
    actor   TEXT NOT NULL DEFAULT 'claude',
    summary TEXT NOT NULL,
    ref     TEXT NOT NULL DEFAULT ''
);

-- Archived versions of memories, written before every replacement or deletion.
CREATE TABLE IF NOT EXISTS mem_history (
    id            INTEGER PRIMARY KEY AUTOINCREMENT,
    project       TEXT NOT NULL DEFAULT '',
    mem_id        INTEGER NOT NULL,
    scope         TEXT NOT NULL,
    mem_type      TEXT NOT NULL,
    title         TEXT NOT NULL,
    body          TEXT NOT NULL DEFAULT '',
    source        TEXT NOT NULL DEFAULT '',
    source_date   TEXT NOT NULL DEFAULT '',
    source_commit TEXT NOT NULL DEFAULT '',
    confidence    TEXT NOT NULL DEFAULT 'reported',
    importance    INTEGER NOT NULL DEFAULT 3,
    pinned        INTEGER NOT NULL DEFAULT 0,
    superseded_by INTEGER,
    action        TEXT NOT NULL,
    reason        TEXT NOT NULL DEFAULT '',
    archived_at   INTEGER NOT NULL
);

-- Identities of forgotten memories.
CREATE TABLE IF NOT EXISTS tombstones (
    hash         TEXT PRIMARY KEY,
    project      TEXT NOT NULL DEFAULT '',
    scope        TEXT NOT NULL,
    title        TEXT NOT NULL,
    reason       TEXT NOT NULL DEFAULT '',
    forgotten_at INTEGER NOT NULL
);

-- Numbers that only mean something as a series: a memory answers what is
-- true, a measure answers what the value was and which way it is going.
CREATE TABLE IF NOT EXISTS measures (
    id         INTEGER PRIMARY KEY AUTOINCREMENT,
    project    TEXT NOT NULL DEFAULT '',
    scope      TEXT NOT NULL DEFAULT 'global',
    key        TEXT NOT NULL,
    label      TEXT NOT NULL DEFAULT '',
    value      REAL NOT NULL,
    unit       TEXT NOT NULL DEFAULT '',
    taken_on   TEXT NOT NULL DEFAULT '',
    taken_at   INTEGER NOT NULL,
    source     TEXT NOT NULL DEFAULT 'session',
    confidence TEXT NOT NULL DEFAULT 'reported',
    ref        TEXT NOT NULL DEFAULT '',
    note       TEXT NOT NULL DEFAULT '',
    created_at INTEGER NOT NULL
);

-- An optional band per measure key. Absent means the series is recorded but
-- never judged: most keys have no answer to whether a number is good.
CREATE TABLE IF NOT EXISTS measure_limits (
    project    TEXT NOT NULL DEFAULT '',
    key        TEXT NOT NULL,
    low        REAL,                      -- NULL: no lower bound
    high       REAL,                      -- NULL: no upper bound
    better     TEXT NOT NULL DEFAULT '',
    unit       TEXT NOT NULL DEFAULT '',
    why        TEXT NOT NULL DEFAULT '',
    updated_at INTEGER NOT NULL,
    PRIMARY KEY (project, key)
);
)sql";

// The tokenizer folds case and strips diacritics, so a search for "cafe" also finds "Café". No
// content option is given, so FTS5 keeps its own copy of title and body, which has to follow each
// change of a memory. Another tokenizer or column written here does not reach an existing mem_fts:
// that table must be dropped, created again and refilled, as RebuildFts does for files below
// version 6.
const std::string_view kMemFtsSQL =
    "CREATE VIRTUAL TABLE IF NOT EXISTS mem_fts USING fts5(\n"
    "    title, body, tokenize=\"unicode61 remove_diacritics 2\"\n"
    ")";

// Columns matched by equality stand before the one that orders the rows: idx_measure_key finds one
// key of a project and reads its values by taken_at. The two partial indexes leave out NULL rows,
// so SQLite uses them only where the query rules NULL out, as review_on <= ? does. The length is
// part of the array's type: one more statement means raising 15, and a number too high would leave
// an empty statement at the end.
const std::array<std::string_view, 15> kIndexSQL = {
    "CREATE INDEX IF NOT EXISTS idx_mem_project ON memories(project)",
    "CREATE INDEX IF NOT EXISTS idx_event_project ON events(project)",
    "CREATE INDEX IF NOT EXISTS idx_mem_scope ON memories(scope)",
    "CREATE INDEX IF NOT EXISTS idx_mem_type ON memories(mem_type)",
    "CREATE INDEX IF NOT EXISTS idx_mem_live ON memories(superseded_by)",
    "CREATE INDEX IF NOT EXISTS idx_lead_status ON leads(status)",
    "CREATE INDEX IF NOT EXISTS idx_event_ts ON events(ts)",
    "CREATE INDEX IF NOT EXISTS idx_event_scope ON events(scope)",
    "CREATE INDEX IF NOT EXISTS idx_measure_key ON measures(project, key, taken_at)",
    // The session brief's counts and lists, each answered from one index
    // rather than by reading every live memory of the project: the counts
    // per scope, the lists by type (the index alone orders them), the pinned
    // ones, what changed lately, what is due for review, what woke up.
    "CREATE INDEX IF NOT EXISTS idx_mem_live_scope ON memories(project, superseded_by, scope)",
    "CREATE INDEX IF NOT EXISTS idx_mem_live_type ON memories(project, superseded_by, mem_type, "
    "pinned, importance, updated_at, snooze_until)",
    "CREATE INDEX IF NOT EXISTS idx_mem_pinned ON memories(project, pinned, superseded_by)",
    "CREATE INDEX IF NOT EXISTS idx_mem_recent ON memories(project, superseded_by, updated_at)",
    "CREATE INDEX IF NOT EXISTS idx_mem_review ON memories(project, superseded_by, review_on) "
    "WHERE review_on IS NOT NULL",
    "CREATE INDEX IF NOT EXISTS idx_mem_snooze ON memories(project, snooze_until) "
    "WHERE snooze_until IS NOT NULL",
};

// Comments are removed before the cut at semicolons because they may hold some: "down-ranking it;
// it never enters the score" in kSchemaSQL would otherwise end the CREATE TABLE of memories
// halfway. Neither pass knows quotes or BEGIN and END, so the input must have no "--" or ";"
// inside a literal and no trigger body. The pieces lose their semicolon but keep the blanks and
// line feeds around them.
std::vector<std::string> splitStatements(std::string_view sql) {
  std::vector<std::string> lines = Split(sql, "\n");
  for (auto& line : lines) {
    // Cuts from the first "--" to the end of the line; a line that is only a comment stays as a
    // blank one.
    if (size_t dash = line.find("--"); dash != std::string::npos) line.resize(dash);
  }
  std::vector<std::string> statements;
  // The line feed put back between lines keeps the last word of one apart from the first of the
  // next.
  for (auto& piece : Split(Join(lines, "\n"), ";")) {
    // Drops pieces without any SQL, such as the line feed after the last semicolon of kSchemaSQL.
    if (!TrimSpace(piece).empty()) statements.push_back(std::move(piece));
  }
  return statements;
}

}  // namespace dovrel
