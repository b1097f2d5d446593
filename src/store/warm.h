// Project database connections kept open between commands, for a
// long-lived process (the MCP server) whose every tool call would otherwise
// open the file cold, re-run the schema statements and re-read its pages.
#pragma once

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "store/env.h"
#include "store/store.h"

namespace dovrel {

// A store kept open by WarmStores, with the identity of the file it was
// opened on.
struct WarmStore {
  Store store;
  dev_t dev = 0;
  ino_t ino = 0;
};

// A pool of open project stores, by database path. Calls on several threads
// may borrow at once: each borrowed connection serves one call only, and a
// second call on the same file while the first still holds its connection
// is given another one, kept as well when it is returned. Destroying the
// pool closes every connection it holds; no loan may outlive it.
class WarmStores {
 public:
  WarmStores() = default;
  ~WarmStores();
  WarmStores(const WarmStores&) = delete;
  WarmStores& operator=(const WarmStores&) = delete;

  // A borrowed store; returned to the pool when destroyed. Move-only.
  class Loan {
   public:
    Loan(Loan&&) noexcept = default;
    Loan& operator=(Loan&&) noexcept = delete;
    ~Loan();
    Store& store() { return kept_->store; }

   private:
    friend class WarmStores;
    Loan(WarmStores* pool, std::unique_ptr<WarmStore> kept);
    WarmStores* pool_;
    std::unique_ptr<WarmStore> kept_;
  };

  // The store for `env`: a kept connection to env.db_path when the file
  // there is still the one it was opened on (same device and inode), with
  // `env` put in place of its last call's; otherwise a fresh Open. Returns
  // Open's error (nothing is kept then).
  Result<Loan> Lend(const Env& env);

 private:
  void Return(std::unique_ptr<WarmStore> kept);

  std::mutex mu_;
  // Idle connections by database path.  GUARDED_BY(mu_)
  std::multimap<std::string, std::unique_ptr<WarmStore>> idle_;
};

}  // namespace dovrel
