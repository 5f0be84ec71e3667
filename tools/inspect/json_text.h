// JSON string literals for the inspection output.
#ifndef ORVELLA_TOOLS_INSPECT_JSON_TEXT_H_
#define ORVELLA_TOOLS_INSPECT_JSON_TEXT_H_

#include <string>

namespace orvella {
namespace inspect {

// |text| as a quoted JSON string: quote, backslash and control characters
// escaped, well-formed UTF-8 kept as it is, and each byte that is not part
// of well-formed UTF-8 written as U+FFFD, so the output is always valid JSON.
std::string JsonString(const std::string& text);

}  // namespace inspect
}  // namespace orvella

#endif  // ORVELLA_TOOLS_INSPECT_JSON_TEXT_H_
