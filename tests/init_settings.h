// What `init` writes into a project's empty .claude/settings.json for the
// default home: the expectation the unit and end-to-end tests share.
#pragma once

namespace dovrel::testkit {

inline constexpr char kBothHooks[] = R"({
  "hooks": {
    "SessionStart": [
      {
        "hooks": [
          {
            "command": "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel brief",
            "type": "command"
          }
        ],
        "matcher": "startup|resume|clear|compact"
      }
    ],
    "UserPromptSubmit": [
      {
        "hooks": [
          {
            "command": "KESTRIN_HOME=\"$CLAUDE_PROJECT_DIR/kestrin\" dovrel hook-recall",
            "type": "command"
          }
        ]
      }
    ]
  }
}
)";

}  // namespace dovrel::testkit
