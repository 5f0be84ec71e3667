// Configuration text from disk may be anything: ParseConfigText must report
// and refuse what it cannot use, never crash, and keep the options it
// returns in a consistent state.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app_core/app_options.h"
#include "util/log.h"

namespace {
void DiscardLog(firebase::LogSeverity, const char*, void*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  firebase::InstallLogSink(DiscardLog, nullptr);
  const std::string text(reinterpret_cast<const char*>(data), size);
  firebase::AppOptionSet options;
  firebase::AppOptionSet* parsed =
      firebase::ParseConfigText(text.c_str(), options);
  if (parsed != nullptr && parsed != &options) __builtin_trap();
  return 0;
}
