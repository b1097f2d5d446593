// The store in its own temporary home that the tests of the writing commands
// (remember, prefer, update, verify, get, promote) share.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/identity.h"
#include "store_fixture.h"
#include "support.h"

namespace dovrel::testkit::writes {

using Json = nlohmann::ordered_json;

constexpr char kKnownTypes[] =
    "access, brand, commitment, constraint, decision, gotcha, incident, infra, knowledge, note, "
    "policy, preference, process, relationship, report, sop, standard, state";
constexpr char kSecretRefusal[] =
    "refusing to store what looks like a credential. The kestrin is plaintext SQLite: store a "
    "pointer (vault item, file path), not the value. Override with --allow-secret only if this is "
    "a false positive";
constexpr char kSecret[] = "password: hunter2hunter2";

inline std::string Hex(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

inline std::string Today() { return LocalTime(time(nullptr), "%Y-%m-%d"); }

// The first "#<digits>" in a command's output.
inline int64_t IdIn(const std::string& text) {
  const size_t hash = text.find('#');
  return hash == std::string::npos ? -1 : std::atoll(text.c_str() + hash + 1);
}

// A command line that must be refused, and the message it must give.
struct Refusal {
  std::vector<std::string> args;  // after the command word
  std::string message;
};

// A store of its own in a temporary project directory; the project label
// is therefore "proj".
class MemoryStoreTest : public StoreFixture {
 protected:
  using StoreFixture::StoreFixture;

  // "Changes nothing" is checked on the store's full SQL dump: the schema,
  // every row of every table (memories, history, tombstones, meta), the
  // full-text index's shadow tables and the AUTOINCREMENT counters. Unlike a
  // byte comparison of the file it does not depend on how SQLite lays out
  // pages or when it checkpoints the WAL, and a difference shows as the
  // very rows that changed.
  std::string Dump() { return Sqlite(db(), ".dump"); }

  void ExpectRefused(const std::vector<std::string>& args, const std::string& message,
                     const std::string& in = "") {
    SCOPED_TRACE(JoinWords(args));
    ExpectRefusedUnchanged(
        db(), [&] { return Run(args, in); }, message);
  }
};

}  // namespace dovrel::testkit::writes
