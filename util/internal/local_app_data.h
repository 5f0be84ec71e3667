// The platform lookup of the local application data folder.
#ifndef ORVELLA_UTIL_INTERNAL_LOCAL_APP_DATA_H_
#define ORVELLA_UTIL_INTERNAL_LOCAL_APP_DATA_H_

#include <string>

namespace firebase {
namespace internal {

// Writes the folder (native text, possibly empty) to |*folder| and returns
// true; on a failed lookup returns false with a message in |*out_error| when
// it is given.
bool LocalAppDataFolder(std::wstring* folder, std::string* out_error);

}  // namespace internal
}  // namespace firebase

#endif  // ORVELLA_UTIL_INTERNAL_LOCAL_APP_DATA_H_
