// AppRuntimeSandbox: gives a test an empty app registry and a working
// directory of its own (where the runtime looks for its configuration
// files), and puts both back afterwards.
#ifndef ORVELLA_CORE_PLUGIN_TESTING_APP_RUNTIME_SANDBOX_H_
#define ORVELLA_CORE_PLUGIN_TESTING_APP_RUNTIME_SANDBOX_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_core/app.h"
#include "app_core/testing/temp_dir.h"

namespace firebase_core_windows {
namespace test {

// Disposes of every app when made and when destroyed; main thread only.
class AppRuntimeSandbox {
 public:
  AppRuntimeSandbox() : saved_directory_(std::filesystem::current_path()) {
    firebase::DisposeAllApps();
    std::filesystem::current_path(std::filesystem::u8path(directory_.path()));
  }
  ~AppRuntimeSandbox() {
    firebase::DisposeAllApps();
    std::filesystem::current_path(saved_directory_);
  }
  AppRuntimeSandbox(const AppRuntimeSandbox&) = delete;
  AppRuntimeSandbox& operator=(const AppRuntimeSandbox&) = delete;

  // Writes |contents| to |name| in the working directory.
  void WriteFile(const std::string& name, const std::string& contents) {
    firebase::testing::WriteFileBytes(directory_.Child(name), contents);
  }

 private:
  std::filesystem::path saved_directory_;
  firebase::testing::ScopedTempDir directory_;
};

}  // namespace test
}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_TESTING_APP_RUNTIME_SANDBOX_H_
