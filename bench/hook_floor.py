#!/usr/bin/env python3
"""The SQL floor of the prompt hook: the statements `dovrel hook-recall` must
run for a prompt (one count per distinct term, then the hit query with BM25),
timed in-process with Python's sqlite3, so without starting a process or
opening the store.

    bench/hook_floor.py KESTRIN_DB PROMPT_FILE

Prints the median in ms over 20 runs and the number of rows the hit query
scores. Terms are taken as the program takes them for ASCII text: runs of
letters and digits, stopwords dropped, a prefix "*" on terms longer than one
character; a term is kept when it matches at least one memory and at most
half of them.
"""
import re
import sqlite3
import statistics
import sys
import time

STOPWORDS = set("""a about all also am an and any are as at be been being both but by can
could did do does doing done each for from further had has have having he her here hers him
his how i if in into is it its just me more most my no nor not now of off on once only or
other our ours out over own same she should so some such than that the their theirs them then
there these they this those through to too under until up us very was we were what when where
which while who whom why will with would you your yours""".split())


def terms_of(prompt):
    terms = []
    for word in re.findall(r"[A-Za-z0-9]+", prompt):
        if word.lower() in STOPWORDS:
            continue
        terms.append(word + "*" if len(word) > 1 else word)
    return terms


def run(db, terms):
    live = db.execute("SELECT COUNT(*) FROM memories").fetchone()[0]
    most = max(live // 2, 1)
    verdict = {}
    for term in terms:
        if term not in verdict:
            n = db.execute("SELECT COUNT(*) FROM (SELECT 1 FROM mem_fts WHERE mem_fts MATCH ? "
                           "LIMIT ?)", (term, most + 1)).fetchone()[0]
            verdict[term] = 0 < n <= most
    query = " OR ".join(t for t in terms if verdict[t])
    rows = db.execute("SELECT m.id, m.mem_type, m.updated_at, m.use_count, m.importance, "
                      "m.confidence, bm25(mem_fts) FROM mem_fts CROSS JOIN memories m ON "
                      "m.id = mem_fts.rowid WHERE mem_fts MATCH ? AND m.superseded_by IS NULL",
                      (query,)).fetchall()
    return len(rows)


def main():
    db = sqlite3.connect(sys.argv[1])
    terms = terms_of(open(sys.argv[2]).read())
    for _ in range(3):
        run(db, terms)
    times = []
    for _ in range(20):
        start = time.perf_counter()
        scored = run(db, terms)
        times.append((time.perf_counter() - start) * 1000)
    print("%.2f %d" % (statistics.median(times), scored))


if __name__ == "__main__":
    main()
