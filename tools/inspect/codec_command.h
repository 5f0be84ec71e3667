// The codec subcommand of orvella-inspect: one channel message in the
// standard message format (optionally with the Firebase core records) shown
// in a readable notation.
#ifndef ORVELLA_TOOLS_INSPECT_CODEC_COMMAND_H_
#define ORVELLA_TOOLS_INSPECT_CODEC_COMMAND_H_

#include <iosfwd>
#include <string>
#include <vector>

#include "embedding/encodable_value.h"

namespace orvella {
namespace inspect {

// Runs "codec decode [--core] HEX" (|args| starts with "codec"). Prints the
// value on |out| and returns kExitSuccess; returns kExitFailure with one line
// on |err| when the bytes are not exactly one value (a short message, an
// unknown type byte, bytes left over, or anything the codec rejects), and
// kExitUsage on a malformed command line.
int RunCodec(const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err);

// The readable notation of |value| without a final line end: null, true,
// false, numbers as python3 prints them, "text" (with \ and " escaped and
// ill-formed UTF-8 replaced by U+FFFD), bytes(HEX), [...] and {...} one
// element per line indented by two spaces, and the two Firebase core records
// as "Name {" with one "field: value" line per present field.
std::string ShowValue(const flutter::EncodableValue& value);

}  // namespace inspect
}  // namespace orvella

#endif  // ORVELLA_TOOLS_INSPECT_CODEC_COMMAND_H_
