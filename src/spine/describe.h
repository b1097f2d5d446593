// The project's description of itself for the shared index (`describe`),
// and the window onto the spine (`global`): an overview, a search of the
// project index and a search of published lessons.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "base/error.h"
#include "store/store.h"

namespace dovrel {

struct DescribeArgs {
  std::string text;  // the one-sentence summary
  std::string does;
  std::string provides;
  std::string keywords;
  std::string stack;
  std::string status;
  std::string visibility;  // "described" or "listed"
  bool sync = false;       // restamp and register without changing a field
  bool json = false;
};

struct GlobalArgs {
  std::string find;    // search the project index
  std::string recall;  // search published lessons
  int64_t n = 10;
  bool json = false;
};

// Sets the given description fields (each screened for secrets) in
// kestrin.json, stamps them and registers the project when anything
// changed or `sync` is set, then shows the description with a hint for
// what is missing or stale. Nothing is saved when a field is refused.
Status Describe(Store& store, std::ostream& out, const DescribeArgs& args);

// The spine's overview, or with `find` the projects whose description
// holds the words, or with `recall` the published lessons matching the
// topic. Without a spine: a short answer, not an error.
Status Global(Store& store, std::ostream& out, const GlobalArgs& args);

}  // namespace dovrel
