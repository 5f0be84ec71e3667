// Whether a Windows test program runs inside a private Wine prefix that the
// project's test command made (scripts/wine-prefix.sh make): the only place
// where a test may use the real known folders, since everything in such a
// prefix is a throw-away copy.
#ifndef ORVELLA_UTIL_TESTING_WINE_SANDBOX_H_
#define ORVELLA_UTIL_TESTING_WINE_SANDBOX_H_

#include <string>

namespace firebase {
namespace testing {

// The file that scripts/wine-prefix.sh writes at the root of drive C: of
// every private prefix it makes, and of no other.
constexpr wchar_t kPrivatePrefixMarker[] = L"C:\\.orvella-private-prefix";

// Ends every reason InPrivateWinePrefix gives.
constexpr char kSandboxRule[] =
    "; this test uses the real local application data folder and runs only "
    "inside a private Wine prefix made by the test command";

// True when the process runs under Wine (ntdll exports wine_get_version) in
// a prefix that holds the marker. Otherwise false with the reason in
// |*reason|, ready for a skip line. Any thread.
bool InPrivateWinePrefix(std::string* reason);

}  // namespace testing
}  // namespace firebase

#endif  // ORVELLA_UTIL_TESTING_WINE_SANDBOX_H_
