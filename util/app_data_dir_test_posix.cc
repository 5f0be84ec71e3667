// The POSIX lookup of the local application data folder: $XDG_DATA_HOME,
// else $HOME/.local/share, both created when missing. The environment points
// into a private folder, so the user's own folders are never used.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <string>

#include "util/app_data_dir.h"
#include "util/testing/local_app_data_override.h"

namespace firebase {
namespace {

// Sets (or, with nullopt, unsets) an environment variable until destroyed.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const char* name, std::optional<std::string> value)
      : name_(name) {
    if (const char* old = ::getenv(name)) previous_ = old;
    Set(value);
  }
  ~ScopedEnvironmentVariable() { Set(previous_); }
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) =
      delete;

 private:
  void Set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> previous_;
};

bool IsDirectory(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct LookupCase {
  const char* name;
  const char* xdg_data_home;  // below the sandbox; null: unset; "": empty
  const char* home;           // below the sandbox; null: unset
  const char* expected;       // below the sandbox; null: the lookup fails
};

class PosixLookupTest : public ::testing::TestWithParam<LookupCase> {};

TEST_P(PosixLookupTest, FindsAndMakesTheFolder) {
  const LookupCase& c = GetParam();
  testing::ScopedPrivateLocalAppData sandbox;
  ASSERT_FALSE(sandbox.path().empty());
  const auto below = [&](const char* relative) -> std::optional<std::string> {
    if (relative == nullptr) return std::nullopt;
    if (relative[0] == '\0') return std::string();
    return sandbox.path() + "/" + relative;
  };
  ScopedEnvironmentVariable xdg("XDG_DATA_HOME", below(c.xdg_data_home));
  ScopedEnvironmentVariable home("HOME", below(c.home));
  testing::ScopedKnownLocalAppData known;

  std::string error;
  const std::string folder = AppDataDir("/", true, &error);
  if (c.expected == nullptr) {
    EXPECT_EQ(folder, "");
    EXPECT_EQ(error,
              "Failed to find the local application data directory (error "
              "code: -" +
                  std::to_string(ENOENT) + ")");
    return;
  }
  EXPECT_EQ(folder, *below(c.expected));
  EXPECT_EQ(error, "");
  EXPECT_TRUE(IsDirectory(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Environments, PosixLookupTest,
    ::testing::Values(
        LookupCase{"DataHomeFirst", "data/home", "home", "data/home"},
        LookupCase{"HomeWithoutDataHome", nullptr, "home", "home/.local/share"},
        LookupCase{"EmptyDataHomeCountsAsUnset", "", "home",
                   "home/.local/share"},
        LookupCase{"NeitherFails", nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<LookupCase>& param_info) {
      return std::string(param_info.param.name);
    });

}  // namespace
}  // namespace firebase
