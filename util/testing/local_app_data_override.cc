/*
 * Swaps the override of the local application data folder for the life of a scope object and swaps
 * the old value back on destruction. Each swapping object keeps the value it displaced, so
 * destroying them out of order would reinstate a stale one. The private scope makes a folder, then
 * delegates to the plain override; the parameterised one holds either that or the scope that lifts
 * overrides.
 */
#include "util/testing/local_app_data_override.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <system_error>
#include <utility>

#include "util/internal/local_app_data.h"
#include "util/testing/wine_sandbox.h"
#include "util/text_conversion.h"

namespace firebase {
namespace testing {
namespace {

namespace fs = std::filesystem;

// A folder name no other run or process uses.
std::string UniqueFolderName() {
  std::random_device random;
  return "orvella-app-data-" +
         std::to_string(
             std::chrono::system_clock::now().time_since_epoch().count()) +
         "-" + std::to_string(random());
}

// Makes the folder; empty when that fails.
std::string MakePrivateFolder() {
  std::error_code error;
  const fs::path temp = fs::temp_directory_path(error);
  if (!error) {
    const fs::path folder = temp / UniqueFolderName();
    // An existing folder makes create_directory return false without an error, so it is never
    // adopted and later deleted as ours.
    if (fs::create_directory(folder, error) && !error) {
      return folder.generic_u8string();
    }
  }
  std::cerr << "No private local application data folder could be made ("
            << error.message() << "); the data folder stays unavailable.\n";
  return std::string();
}

}  // namespace

ScopedLocalAppDataOverride::ScopedLocalAppDataOverride(
    const std::string& folder)
    : previous_(internal::ExchangeLocalAppDataOverride(Utf8ToNative(folder))) {}

ScopedLocalAppDataOverride::~ScopedLocalAppDataOverride() {
  internal::ExchangeLocalAppDataOverride(std::move(previous_));
}

ScopedPrivateLocalAppData::ScopedPrivateLocalAppData()
    : path_(MakePrivateFolder()) {
  override_.emplace(path_);
}

ScopedPrivateLocalAppData::~ScopedPrivateLocalAppData() {
  // Ends the override before its folder disappears, and ahead of the early return, so a failed
  // folder is uninstalled too.
  override_.reset();
  if (path_.empty()) return;
  std::error_code error;
  fs::remove_all(fs::u8path(path_), error);
  if (error) {
    std::cerr << "Could not remove the private local application data folder "
              << path_ << ": " << error.message() << "\n";
  }
}

// Passes nullopt, meaning no override at all; an empty path would still be one.
ScopedKnownLocalAppData::ScopedKnownLocalAppData()
    : previous_(internal::ExchangeLocalAppDataOverride(std::nullopt)) {}

ScopedKnownLocalAppData::~ScopedKnownLocalAppData() {
  internal::ExchangeLocalAppDataOverride(std::move(previous_));
}

const char* LocalAppDataFolderName(LocalAppDataFolder folder) {
  return folder == LocalAppDataFolder::kPrivate ? "PrivateFolder"
                                                : "KnownFolder";
}

ScopedLocalAppDataFolder::ScopedLocalAppDataFolder(LocalAppDataFolder folder) {
  if (folder == LocalAppDataFolder::kPrivate) {
    private_.emplace();
    path_ = private_->path();
    return;
  }
  // On refusal both optionals stay empty, so the destructor has nothing to restore.
  if (!InPrivateWinePrefix(&skip_reason_)) return;
  known_.emplace();
  const char* local_app_data = std::getenv("LOCALAPPDATA");
  if (local_app_data != nullptr) path_ = local_app_data;
}

}  // namespace testing
}  // namespace firebase
