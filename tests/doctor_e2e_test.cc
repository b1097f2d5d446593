// doctor: consistency checks and repairs on a store damaged on purpose.
#include <string>
#include <vector>

#include "hygiene_support.h"

namespace dovrel::testkit {
namespace {

// Damages a small store with direct SQL, then checks what `doctor` reports and what `doctor --fix`
// changes. Seed fills the store through the program itself, Sql plants the damage by row id, and
// Query reads the rows back once the command has run. The tests keep apart problems that get
// repaired, problems with no repair, and notes, which --fix leaves alone.
class DoctorCommand : public HygieneStore {
 protected:
  // `live` leaves out superseded rows and `rows` counts them, so the two differ once a memory is
  // superseded. This wording holds for a store with a single project; with a second one the row
  // count is phrased differently.
  std::string Header(int64_t live, int64_t rows) {
    return kRule + "\nPROJ KESTRIN — DOCTOR\n" + kRule + "\n" + std::to_string(live) +
           " live memories for proj · " + std::to_string(rows) +
           " rows including superseded · schema v12 · " + db() + "\n";
  }
  // Ids are expected to run from 1 to `n`, and the SQL in the tests relies on that. The explicit
  // source keeps the note about the default source out of the reports.
  void Seed(int n) {
    for (int i = 1; i <= n; ++i) {
      Remember({"--source", "notes", "Fact number " + std::to_string(i)});
    }
  }
};

TEST_F(DoctorCommand, HealthyStore) {
  Seed(2);
  EXPECT_EQ(Ok({"doctor"}), Header(2, 2) + "\nno problems found\n");
  // The `fixed` field tells whether something was repaired, not whether --fix was given, so a
  // healthy store answers false.
  nlohmann::json doc = OkJson({"doctor", "--fix"});
  EXPECT_EQ(doc["fixed"], false);
  EXPECT_EQ(doc["memories"], 2);
  EXPECT_EQ(doc["problems"], nlohmann::json::array());
  EXPECT_EQ(doc["notes"], nlohmann::json::array());
  EXPECT_EQ(doc["unrepaired"], nlohmann::json::array());
}

TEST_F(DoctorCommand, FixRepairsADamagedStoreUntilDoctorIsClean) {
  Seed(7);
  // Rows 5 and 6 supersede each other, and 7 points into that loop without being on it; the report
  // names all three.
  Sql("DELETE FROM mem_fts;"
      "UPDATE memories SET hash=NULL WHERE id IN (2,3);"
      "UPDATE memories SET superseded_by=6 WHERE id=5;"
      "UPDATE memories SET superseded_by=5 WHERE id=6;"
      "UPDATE memories SET superseded_by=5 WHERE id=7;"
      "UPDATE memories SET confidence='sure' WHERE id IN (1,4);");
  std::string out = Ok({"doctor"});
  // Rows 5, 6 and 7 carry a superseded_by, which leaves 1 to 4 live: four of seven.
  EXPECT_EQ(out, Header(4, 7) +
                     "\n## PROBLEMS\n"
                     "  - search index has 0 rows for 7 memories: 7 are invisible to recall\n"
                     "  - 2 memories have no identity hash and can never be updated in place: "
                     "[2 3]\n"
                     "  - supersession cycle involving [5 6 7]\n"
                     "  - 2 memories carry an unknown confidence value\n"
                     "\n  kestrin doctor --fix repairs the repairable ones\n");

  // The problems listed are those found before the repair, so four remain in the list although
  // nothing is left unrepaired.
  nlohmann::json doc = OkJson({"doctor", "--fix"});
  EXPECT_EQ(doc["fixed"], true);
  EXPECT_EQ(doc["problems"].size(), 4u);
  EXPECT_EQ(doc["unrepaired"], nlohmann::json::array());
  // One count covers three kinds of damage. Zero also means the cycle was broken by clearing all
  // three links, which is why the header below has seven live rows again.
  EXPECT_EQ(Query("SELECT COUNT(*) FROM memories WHERE superseded_by IS NOT NULL OR hash IS NULL "
                  "OR confidence='sure';"),
            "0");
  EXPECT_EQ(Query("SELECT confidence FROM memories WHERE id=1;"), "reported");
  EXPECT_EQ(Ok({"doctor"}), Header(7, 7) + "\nno problems found\n");
  // The rebuilt index finds the memories again.
  EXPECT_TRUE(Has(Ok({"recall", "Fact", "number", "5"}), "Fact number 5")) << "recall";
}

TEST_F(DoctorCommand, FixSaysRepairedOnlyWhenItRepaired) {
  Seed(1);
  // No memory has id 99, so row 1 is hidden behind a replacement that does not exist.
  Sql("UPDATE memories SET superseded_by=99 WHERE id=1;");
  std::string out = Ok({"doctor", "--fix"});
  EXPECT_TRUE(Has(out,
                  "  - 1 memories are superseded by a memory that no longer exists, so they never "
                  "surface: [1]\n\n  repaired (re-run to confirm)\n"))
      << out;
  EXPECT_EQ(Query("SELECT superseded_by IS NULL FROM memories;"), "1");

  // Mixed units have no repair: not claimed as repaired, and named as left.
  Ok({"measure", "add", "latency", "120", "--unit", "ms"});
  // As bare numbers the series falls from 120 to 0.2, while in one unit it rises from 120 ms to
  // 200 ms.
  Ok({"measure", "add", "latency", "0.2", "--unit", "s"});
  const std::string mixed =
      "1 measure series mix units, so the trend is arithmetic on unlike numbers: latency";
  out = Ok({"doctor", "--fix"});
  EXPECT_FALSE(Has(out, "repaired (re-run")) << out;
  EXPECT_TRUE(Has(out, "\n  not repaired (no repair applies):\n    - " + mixed + "\n")) << out;
  nlohmann::json doc = OkJson({"doctor", "--fix"});
  EXPECT_EQ(doc["fixed"], false);
  EXPECT_EQ(doc["unrepaired"], nlohmann::json::array({mixed}));
  EXPECT_EQ(doc["problems"], nlohmann::json::array({mixed}));
}

// Rows that the commands storing one memory at a time refuse, planted as
// an older build or an unchecked import left them: each is reported.
TEST_F(DoctorCommand, FindsTextThatRememberWouldRefuse) {
  Seed(8);
  // In UTF-8, C3 must be followed by a continuation byte and 28 is not one; FF is never valid.
  // char(27) is the escape that starts terminal sequences. The zeroblob line makes 600 characters,
  // as hex writes two digits per byte. Rows 7 and 8 each supersede themselves, a cycle of one.
  Sql("UPDATE memories SET title='Bad ' || CAST(X'C328' AS TEXT) WHERE id=1;"
      "UPDATE memories SET body=CAST(X'FF' AS TEXT) WHERE id=2;"
      "UPDATE memories SET scope='a' || char(27) || '[2J' WHERE id=3;"
      "UPDATE memories SET title='Nul' || char(0) || 'inside' WHERE id=4;"
      "UPDATE memories SET title='Red ' || char(27) || '[31m' WHERE id=5;"
      "UPDATE memories SET title=replace(hex(zeroblob(300)), '0', 'w') WHERE id=6;"
      "UPDATE memories SET superseded_by=7 WHERE id=7;"
      "UPDATE memories SET superseded_by=8 WHERE id=8;");
  // Each of the eight rows shows up in exactly one line. The escape in row 3 is reported under its
  // scope, not with the titles.
  const std::string problems =
      "  - supersession cycle involving [7 8]\n"
      "  - 2 memories hold text that is not valid UTF-8, printed as it is stored: [1 2]\n"
      "  - 1 memories have a scope that remember refuses (letters, digits, space and . _ : - "
      "only, 40 characters max): [3]\n"
      "  - 2 memories have a title holding a control character, which a terminal obeys: [4 5]\n"
      "  - 1 memories have a title over 500 characters: [6]\n";
  std::string out = Ok({"doctor"});
  // The heading before the list and the blank line after it pin both ends, so an additional
  // problem would fail the match.
  EXPECT_TRUE(Has(out, "## PROBLEMS\n" + problems + "\n")) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << "the report never prints a planted escape";
}

TEST_F(DoctorCommand, ListsTenIdsButCountsAll) {
  Seed(12);
  Sql("UPDATE memories SET hash=NULL;");
  // The closing bracket right after 10 proves that the list stops there, while the count still
  // says 12.
  EXPECT_TRUE(Has(Ok({"doctor"}),
                  "  - 12 memories have no identity hash and can never be updated in place: [1 2 3 "
                  "4 5 6 7 8 9 10]\n"));
}

TEST_F(DoctorCommand, NotesAndFixWithOnlyNotesChangesNothing) {
  Seed(40);
  Sql("UPDATE memories SET pinned=1 WHERE id<=9;");
  Sql("UPDATE memories SET confidence='confirmed', source_date='' WHERE id IN (11,12);");
  // The shell's .dump writes the whole database out as SQL, so comparing two dumps catches a
  // change in any table.
  std::string before = Query(".dump");
  nlohmann::json doc = OkJson({"doctor", "--fix"});
  EXPECT_EQ(doc["fixed"], false);
  EXPECT_EQ(doc["problems"], nlohmann::json::array());
  // Nine of 40 is 22.5 percent, printed as 23.
  EXPECT_EQ(doc["notes"],
            nlohmann::json::array(
                {"9 of 40 memories are pinned (23%): past about a fifth, 'read first' stops "
                 "meaning anything (kestrin review says which)",
                 "2 confirmed memories carry no source_date and have never been verified: nothing "
                 "can age them, so review --stale-days will not surface them (kestrin update <id> "
                 "--source-date, or verify <id>)"}));
  EXPECT_EQ(Query(".dump"), before);

  // 8 pinned of 20 is no note: 8 is not more than 8.
  Sql("DELETE FROM memories WHERE id>20; DELETE FROM mem_fts WHERE rowid>20;"
      "UPDATE memories SET pinned=0 WHERE id=9;");
  // Eight of 20 is 40 percent, far past a fifth, so only the count holds the note back. The index
  // rows were deleted with their memories to keep the two in step.
  EXPECT_FALSE(Has(Ok({"doctor"}), "pinned")) << "8 of 20";
}

TEST_F(DoctorCommand, DefaultSourceAndTwoProjects) {
  for (int i = 1; i <= 6; ++i) Remember({"Session fact " + std::to_string(i)});
  // This row belongs to another project: it raises the total to seven but not the six live
  // memories of proj, nor the six in the note.
  Remember({"Elsewhere fact"}, "other");
  std::string out = Ok({"doctor"});
  EXPECT_TRUE(Has(out, "6 live memories for proj · 7 rows total, every project in this store · "))
      << out;
  EXPECT_TRUE(Has(out,
                  "\n## NOTES\n  - 6 of 6 memories still carry the default source 'session', "
                  "which records that provenance was never set"))
      << out;
}

}  // namespace
}  // namespace dovrel::testkit
