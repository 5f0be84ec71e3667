/*
 * Copies the arguments as they are; POSIX streams have no text mode to turn off.
 */
#include "tools/inspect/platform.h"

namespace orvella {
namespace inspect {

std::vector<std::string> Utf8Arguments(int argc, char** argv) {
  // With argc 0 the range is empty.
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseBinaryStandardStreams() {}

}  // namespace inspect
}  // namespace orvella
