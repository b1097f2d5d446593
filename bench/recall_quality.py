#!/usr/bin/env python3
"""Recall quality on real text: does `dovrel recall` put the answer first?

    bench/recall_quality.py [--queries N] [--baseline OTHER_DOVREL] [--no-hook]

Data: git-history.jsonl.gz (BENCH_DATA, default /work/shared/bench-data/):
13,508 commits of a large C project stored as memories (subject as title,
message as body, top directory as scope, commit time as creation time) and
1,359 later commits whose subjects are the questions; each question's
targets are the earlier commits it cites.

Memory type: `gotcha` when the subject says fix, bug, crash or regression
(as a word), `decision` otherwise. The rows are inserted with SQL with the
columns `dovrel remember` writes, keeping the data set's ids; then
`dovrel reindex` builds the full-text index through the program's own code.
Subjects that repeat within one scope ("Seventh batch") keep every commit:
the identity hash of a repeat is made distinct by its id.

Measured, for each build:
  fresh      every question asked once with --no-touch on the fresh store;
  after use  on a copy, the questions asked once each in order, as an agent
             would: each answer measured as it comes, then a use counted for
             its first 8 memories (recall's default --n), with the very
             statement recall itself runs, so later questions see the uses
             of earlier ones. R@10 is also given per block of questions.
  hook       `dovrel hook-recall --no-clock --no-nudge` with the question as
             the prompt: hit@3 (a target among the hints printed), and how
             often it printed hints at all. On the fresh store and on the
             store after use. The hook gives its search half a second and
             is silent past it: a silent answer is asked again (up to 3
             times), but on a machine so busy that the hook takes half a
             second, these figures (and the comparison with --baseline)
             measure the time-out more than the ranking.
The floor, from the same run and the same rows: bare FTS5 BM25 in the
sqlite3 module, the same full-text query recall builds (AND, else OR), the
same weights (title 8, body 1), ordered by BM25 alone.

R@k is the share of all targets found among the first k results; MRR is the
mean over questions of 1/rank of the first target within the first 10
(0 when none is).

With --baseline, a second build (say, the one before a change) is measured
the same way, and the hook's decisions to speak are compared prompt by
prompt.
"""
import argparse
import gzip
import hashlib
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile
import time
import unicodedata

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT = "benchgit"
TOUCHED = 8  # recall's default --n: what an agent's recall counts as used
GOTCHA = re.compile(r"\b(fix|fixes|fixed|fixing|bug|bugs|crash|crashes|regression)\b", re.I)


def load(path):
    memories, queries = [], []
    with gzip.open(path, "rt", encoding="utf-8") as f:
        for line in f:
            row = json.loads(line)
            (memories if row["kind"] == "memory" else queries).append(row)
    ids = {m["id"] for m in memories}
    queries = [q for q in queries if any(t in ids for t in q["targets"])]
    return memories, queries


def norm_title(title):
    return " ".join(re.sub(r"[^\w\s]|_", " ", title.lower()).split())


def build_store(dovrel, home, memories):
    if os.path.exists(home):
        shutil.rmtree(home)
    os.makedirs(home)
    env = dict(os.environ, KESTRIN_HOME=home, KESTRIN_PROJECT=PROJECT)
    subprocess.run([dovrel, "reindex"], env=env, check=True, capture_output=True)
    if not os.path.exists(os.path.join(home, "kestrin.db")):
        raise SystemExit(f"dovrel did not create its store in {home}; "
                         "choose a --work directory outside any git checkout")
    seen, rows = set(), []
    for m in memories:
        key = (m["scope"], norm_title(m["title"]))
        ident = PROJECT + "\0" + m["scope"] + "\0" + key[1]
        if key in seen:
            ident += "\0" + str(m["id"])
        seen.add(key)
        mem_type = "gotcha" if GOTCHA.search(m["title"]) else "decision"
        rows.append((m["id"], PROJECT, m["scope"], mem_type, m["title"], m["body"],
                     hashlib.sha256(ident.encode()).hexdigest(), m["time"], m["time"]))
    db = sqlite3.connect(os.path.join(home, "kestrin.db"))
    with db:
        db.executemany(
            "INSERT INTO memories(id,project,scope,mem_type,title,body,source,importance,pinned,"
            "confidence,source_date,happened_on,snooze_until,review_on,verified_at,source_commit,"
            "trust,valid_from,valid_to,hash,created_at,updated_at) "
            "VALUES(?,?,?,?,?,?,'session',3,0,'reported','','',NULL,NULL,NULL,'','stated','','',"
            "?,?,?)", rows)
    db.close()
    subprocess.run([dovrel, "reindex"], env=env, check=True, capture_output=True)
    subprocess.run([dovrel, "vacuum"], env=env, check=True, capture_output=True)
    gotchas = sum(1 for r in rows if r[3] == "gotcha")
    return gotchas


def copy_store(src, dst):
    if os.path.exists(dst):
        shutil.rmtree(dst)
    shutil.copytree(src, dst)


# --- the floor: recall's full-text query, ranked by BM25 alone ----------------

def fts_terms(text):
    """The terms of recall's full-text query: runs of letters and decimal
    digits, accents stripped; a longer term is a prefix, an operator word quoted."""
    folded = "".join(c for c in unicodedata.normalize("NFD", text.replace('"', " "))
                     if unicodedata.category(c) != "Mn")
    terms, term = [], ""
    for c in folded + " ":
        category = unicodedata.category(c)
        if category.startswith("L") or category == "Nd":
            term += c
            continue
        if term:
            terms.append(term)
        term = ""
    out = []
    for t in terms:
        if t in ("AND", "OR", "NOT", "NEAR"):
            t = '"' + t + '"'
        out.append(t if len(t) == 1 else t + "*")
    return out


def fts_query(text, joiner):
    return (" " + joiner + " ").join(fts_terms(text))


def bm25_top(db, text, k):
    for joiner in ("AND", "OR"):
        q = fts_query(text, joiner)
        if not q:
            return []
        try:
            rows = db.execute(
                "SELECT rowid FROM mem_fts WHERE mem_fts MATCH ? "
                "ORDER BY bm25(mem_fts, 8.0, 1.0) LIMIT ?", (q, k)).fetchall()
        except sqlite3.OperationalError:
            rows = []
        if rows:
            return [r[0] for r in rows]
    return []


# --- the program --------------------------------------------------------------

def recall_ids(dovrel, home, text, n=10):
    env = dict(os.environ, KESTRIN_HOME=home, KESTRIN_PROJECT=PROJECT)
    r = subprocess.run([dovrel, "recall", "--json", "--n", str(n), "--no-touch", "--", text],
                       env=env, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"recall failed on {text!r}: {r.stderr}")
    doc = json.loads(r.stdout)
    return [m["id"] for m in doc["results"]] if doc["matched"] else []


def count_use(home, ids, now):
    db = sqlite3.connect(os.path.join(home, "kestrin.db"))
    with db:
        for i in ids:
            db.execute("UPDATE memories SET use_count=use_count+1, last_used=? WHERE id=?",
                       (now, i))
    db.close()


HINT = re.compile(r"^  #(\d+) ", re.M)


def hook_ids(dovrel, home, text, attempts=3):
    """The ids of the hints the hook prints. The hook gives its search half a
    second and stays silent past it, so on a busy machine silence may be a
    time-out: a silent answer is asked again, up to `attempts` times (hints,
    once printed, are never a time-out)."""
    env = dict(os.environ, KESTRIN_HOME=home, KESTRIN_PROJECT=PROJECT)
    for _ in range(attempts):
        r = subprocess.run([dovrel, "hook-recall", "--no-clock", "--no-nudge"], env=env,
                           input=json.dumps({"prompt": text}), capture_output=True, text=True)
        if r.returncode != 0:
            raise SystemExit(f"hook-recall failed on {text!r}: {r.stderr}")
        ids = [int(x) for x in HINT.findall(r.stdout)]
        if ids:
            return ids
    return []


# --- figures ------------------------------------------------------------------

class Tally:
    def __init__(self):
        self.found = {1: 0, 5: 0, 10: 0}
        self.targets = 0
        self.rr = 0.0
        self.questions = 0

    def add(self, ranked, targets):
        self.targets += len(targets)
        self.questions += 1
        for k in self.found:
            self.found[k] += len(targets & set(ranked[:k]))
        for rank, i in enumerate(ranked[:10], 1):
            if i in targets:
                self.rr += 1 / rank
                break

    def row(self, name):
        t = max(self.targets, 1)
        return "%-34s %6.1f %6.1f %6.1f %7.3f" % (
            name, 100 * self.found[1] / t, 100 * self.found[5] / t, 100 * self.found[10] / t,
            self.rr / max(self.questions, 1))


def measure(dovrel, name, pristine, queries, work, hook, recall=True):
    fresh, used = Tally(), Tally()
    blocks = []
    home = os.path.join(work, "used-" + name)
    if not recall:
        return fresh, used, blocks, measure_hook(dovrel, [("fresh", pristine)], queries)
    for q in queries:
        fresh.add(recall_ids(dovrel, pristine, q["text"]), q["targets"])
    copy_store(pristine, home)
    block = Tally()
    size = max(1, (len(queries) + 3) // 4)
    for i, q in enumerate(queries):
        ranked = recall_ids(dovrel, home, q["text"])
        used.add(ranked, q["targets"])
        block.add(ranked, q["targets"])
        count_use(home, ranked[:TOUCHED], int(time.time()))
        if (i + 1) % size == 0 or i + 1 == len(queries):
            blocks.append((block.questions, 100 * block.found[10] / max(block.targets, 1)))
            block = Tally()
    hooks = measure_hook(dovrel, [("fresh", pristine), ("after use", home)], queries) if hook else {}
    return fresh, used, blocks, hooks


def measure_hook(dovrel, stores, queries):
    hooks = {}
    for label, store in stores:
        spoke, hit, shown = 0, 0, []
        for q in queries:
            ids = hook_ids(dovrel, store, q["text"])
            shown.append(ids)
            spoke += bool(ids)
            hit += bool(q["targets"] & set(ids[:3]))
        hooks[label] = (spoke, hit, shown)
    return hooks


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--data", default=os.environ.get(
        "BENCH_DATA", "/work/shared/bench-data/git-history.jsonl.gz"))
    p.add_argument("--dovrel", default=os.environ.get("DOVREL", os.path.join(ROOT, "build/normal/dovrel")))
    p.add_argument("--baseline", help="a second dovrel build measured the same way")
    p.add_argument("--queries", type=int, default=0,
                   help="use this many questions, spread evenly over the set (0: all)")
    p.add_argument("--no-hook", action="store_true", help="skip the prompt hook's figures")
    p.add_argument("--hook-only", action="store_true",
                   help="only the prompt hook, on the fresh store")
    # Outside any git checkout: a store directory inside a linked worktree
    # is taken to be the main worktree's.
    p.add_argument("--work", default=os.path.join(tempfile.gettempdir(), "dovrel-recall-quality"))
    args = p.parse_args()

    memories, queries = load(args.data)
    ids = {m["id"] for m in memories}
    for q in queries:
        q["targets"] = {t for t in q["targets"] if t in ids}
    if args.queries and args.queries < len(queries):
        step = len(queries) / args.queries
        queries = [queries[int(i * step)] for i in range(args.queries)]

    os.makedirs(args.work, exist_ok=True)
    os.environ.update(TZ="UTC", HOME=os.path.join(args.work, "home"),
                      CLAUDE_CONFIG_DIR=os.path.join(args.work, "claude"))
    os.makedirs(os.environ["HOME"], exist_ok=True)
    os.makedirs(os.environ["CLAUDE_CONFIG_DIR"], exist_ok=True)
    pristine = os.path.join(args.work, "fresh")
    gotchas = build_store(args.dovrel, pristine, memories)
    print(f"store: {len(memories)} memories ({gotchas} gotcha: subject says fix/bug/crash/"
          f"regression; {len(memories) - gotchas} decision); {len(queries)} questions, "
          f"{sum(len(q['targets']) for q in queries)} targets")

    started = time.time()
    floor = Tally()
    db = sqlite3.connect(os.path.join(pristine, "kestrin.db"))
    for q in queries:
        floor.add(bm25_top(db, q["text"], 10), q["targets"])
    db.close()

    builds = [("dovrel", args.dovrel)]
    if args.baseline:
        builds.append(("baseline", args.baseline))
    results = {name: measure(path, name, pristine, queries, args.work,
                             not args.no_hook, not args.hook_only)
               for name, path in builds}

    if not args.hook_only:
        print("%-34s %6s %6s %6s %7s" % ("", "R@1", "R@5", "R@10", "MRR@10"))
        print(floor.row("floor: bare FTS5 BM25"))
        for name, _ in builds:
            fresh, used, blocks, _ = results[name]
            print(fresh.row(f"{name} recall, fresh"))
            print(used.row(f"{name} recall, after use"))
        for name, _ in builds:
            blocks = results[name][2]
            print(f"{name} after use, R@10 by block: " +
                  ", ".join("%.1f (%d q)" % (r, n) for n, r in blocks))
    if not args.no_hook:
        for name, _ in builds:
            for label, (spoke, hit, _) in results[name][3].items():
                print("%s hook-recall, %s: hit@3 %.1f%% of questions; hints printed for %d of %d"
                      % (name, label, 100 * hit / len(queries), spoke, len(queries)))
        if args.baseline:
            # Only the fresh store is the same for both builds: after use,
            # each build has counted the uses of its own answers.
            a = results["dovrel"][3]["fresh"][2]
            b = results["baseline"][3]["fresh"][2]
            differ = sum(1 for x, y in zip(a, b) if bool(x) != bool(y))
            print(f"hook-recall, fresh: spoke differently from the baseline on "
                  f"{differ} of {len(queries)} prompts")
    print("elapsed %.0f s" % (time.time() - started))


if __name__ == "__main__":
    main()
