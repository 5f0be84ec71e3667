/*
 * Keeps one process-wide table of library names and versions together with the user-agent text
 * derived from it. Each public function takes AppRegistryLock() and gets the table through
 * Table(), which makes it on first use; only destruction goes to the slot directly. Registration
 * stores entries with SetEntry and then calls RebuildUserAgent if something changed, so text and
 * entries agree whenever the lock is released. AddBuiltInLibraries calls AddLibraryVersion while
 * holding the lock, so the lock must allow its holder to take it again.
 */
#include "app_core/library_registry.h"

#include <map>
#include <memory>

#include "app_core/registry_lock.h"
#include "util/log.h"

namespace firebase {
namespace {

struct BuiltInLibrary {
  const char* name;
  const char* version;
};
constexpr BuiltInLibrary kBuiltInLibraries[] = {
    {"fire-cpp", "11.10.0"},
    {"fire-cpp-os", "windows"},
    {"fire-cpp-arch", "x86_64"},
    {"fire-cpp-stl", "MD"},
    {"fire-cpp-buildsrc", "github_action_built"},
};

// The array order is the precedence: FindOutermostSdk stops at the first name with a non-empty
// version.
constexpr const char* kOutermostSdkOrder[] = {"fire-unity", "fire-mono",
                                              "fire-cpp"};

// The registered libraries and the user agent made from them. Guarded by
// AppRegistryLock().
class LibraryVersionTable {
 public:
  // Returns whether the registry changed.
  bool SetEntry(const std::string& name, const std::string& version) {
    // Only the map changes here. The caller must run RebuildUserAgent after a true result, which
    // lets a batch of entries share one rebuild.
    auto found = libraries_.find(name);
    if (found != libraries_.end()) {
      // This comes before the warning so that repeating a registration stays silent. A new name
      // counts as a change even with an empty version.
      if (found->second == version) return false;
      if (!found->second.empty()) {
        LogAtWarning(
            "Library %s is already registered with version %s. This will be "
            "overridden with version %s.",
            name.c_str(), found->second.c_str(), version.c_str());
      }
    }
    libraries_[name] = version;
    return true;
  }

  // Every entry adds a trailing blank and the last one is removed: "a" with "1" and "b" with ""
  // give "a/1 b/". The emptiness test is needed because pop_back on an empty string is undefined.
  void RebuildUserAgent() {
    user_agent_.clear();
    for (const auto& entry : libraries_) {
      user_agent_ += entry.first + "/" + entry.second + " ";
    }
    if (!user_agent_.empty()) user_agent_.pop_back();
  }

  // The reference is good only under the lock, as a rebuild or the table's destruction invalidates
  // it; UserAgentText therefore returns a copy.
  const std::string& user_agent() const { return user_agent_; }

  std::string VersionOf(const std::string& name) const {
    // find is used because operator[] would insert the name being looked up.
    auto found = libraries_.find(name);
    return found == libraries_.end() ? std::string() : found->second;
  }

  bool defaults_registered() const { return defaults_registered_; }
  void set_defaults_registered() { defaults_registered_ = true; }

 private:
  std::map<std::string, std::string> libraries_;  // byte order of names
  std::string user_agent_;
  bool defaults_registered_ = false;
};

// Never destroyed at exit: scheduler threads of live apps may still read the
// user agent while static objects are torn down.
std::unique_ptr<LibraryVersionTable>& TableSlot() {
  // Only the slot lives forever; the table inside it can be destroyed and made again.
  static auto* const slot = new std::unique_ptr<LibraryVersionTable>();
  return *slot;
}

// Caller holds AppRegistryLock().
LibraryVersionTable& Table() {
  std::unique_ptr<LibraryVersionTable>& slot = TableSlot();
  if (!slot) slot = std::make_unique<LibraryVersionTable>();
  return *slot;
}

// Constructing a std::string from a null pointer is undefined, so null is turned into empty text
// first.
std::string TextOrEmpty(const char* text) {
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

void AddLibraryVersion(const char* name, const char* version) {
  ScopedMutexHold hold(AppRegistryLock());
  LibraryVersionTable& table = Table();
  if (table.SetEntry(TextOrEmpty(name), TextOrEmpty(version))) {
    table.RebuildUserAgent();
  }
}

void AddLibrariesFromAgentText(const char* user_agent) {
  const std::string text = TextOrEmpty(user_agent);
  ScopedMutexHold hold(AppRegistryLock());
  LibraryVersionTable& table = Table();
  bool changed = false;
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t token_start = text.find_first_not_of(' ', pos);
    if (token_start == std::string::npos) break;
    size_t token_end = text.find(' ', token_start);
    if (token_end == std::string::npos) token_end = text.size();
    // The position advances before the token is examined, so the continue below cannot meet the
    // same token again.
    pos = token_end;

    // Leading slashes are skipped, so "//c/3" registers "c" with "3". The search runs over the
    // whole text and may land in a later token, hence the comparison with token_end; a token of
    // slashes alone is dropped.
    const size_t name_start = text.find_first_not_of('/', token_start);
    if (name_start == std::string::npos || name_start >= token_end) continue;
    const size_t slash = text.find('/', name_start);
    // The slash found may also belong to a later token: in "d e/" the search from "d" finds the
    // one after "e", and "d" gets an empty version.
    const bool has_version = slash != std::string::npos && slash < token_end;
    const size_t name_end = has_version ? slash : token_end;
    const std::string name = text.substr(name_start, name_end - name_start);
    const std::string version =
        has_version ? text.substr(slash + 1, token_end - slash - 1)
                    : std::string();
    // SetEntry has to stand on the left of ||; on the right it would be skipped once |changed| is
    // true, and later tokens would be lost.
    changed = table.SetEntry(name, version) || changed;
  }
  if (changed) table.RebuildUserAgent();
}

std::string UserAgentText() {
  ScopedMutexHold hold(AppRegistryLock());
  return Table().user_agent();
}

std::string LibraryVersionOf(const char* name) {
  ScopedMutexHold hold(AppRegistryLock());
  return Table().VersionOf(TextOrEmpty(name));
}

SdkVersion FindOutermostSdk() {
  ScopedMutexHold hold(AppRegistryLock());
  const LibraryVersionTable& table = Table();
  for (const char* name : kOutermostSdkOrder) {
    std::string version = table.VersionOf(name);
    if (!version.empty()) return SdkVersion{name, std::move(version)};
  }
  return SdkVersion();
}

void AddBuiltInLibraries() {
  ScopedMutexHold hold(AppRegistryLock());
  // The flag is tested and set under one hold, so two threads cannot both register the entries. It
  // lives in the table and disappears with it.
  if (Table().defaults_registered()) return;
  for (const BuiltInLibrary& library : kBuiltInLibraries) {
    AddLibraryVersion(library.name, library.version);
  }
  Table().set_defaults_registered();
}

void DestroyLibraryRegistry() {
  ScopedMutexHold hold(AppRegistryLock());
  // The next Table() call finds the slot empty and makes a new table.
  TableSlot().reset();
}

}  // namespace firebase
