// Project database connections kept open between commands on one thread,
// for a long-lived process (the MCP server) whose every tool call would
// otherwise open the file cold, re-run the schema statements and re-read
// its pages.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

#include "base/error.h"
#include "store/env.h"
#include "store/store.h"

namespace dovrel {

// While one lives on a thread, withStore on that thread borrows its
// connections instead of opening and closing its own. Not movable; must be
// destroyed on the thread that made it, which closes every kept connection.
class WarmStores {
 public:
  WarmStores();
  ~WarmStores();
  WarmStores(const WarmStores&) = delete;
  WarmStores& operator=(const WarmStores&) = delete;

  // The calling thread's, or nullptr.
  static WarmStores* Current();

  // The store for `env`: the connection kept for env.db_path when the file
  // there is still the one it was opened on (same device and inode), with
  // `env` put in place of the last call's; otherwise a fresh Open, kept from
  // now on. Valid until the next Lend or the destruction of this object.
  // Returns Open's error (nothing is kept then).
  Result<Store*> Lend(const Env& env);

 private:
  struct Kept {
    Store store;
    dev_t dev = 0;
    ino_t ino = 0;
  };
  std::map<std::string, Kept> kept_;  // by database path
  WarmStores* outer_;
};

}  // namespace dovrel
