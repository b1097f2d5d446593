#include "store/warm.h"

#include <sys/stat.h>

#include <optional>
#include <utility>

namespace dovrel {
namespace {

thread_local WarmStores* current_warm = nullptr;

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
};

std::optional<FileIdentity> IdentityOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

}  // namespace

WarmStores::WarmStores() : outer_(current_warm) { current_warm = this; }

WarmStores::~WarmStores() {
  current_warm = outer_;
  for (auto& [path, kept] : kept_) kept.store.Close();
}

WarmStores* WarmStores::Current() { return current_warm; }

Result<Store*> WarmStores::Lend(const Env& env) {
  std::optional<FileIdentity> now = IdentityOf(env.db_path);
  auto it = kept_.find(env.db_path);
  if (it != kept_.end()) {
    Kept& kept = it->second;
    // A file moved, deleted or replaced under the path (a restore, a test
    // starting over) is a different database: open the one there now.
    if (now && now->dev == kept.dev && now->ino == kept.ino) {
      kept.store.env = env;
      return &kept.store;
    }
    kept.store.Close();
    kept_.erase(it);
  }
  ASSIGN_OR_RETURN(Store store, Open(env));
  // A file that cannot be looked at keeps no identity, and so is opened
  // afresh next time.
  const FileIdentity opened = IdentityOf(env.db_path).value_or(FileIdentity{});
  auto [kept, added] =
      kept_.insert_or_assign(env.db_path, Kept{std::move(store), opened.dev, opened.ino});
  return &kept->second.store;
}

}  // namespace dovrel
