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

// The two folders that parameterised tests of the folder's users run
// against: a private one, and the platform's real known folder.
enum class LocalAppDataFolder { kPrivate, kKnown };

// "PrivateFolder" or "KnownFolder": the tests' names for them.
const char* LocalAppDataFolderName(LocalAppDataFolder folder);

// Puts |folder| in place while it lives: a ScopedPrivateLocalAppData, or a
// ScopedKnownLocalAppData where the real folder is a sandbox's (inside a
// private Wine prefix made by the test command, wine_sandbox.h). Elsewhere
// the known folder is not put in place and skip_reason() says why, for the
// test's skip line. The same threading rules as for
// ScopedLocalAppDataOverride apply.
class ScopedLocalAppDataFolder {
 public:
  explicit ScopedLocalAppDataFolder(LocalAppDataFolder folder);
  ScopedLocalAppDataFolder(const ScopedLocalAppDataFolder&) = delete;
  ScopedLocalAppDataFolder& operator=(const ScopedLocalAppDataFolder&) = delete;

  // The folder in place as UTF-8 text (the known folder as the LOCALAPPDATA
  // variable that Wine sets from the same shell folder names it); empty when
  // none could be put in place.
  const std::string& path() const { return path_; }
  // Why the known folder was not put in place; empty when it was, or for
  // the private folder.
  const std::string& skip_reason() const { return skip_reason_; }

 private:
  std::optional<ScopedPrivateLocalAppData> private_;
  std::optional<ScopedKnownLocalAppData> known_;
  std::string path_;
  std::string skip_reason_;
};

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_UTIL_TESTING_LOCAL_APP_DATA_OVERRIDE_H_
