// The platform side of orvella-inspect: the command line as UTF-8 and
// standard streams that pass bytes through unchanged.
#ifndef ORVELLA_TOOLS_INSPECT_PLATFORM_H_
#define ORVELLA_TOOLS_INSPECT_PLATFORM_H_

#include <string>
#include <vector>

namespace orvella {
namespace inspect {

// The arguments after the program name, as UTF-8. On Windows they are taken
// from the wide command line, so any file name can be given; elsewhere
// |argv| is passed through as the bytes it is.
std::vector<std::string> Utf8Arguments(int argc, char** argv);

// Standard input and output carry bytes without newline translation.
void UseBinaryStandardStreams();

}  // namespace inspect
}  // namespace orvella

#endif  // ORVELLA_TOOLS_INSPECT_PLATFORM_H_
