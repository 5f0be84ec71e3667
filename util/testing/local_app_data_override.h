// Test-only control of the local application data folder that AppDataDir
// resolves against, so that no test reads, writes or removes anything in the
// user's real folder. The main of every test program (test_main.cc) gives
// the whole run a private folder; a test may install one of its own on top.
#ifndef ORVELLA_UTIL_TESTING_LOCAL_APP_DATA_OVERRIDE_H_
#define ORVELLA_UTIL_TESTING_LOCAL_APP_DATA_OVERRIDE_H_

#include <optional>
#include <string>

namespace firebase {
namespace testing {

// Points AppDataDir at |folder| (UTF-8) instead of the platform's known
// folder until destroyed, then restores what was in place before, so
// overrides nest. Make and destroy on one thread, innermost first, while no
// other thread calls AppDataDir.
class ScopedLocalAppDataOverride {
 public:
  explicit ScopedLocalAppDataOverride(const std::string& folder);
  ~ScopedLocalAppDataOverride();
  ScopedLocalAppDataOverride(const ScopedLocalAppDataOverride&) = delete;
  ScopedLocalAppDataOverride& operator=(const ScopedLocalAppDataOverride&) =
      delete;

 private:
  std::optional<std::wstring> previous_;
};

// A fresh, empty folder in the system's temporary directory, installed as
// the local application data folder while this object lives and removed with
// its contents afterwards. When no folder can be made the override is an
// empty path, so AppDataDir fails instead of reaching the real folder.
class ScopedPrivateLocalAppData {
 public:
  ScopedPrivateLocalAppData();
  ~ScopedPrivateLocalAppData();
  ScopedPrivateLocalAppData(const ScopedPrivateLocalAppData&) = delete;
  ScopedPrivateLocalAppData& operator=(const ScopedPrivateLocalAppData&) =
      delete;

  // The folder as UTF-8 text; empty when it could not be made.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::optional<ScopedLocalAppDataOverride> override_;
};

// Lifts every override until destroyed, for the few tests that check the
// platform's own lookup. Such a test must first make sure that the real
// folder is a sandbox's (wine_sandbox.h); the same threading rules as for
// ScopedLocalAppDataOverride apply.
class ScopedKnownLocalAppData {
 public:
  ScopedKnownLocalAppData();
  ~ScopedKnownLocalAppData();
  ScopedKnownLocalAppData(const ScopedKnownLocalAppData&) = delete;
  ScopedKnownLocalAppData& operator=(const ScopedKnownLocalAppData&) = delete;

 private:
  std::optional<std::wstring> previous_;
};

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_UTIL_TESTING_LOCAL_APP_DATA_OVERRIDE_H_
