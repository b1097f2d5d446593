// The project database's schema: tables, the full-text table and indexes.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace dovrel {

// The schema version this build reads and writes.
inline constexpr int kSchemaVersion = 12;

// CREATE TABLE IF NOT EXISTS statements for every table, with SQL line
// comments; run through splitStatements.
extern const std::string_view kSchemaSQL;

// Creates the full-text table of memories.
extern const std::string_view kMemFtsSQL;

// The indexes, created after migration, in this order.
extern const std::array<std::string_view, 15> kIndexSQL;

// The statements of an SQL text: "--" comments dropped to the end of their
// line, then split at ";", blank pieces skipped. Quotes are not considered,
// so the text must not hold "--" or ";" inside string literals.
std::vector<std::string> splitStatements(std::string_view sql);

}  // namespace dovrel
