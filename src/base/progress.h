// How far a long command has got, for a person watching a terminal: one
// line on standard error (done/total, rate, time left) that is redrawn in
// place and cleared at the end, or plain lines now and then on a terminal
// that cannot redraw (TERM=dumb). It appears only once the work has run for
// about a second, so quick commands look exactly as before.
//
// Operations receive a `ProgressReporter*` through their call; nullptr
// means nobody is watching (a pipe, a file, a tool call), and every use
// below is then a no-op. A reporter never writes to standard output and
// never fails the command: a write that fails (a closed terminal: EIO)
// silences it for good.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"

namespace dovrel {

class ProgressReporter {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  enum class Style {
    kRedraw,  // one line, redrawn with a carriage return, cleared at the end
    kLines,   // a plain line every few seconds (a terminal without cursor control)
  };

  // Writes to `fd` (not owned) in `style`, reading the time from `clock`.
  // The quiet first second is counted from now.
  ProgressReporter(int fd, Style style, Clock clock = &std::chrono::steady_clock::now);
  ~ProgressReporter();
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // A reporter on standard error when standard error is a terminal
  // (kLines when the context's TERM is "dumb"), else nullptr.
  static std::unique_ptr<ProgressReporter> ForStandardError(const CallContext& ctx);

  // Starts a stage: `what` is being done to `total` items (0 when unknown).
  // Ends the stage before it, if any.
  void Begin(std::string_view what, int64_t total);
  // `n` more items of the current stage are done.
  void Advance(int64_t n = 1);
  // Ends the current stage and clears its line (kRedraw).
  void End();

 private:
  using TimePoint = std::chrono::steady_clock::time_point;

  std::string Line(TimePoint now) const;
  void Draw(TimePoint now);
  void Write(std::string_view text);
  // The terminal's width in columns, or 0 when it cannot be told.
  size_t Columns() const;

  int fd_;
  Style style_;
  Clock clock_;
  TimePoint created_;
  bool failed_ = false;  // a write failed: say nothing more

  // The current stage.
  bool active_ = false;
  std::string what_;
  int64_t total_ = 0;
  int64_t done_ = 0;
  TimePoint began_;
  TimePoint last_draw_;
  bool drawn_ = false;  // a redrawn line is on the screen
};

// One stage of a reporter for the length of a scope: Begin on construction,
// End on destruction. With a null reporter it does nothing.
class ProgressStage {
 public:
  ProgressStage(ProgressReporter* reporter, std::string_view what, int64_t total);
  ~ProgressStage();
  ProgressStage(const ProgressStage&) = delete;
  ProgressStage& operator=(const ProgressStage&) = delete;

  void Advance(int64_t n = 1) {
    if (reporter_ != nullptr) reporter_->Advance(n);
  }

 private:
  ProgressReporter* reporter_;
};

}  // namespace dovrel
