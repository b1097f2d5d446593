/*
 * Finds a memory type's decay tier by a linear search of the header's short tables, tried from A
 * to D.
 */
#include "memory/types.h"

#include <algorithm>

namespace dovrel {
namespace {

bool ContainsType(std::span<const std::string_view> types, std::string_view t) {
  return std::find(types.begin(), types.end(), t) != types.end();
}

}  // namespace

char TierOf(std::string_view mem_type) {
  if (ContainsType(kTierATypes, mem_type)) return 'A';
  if (ContainsType(kTierBTypes, mem_type)) return 'B';
  if (ContainsType(kTierCTypes, mem_type)) return 'C';
  if (ContainsType(kTierDTypes, mem_type)) return 'D';
  // A misspelled or empty type also ends here, so 'N' does not prove the type is known.
  return 'N';
}

}  // namespace dovrel
