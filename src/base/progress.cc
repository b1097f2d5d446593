#include "base/progress.h"

#include <errno.h>
#include <fmt/format.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>

namespace dovrel {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;

// Nothing is shown before the work has run this long.
constexpr milliseconds kQuiet{1000};
// How often the line changes: smooth enough to see it move, rare enough to
// cost nothing.
constexpr milliseconds kRedrawEvery{100};
// How often a terminal that cannot redraw gets a new line.
constexpr milliseconds kLineEvery{2000};

// "42s", "3m05s", "1h02m".
std::string Span(double seconds) {
  auto s = static_cast<int64_t>(seconds + 0.5);
  if (s < 60) return fmt::format("{}s", s);
  if (s < 3600) return fmt::format("{}m{:02}s", s / 60, s % 60);
  return fmt::format("{}h{:02}m", s / 3600, s % 3600 / 60);
}

}  // namespace

ProgressReporter::ProgressReporter(int fd, Style style, Clock clock)
    : fd_(fd), style_(style), clock_(std::move(clock)), created_(clock_()) {}

ProgressReporter::~ProgressReporter() { End(); }

std::unique_ptr<ProgressReporter> ProgressReporter::ForStandardError(const CallContext& ctx) {
  if (isatty(STDERR_FILENO) != 1) return nullptr;
  const bool dumb = ctx.Var("TERM") == "dumb";
  return std::make_unique<ProgressReporter>(STDERR_FILENO, dumb ? Style::kLines : Style::kRedraw);
}

void ProgressReporter::Begin(std::string_view what, int64_t total) {
  End();
  active_ = true;
  what_ = what;
  total_ = total > 0 ? total : 0;
  done_ = 0;
  began_ = clock_();
  last_draw_ = began_;
}

void ProgressReporter::Advance(int64_t n) {
  if (!active_ || failed_) return;
  done_ += n;
  const TimePoint now = clock_();
  if (now - created_ < kQuiet) return;
  const auto every = style_ == Style::kRedraw ? kRedrawEvery : kLineEvery;
  if (drawn_ && now - last_draw_ < every) return;
  Draw(now);
}

void ProgressReporter::End() {
  if (!active_) return;
  active_ = false;
  if (drawn_ && style_ == Style::kRedraw) Write("\r\x1b[K");
  drawn_ = false;
}

std::string ProgressReporter::Line(TimePoint now) const {
  const double elapsed = duration<double>(now - began_).count();
  const double rate = elapsed > 0 ? static_cast<double>(done_) / elapsed : 0;
  std::string line = fmt::format("[kestrin] {}: ", what_);
  if (total_ > 0) {
    line += fmt::format("{}/{} ({}%)", done_, total_, done_ * 100 / total_);
  } else {
    line += fmt::format("{} done", done_);
  }
  if (rate > 0) line += fmt::format(", {:.0f}/s", rate);
  if (total_ > 0 && rate > 0 && done_ < total_) {
    line += ", about " + Span(static_cast<double>(total_ - done_) / rate) + " left";
  }
  return line;
}

void ProgressReporter::Draw(TimePoint now) {
  std::string line = Line(now);
  last_draw_ = now;
  drawn_ = true;
  if (style_ == Style::kLines) {
    Write(line + "\n");
    return;
  }
  // A line wider than the terminal would wrap, and the carriage return
  // would then redraw only its last row.
  const size_t columns = Columns();
  if (columns > 1 && line.size() > columns - 1) line.resize(columns - 1);
  Write("\r" + line + "\x1b[K");
}

void ProgressReporter::Write(std::string_view text) {
  while (!failed_ && !text.empty()) {
    const ssize_t wrote = ::write(fd_, text.data(), text.size());
    if (wrote > 0) {
      text.remove_prefix(static_cast<size_t>(wrote));
    } else if (wrote < 0 && errno == EINTR) {
      continue;
    } else {
      // A closed or hung-up terminal (EIO), a full non-blocking one, a
      // pipe: progress is a courtesy, so it stops rather than fail.
      failed_ = true;
    }
  }
}

size_t ProgressReporter::Columns() const {
  winsize size{};
  if (ioctl(fd_, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

ProgressStage::ProgressStage(ProgressReporter* reporter, std::string_view what, int64_t total)
    : reporter_(reporter) {
  if (reporter_ != nullptr) reporter_->Begin(what, total);
}

ProgressStage::~ProgressStage() {
  if (reporter_ != nullptr) reporter_->End();
}

}  // namespace dovrel
