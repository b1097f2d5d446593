#include "store/warm.h"

#include <optional>
#include <utility>

#include "base/paths.h"

namespace dovrel {
namespace {

// The most idle connections kept for one file: more than this many calls at
// once on one project is rare, and each connection holds a page cache.
constexpr size_t kIdlePerFile = 4;

}  // namespace

WarmStores::Loan::Loan(WarmStores* pool, std::unique_ptr<WarmStore> kept)
    : pool_(pool), kept_(std::move(kept)) {}

WarmStores::Loan::~Loan() {
  if (kept_ != nullptr) pool_->Return(std::move(kept_));
}

WarmStores::~WarmStores() {
  for (auto& [path, kept] : idle_) kept->store.Close();
}

Result<WarmStores::Loan> WarmStores::Lend(const Env& env) {
  // NewEnvFor has usually just looked at the file.
  const std::optional<FileId> now = env.db_file ? env.db_file : FileIdOf(env.db_path);
  std::unique_ptr<WarmStore> kept;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = idle_.find(env.db_path);
    if (it != idle_.end()) {
      kept = std::move(it->second);
      idle_.erase(it);
    }
  }
  // A file moved, deleted or replaced under the path (a restore, a test
  // starting over) is a different database: open the one there now.
  if (kept != nullptr && now && now->dev == kept->dev && now->ino == kept->ino) {
    kept->store.env = env;
    return Loan(this, std::move(kept));
  }
  if (kept != nullptr) kept->store.Close();
  ASSIGN_OR_RETURN(Store store, Open(env));
  store.titles = std::make_unique<TitleIndex>();
  // A file that cannot be looked at keeps no identity, and so is opened
  // afresh next time.
  const FileId opened = FileIdOf(env.db_path).value_or(FileId{});
  kept = std::make_unique<WarmStore>(WarmStore{std::move(store), opened.dev, opened.ino});
  return Loan(this, std::move(kept));
}

void WarmStores::Return(std::unique_ptr<WarmStore> kept) {
  // The spine stays a connection for the length of one operation.
  kept->store.spine.Close();
  const std::string path = kept->store.env.db_path;
  std::lock_guard<std::mutex> lock(mu_);
  if (idle_.count(path) >= kIdlePerFile) {
    kept->store.Close();
    return;
  }
  idle_.emplace(path, std::move(kept));
}

}  // namespace dovrel
