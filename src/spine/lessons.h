// Lessons: memories of one project published for every project, searched
// through the spine's lesson_fts.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "base/error.h"
#include "store/store.h"

namespace dovrel {

struct PublishArgs {
  int64_t id = 0;
  std::string why;
  bool json = false;
};

// The identity of a lesson: SHA-256 (64 lower-case hex digits) of the
// publishing project's root, a zero byte and the normalised title. The same
// title published again from the same root updates its lesson.
std::string LessonHash(std::string_view project_root, std::string_view title);

// Copies memory `id` of this project into the spine's lessons with its
// full-text row, or refreshes the lesson published before under the same
// identity (body, confidence, why, time; title and type stay), in one
// transaction. Refuses another project's memory, a project that has the
// spine switched off, and a title or body that looks like a secret.
Status Publish(Store& store, std::ostream& out, const PublishArgs& args);

}  // namespace dovrel
