// The subcommands of orvella-inspect: what the runtime sees in a
// configuration file or a heartbeat file, and the payload encoding.
#ifndef ORVELLA_TOOLS_INSPECT_INSPECT_COMMANDS_H_
#define ORVELLA_TOOLS_INSPECT_INSPECT_COMMANDS_H_

#include <iosfwd>
#include <string>
#include <vector>

namespace orvella {
namespace inspect {

// Exit codes: 0 success, 1 the inspected input failed, 2 a usage error.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// Runs the command in |args| (the arguments after the program name, UTF-8)
// with the given streams. Errors are one line on |err|. Installs its own log
// sink while it runs; one call at a time.
int RunInspect(const std::vector<std::string>& args, std::istream& in,
               std::ostream& out, std::ostream& err);

}  // namespace inspect
}  // namespace orvella

#endif  // ORVELLA_TOOLS_INSPECT_INSPECT_COMMANDS_H_
