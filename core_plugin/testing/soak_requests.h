// The requests of a long session that must leave nothing behind: the
// malformed initializeApp forms (each failure path of decoding and argument
// checking), initializeCore on an empty registry and delete of an app that
// does not exist, and the mix a soak run sends. Request bytes are written
// out by hand.
#ifndef ORVELLA_CORE_PLUGIN_TESTING_SOAK_REQUESTS_H_
#define ORVELLA_CORE_PLUGIN_TESTING_SOAK_REQUESTS_H_

#include <cstddef>
#include <cstdint>
#include <streambuf>
#include <vector>

#include "core_plugin/firebase_app_host_api.h"
#include "core_plugin/firebase_core_host_api.h"

namespace firebase_core_windows {
namespace test {

struct SoakRequest {
  const char* kind;
  const char* channel;
  std::vector<uint8_t> bytes;  // empty: a null message
};

// One request of each kind; the first five are the malformed initializeApp
// forms.
inline const std::vector<SoakRequest>& SoakRequestKinds() {
  static const std::vector<SoakRequest> kinds = {
      {"initializeApp, undecodable",
       kInitializeAppChannel,
       {0x0C, 0x02, 0x07, 0x01, 'a', 0x80}},
      {"initializeApp, list too short",
       kInitializeAppChannel,
       {0x0C, 0x01, 0x07, 0x01, 'a'}},
      {"initializeApp, options of the wrong kind",
       kInitializeAppChannel,
       {0x0C, 0x02, 0x07, 0x01, 'a', 0x07, 0x01, 'b'}},
      {"initializeApp, null app name",
       kInitializeAppChannel,
       {0x0C, 0x02, 0x00, 0x00}},
      {"initializeApp, record of the wrong class",
       kInitializeAppChannel,
       {0x0C, 0x02, 0x07, 0x01, 'a', 0x81, 0x0C, 0x00}},
      {"initializeCore, no apps", kInitializeCoreChannel, {}},
      {"delete, no such app",
       kDeleteChannel,
       {0x0C, 0x01, 0x07, 0x06, 'n', 'o', 'b', 'o', 'd', 'y'}},
  };
  return kinds;
}

// Request |index| of the soak mix: in every ten, five malformed
// initializeApp (one of each form), three initializeCore, two delete.
inline const SoakRequest& SoakMixRequest(size_t index) {
  static constexpr size_t kPattern[10] = {0, 1, 2, 3, 4, 5, 5, 5, 6, 6};
  return SoakRequestKinds()[kPattern[index % 10]];
}

// Swallows what is written to it: the undecodable requests' diagnostic
// lines, which a soak run would otherwise print by the thousand.
class DiscardingStreamBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize count) override {
    return count;
  }
};

}  // namespace test
}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_TESTING_SOAK_REQUESTS_H_
