// orvella-inspect: shows users what the Firebase app runtime of the orvella
// host sees in configuration files, heartbeat files and heartbeat payloads,
// and shows channel messages readably.
#include <exception>
#include <iostream>

#include "tools/inspect/inspect_commands.h"
#include "tools/inspect/platform.h"

int main(int argc, char** argv) {
  try {
    orvella::inspect::UseBinaryStandardStreams();
    return orvella::inspect::RunInspect(
        orvella::inspect::Utf8Arguments(argc, argv), std::cin, std::cout,
        std::cerr);
  } catch (const std::exception& error) {
    std::cerr << "orvella-inspect: " << error.what() << std::endl;
    return orvella::inspect::kExitFailure;
  }
}
