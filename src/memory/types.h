// Memory types and the decay tiers they fall into.
#pragma once

#include <span>
#include <string_view>

namespace dovrel {

// Tier A and B types never decay, C fades over about 60 days, D over about
// 4; every other type, the document types included, is tier N.
inline constexpr std::string_view kTierATypes[] = {"infra", "access", "gotcha"};
inline constexpr std::string_view kTierBTypes[] = {"decision", "constraint", "commitment"};
inline constexpr std::string_view kTierCTypes[] = {"preference", "relationship"};
inline constexpr std::string_view kTierDTypes[] = {"incident", "state"};
inline constexpr std::string_view kDocumentTypes[] = {"knowledge", "brand",  "sop",    "process",
                                                      "standard",  "policy", "report", "note"};

// The tier letter of a memory type: 'A', 'B', 'C', 'D', or 'N' for any other
// type (compared exactly, case-sensitively).
char TierOf(std::string_view mem_type);

}  // namespace dovrel
