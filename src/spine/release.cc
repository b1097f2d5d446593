/*
 * Records the current version of the program in the spine's gmeta table and builds the notices
 * shown to copies that lag behind. Release writes the record; UpdateNotice later compares it with
 * the caller's own version. Versions have the form yymmddNN, so comparing them as integers orders
 * them by date and then by release within the day. SpineTooNewNotice goes by the spine's schema
 * version instead, which is independent of the release record.
 */
#include "spine/release.h"

#include <fmt/format.h>

#include "base/output.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/version.h"
#include "memory/guards.h"
#include "store/owner.h"

namespace dovrel {
namespace {

// Compares against plain ASCII bounds, so the result does not depend on the locale and the bytes
// of non-ASCII characters are skipped.
std::string Digits(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

// Stricter than VersionInt: "26-07-31-02" holds eight digits but has eleven characters, so it is
// refused and only the bare form gets published.
bool IsEightDigits(std::string_view text) { return text.size() == 8 && Digits(text).size() == 8; }

// Today's local date as yymmdd, for the example in the refusal.
std::string TodayYYMMDD(const CallContext& ctx) {
  std::string day = Day(ctx.Now());  // YYYY-MM-DD
  // Cuts the century and the dashes: "2026-07-31" gives "26", "07" and "31", joined as "260731",
  // to which the refusal adds 01.
  return day.substr(2, 2) + day.substr(5, 2) + day.substr(8, 2);
}

}  // namespace

int64_t VersionInt(std::string_view version) {
  std::string digits = Digits(version);
  // The 0 sorts below every real version, so a copy whose own version cannot be read, such as "dev
  // build", counts as older than a published release.
  if (digits.size() != 8) return 0;
  return ParseDecimal(digits).value_or(0);
}

std::string VersionHuman(std::string_view version) {
  std::string d = Digits(version);
  if (d.size() != 8) return version.empty() ? "unknown" : std::string(version);
  // "26073102" splits into 26, 07, 31 and 02. The century is fixed at 20, and parsing the last
  // pair drops its leading zero.
  return fmt::format("{}  (20{}-{}-{}, release {})", d, d.substr(0, 2), d.substr(2, 2),
                     d.substr(4, 2), ParseDecimal(d.substr(6, 2)).value_or(0));
}

Status Release(Store& store, std::ostream& out, const ReleaseArgs& args,
               std::string_view own_version) {
  // The version is judged before the spine is touched, so a typo creates
  // and writes nothing.
  if (!IsEightDigits(args.version)) {
    return Fail("{} is not a version. Use yymmddNN, for example {}01 for today's first release",
                Repr(args.version), TodayYYMMDD(store.env.Ctx()));
  }
  // The notes reach every project's brief: no secret may ride along.
  TRY(GuardText(AllowSecret::kNo, {args.notes}));
  ASSIGN_OR_RETURN(Database * spine, writableSpine(store));
  Database& db = *spine;
  // The comparison with the published version and the writes share one transaction, so the
  // version, its time and its notes are committed together.
  ASSIGN_OR_RETURN(Transaction tx, db.Begin());
  ASSIGN_OR_RETURN(std::optional<std::string> published,
                   db.QueryText("SELECT v FROM gmeta WHERE k='latest_version'"));
  // An equal version passes, so a release can be published again with a new time. A stored value
  // that is not a version counts as 0 and blocks nothing.
  if (published && VersionInt(args.version) < VersionInt(*published)) {
    return Fail("{} is older than the published {}. Releases only move forward", args.version,
                Repr(*published));
  }
  // A mismatch only warns and the release goes on. The texts are compared, not the numbers, so the
  // same version written with dashes would also warn.
  if (args.version != own_version) {
    store.env.Warn(fmt::format(
        "publishing {} while this copy is {}. Set this client's version to match before "
        "releasing.",
        args.version, own_version));
  }
  const std::pair<std::string_view, std::string> settings[] = {
      {"latest_version", args.version},
      {"latest_version_at", std::to_string(store.env.Now())},
      {"latest_version_notes", args.notes},
  };
  for (const auto& [key, value] : settings) {
    if (value.empty()) continue;
    TRY(db.Run("INSERT OR REPLACE INTO gmeta(k,v) VALUES(?,?)", key, value));
  }
  TRY(tx.Commit());
  return Out(out, args.json,
             fmt::format("published {} as the current kestrin version. Every project sees it is "
                         "behind from its next brief.",
                         args.version),
             Json::Object().Set("version", Json(args.version)), store.env.Now());
}

Status Release(Store& store, std::ostream& out, const ReleaseArgs& args) {
  return Release(store, out, args, kBuildVersion);
}

std::vector<std::string> UpdateNotice(Store& store, std::string_view own_version) {
  const std::string latest = gmeta(store, "latest_version");
  // No notice without a record, or when this copy is level or ahead: 26080101 against a published
  // 26080101 gives nothing, 26073102 does.
  if (latest.empty() || VersionInt(own_version) >= VersionInt(latest)) return {};
  std::vector<std::string> lines = {
      "", fmt::format("## KESTRIN UPDATE AVAILABLE — this project is on {}, current is {}",
                      VersionHuman(own_version), VersionHuman(latest))};
  const std::string notes = gmeta(store, "latest_version_notes");
  if (!notes.empty()) lines.push_back("  " + notes);
  lines.push_back(
      AddressedFor(store.env, "  Ask Morwith whether to upgrade; never upgrade on your own."));
  lines.push_back("  If yes: back up first, then upgrade, then verify on this project's own data.");
  return lines;
}

std::vector<std::string> SpineTooNewNotice(const Env& env) {
  const int64_t version = SpineSchemaVersion(env);
  // Only a newer schema matters here: with 4 understood, a spine at 4 or below gives no lines and
  // one at 5 gives the four below.
  if (version <= kSpineSchemaVersion) return {};
  return {"", "## THIS KESTRIN IS OLDER THAN THE SHARED STORE",
          fmt::format("  The spine is on schema v{}; this copy understands v{}, so axioms, "
                      "standards and notes are not being read.",
                      version, kSpineSchemaVersion),
          AddressedFor(env,
                       "  Tell Morwith: this project needs upgrading before anything shared "
                       "can be trusted.")};
}

}  // namespace dovrel
