#!/usr/bin/env python3
"""Writes a deterministic store of N realistic memories for the benchmarks.

    bench/gen_store.py N KESTRIN_HOME

The rows are inserted with SQL exactly as `dovrel remember` would write them
(same columns, defaults, identity hash of project, scope and normalised
title), then `dovrel reindex` builds the full-text index through the
program's own code. Titles and bodies are ASCII, so the title normalisation
used for the hash is the plain ASCII rule (lower-case, every other character
a blank, blanks collapsed), identical to the program's.

Vocabulary is chosen so that:
  - "deploy" appears in about 30% of memories (the broad query),
  - "kestrelfix" appears in exactly 12 memories (the narrow query),
  - "xylophonequartz" appears nowhere (the miss).
"""
import hashlib
import os
import random
import re
import sqlite3
import subprocess
import sys

PROJECT = "benchapp"
SCOPES = ["global", "infra", "infra:db", "infra:db:replica", "api", "api:auth", "api:billing",
          "web", "web:checkout", "ci", "ci:release", "team", "docs", "mobile", "data:etl"]
TYPES = ["infra", "access", "gotcha", "decision", "constraint", "commitment", "preference",
         "relationship", "incident", "state", "knowledge", "sop", "process", "standard", "policy",
         "report", "note", "brand"]
SUBJECTS = ["postgres", "redis", "nginx", "kafka", "the billing service", "the auth gateway",
            "terraform", "the staging cluster", "the CI runner", "webpack", "the mobile app",
            "the ETL job", "cron", "the search index", "S3 uploads", "the cache layer",
            "the payment webhook", "feature flags", "the rate limiter", "log shipping"]
VERBS = ["needs", "breaks without", "must run before", "is configured through", "times out on",
         "depends on", "was migrated to", "retries", "rejects", "caches", "rotates", "pins"]
OBJECTS = ["a warm connection pool", "the v2 schema", "UTC timestamps", "idempotency keys",
           "the old TLS certificate", "a 30 second timeout", "the read replica", "env vars",
           "the feature branch", "a manual approval", "JSON logs", "the blue environment",
           "port 8443", "the service account", "nightly backups", "the lockfile"]
FILLER = ["Checked against the runbook.", "See the incident notes from last quarter.",
          "Owner is the platform team.", "This bit us twice already.",
          "The docs are out of date on this.", "Confirmed in the staging logs.",
          "Workaround until the upstream fix lands.", "Measured on the production dashboard.",
          "Do not change without telling ops.", "Applies to every region."]


def norm_title(title):
    lowered = title.lower()
    return " ".join(re.sub(r"[^a-z0-9\s]", " ", lowered).split())


def content_hash(project, scope, title):
    data = project.encode() + b"\0" + scope.encode() + b"\0" + norm_title(title).encode()
    return hashlib.sha256(data).hexdigest()


def memories(n, rng):
    narrow = set(rng.sample(range(n), min(12, n)))
    seen = set()
    for i in range(n):
        scope = rng.choice(SCOPES)
        title = f"{rng.choice(SUBJECTS)} {rng.choice(VERBS)} {rng.choice(OBJECTS)} #{i}"
        parts = [f"{rng.choice(SUBJECTS).capitalize()} {rng.choice(VERBS)} {rng.choice(OBJECTS)}."]
        parts += rng.sample(FILLER, 2)
        if rng.random() < 0.30:
            parts.append("Check this before every deploy.")
        if i in narrow:
            parts.append("Tracked as kestrelfix in the tracker.")
        key = (scope, norm_title(title))
        if key in seen:
            continue
        seen.add(key)
        yield scope, rng.choice(TYPES), title, " ".join(parts), rng.randint(1, 5), i


def main():
    n = int(sys.argv[1])
    home = sys.argv[2]
    dovrel = os.environ.get("DOVREL", "dovrel")
    os.makedirs(home, exist_ok=True)
    # The database is named outright: a home inside a linked git worktree
    # would otherwise share the main worktree's store.
    env = dict(os.environ, KESTRIN_HOME=home, KESTRIN_DB=os.path.join(home, "kestrin.db"),
               KESTRIN_PROJECT=PROJECT)
    # Let the program create and migrate the schema first.
    subprocess.run([dovrel, "reindex"], env=env, check=True, capture_output=True)
    rng = random.Random(20261214)
    base = 1_780_000_000
    db = sqlite3.connect(os.path.join(home, "kestrin.db"))
    with db:
        db.executemany(
            "INSERT INTO memories(project,scope,mem_type,title,body,source,importance,pinned,"
            "confidence,source_date,happened_on,snooze_until,review_on,verified_at,source_commit,"
            "trust,valid_from,valid_to,hash,created_at,updated_at) "
            "VALUES(?,?,?,?,?,'session',?,0,'reported','','',NULL,NULL,NULL,'','stated','','',?,?,?)",
            [(PROJECT, scope, typ, title, body, importance, content_hash(PROJECT, scope, title),
              base + i * 60, base + i * 60)
             for scope, typ, title, body, importance, i in memories(n, rng)])
    db.close()
    subprocess.run([dovrel, "reindex"], env=env, check=True, capture_output=True)
    subprocess.run([dovrel, "vacuum"], env=env, check=True, capture_output=True)


if __name__ == "__main__":
    main()
