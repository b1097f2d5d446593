// This copy's version: yymmddNN, the NNth release of that day. The same
// text is printed by `version`, reported by the MCP server, recorded with a
// release in the spine and compared with the released one in the brief.
#pragma once

namespace dovrel {

inline constexpr const char* kBuildVersion = DOVREL_VERSION;

}  // namespace dovrel
