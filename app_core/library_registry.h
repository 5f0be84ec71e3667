// The library registry: the name and version of every component built into
// the process, and the user-agent text made from them, which the heartbeat
// records and request-sending modules would send.
#ifndef ORVELLA_APP_CORE_LIBRARY_REGISTRY_H_
#define ORVELLA_APP_CORE_LIBRARY_REGISTRY_H_

#include <string>

namespace firebase {

// Names of the request headers that carry the user agent and the app id, for
// modules that send requests.
constexpr char kApiClientHeader[] = "x-firebase-client";
constexpr char kXFirebaseGmpIdHeader[] = "X-Firebase-GMPID";

// Every operation holds AppRegistryLock() throughout and makes the registry
// when it does not exist. The registry lives until the app registry destroys
// it with its last app (DestroyLibraryRegistry); the next operation starts an
// empty one. Any thread. A null text counts as empty.

// Registers |name| with |version|, replacing an earlier version (with a
// warning when that one was not empty), and rebuilds the user agent when the
// entry changed.
void AddLibraryVersion(const char* name, const char* version);

// Registers every blank-separated name/version token of |user_agent| (text
// after the token's first "/" is the version; a token without one registers
// an empty version) and rebuilds the user agent once.
void AddLibrariesFromAgentText(const char* user_agent);

// "name/version" of every entry in byte order of the names, separated by
// single blanks; empty when nothing is registered. A copy, so it stays valid
// whatever registers next.
std::string UserAgentText();

// The registered version of |name|, or empty text.
std::string LibraryVersionOf(const char* name);

struct SdkVersion {
  std::string name;
  std::string version;
};
// The first of "fire-unity", "fire-mono", "fire-cpp" registered with a
// non-empty version; both fields empty when none is.
SdkVersion FindOutermostSdk();

// Registers the runtime's five built-in entries the first time it is called
// for a registry; later calls do nothing until the registry is remade.
void AddBuiltInLibraries();

// Destroys the registry with its user agent and built-in flag. Called by the
// app registry when its last app goes.
void DestroyLibraryRegistry();

}  // namespace firebase

#endif  // ORVELLA_APP_CORE_LIBRARY_REGISTRY_H_
