// The platform lookup of the local application data folder, and the slot
// that lets tests replace it with a folder of their own.
#ifndef ORVELLA_UTIL_INTERNAL_LOCAL_APP_DATA_H_
#define ORVELLA_UTIL_INTERNAL_LOCAL_APP_DATA_H_

#include <optional>
#include <string>

namespace firebase {
namespace internal {

// Writes the folder (native text, possibly empty) to |*folder| and returns
// true; on a failed lookup returns false with a message in |*out_error| when
// it is given.
bool LocalAppDataFolder(std::wstring* folder, std::string* out_error);

// The folder that AppDataDir and AppLocalDataFolder resolve against: the
// override while one is set, else the platform's folder (as
// LocalAppDataFolder gives it, and fails).
bool ResolvedLocalAppDataFolder(std::wstring* folder, std::string* out_error);

// The folder that AppDataDir uses instead of the platform lookup while one is
// set. Only util/testing/local_app_data_override.h sets it: the product
// never does, and nothing reads it from the environment. Any thread.
std::optional<std::wstring> LocalAppDataOverride();

// Sets the override (nullopt: none) and returns the one it replaces.
std::optional<std::wstring> ExchangeLocalAppDataOverride(
    std::optional<std::wstring> folder);

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_UTIL_INTERNAL_LOCAL_APP_DATA_H_
