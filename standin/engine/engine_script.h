// The stand-in engine's scripts: the text form in which a scripted run plays
// the UI side (send, wait, close, note), parsed into commands, and the hex
// text used for message bytes in scripts and transcripts.
#ifndef ORVELLA_STANDIN_ENGINE_ENGINE_SCRIPT_H_
#define ORVELLA_STANDIN_ENGINE_ENGINE_SCRIPT_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace standin {

// One script line.
struct ScriptCommand {
  enum class Kind {
    kSend,    // deliver |bytes| (or a null message) on |channel|
    kWait,    // run the message loop for |milliseconds|
    kClose,   // post WM_CLOSE to the view's top-level window
    kResize,  // test aid: resize the top-level window to |width| x |height|
    kCrash,   // test aid: crash inside the engine library (CrashInEngine)
    kNote,    // write |text| to standard error
  };
  Kind kind = Kind::kClose;
  std::string channel;
  bool null_message = false;  // "-": a null message of size 0
  std::vector<uint8_t> bytes;
  uint32_t milliseconds = 0;
  int32_t width = 0;
  int32_t height = 0;
  std::string text;  // kNote: its words, one space apart
};

// The commands of a script, and one message per line that could not be read
// (those lines are skipped; the rest still runs).
struct ParsedScript {
  std::vector<ScriptCommand> commands;
  std::vector<std::string> errors;
};

// One command per line; blank lines and lines starting with '#' are ignored;
// tokens are separated by spaces (tabs and a trailing '\r' are tolerated).
//   send CHANNEL HEX   HEX: hexadecimal bytes without separators, or "-"
//   wait MS            MS: 0 to 600000
//   close
//   resize W H         W, H: 1 to 100000 pixels
//   crash              a null write three calls deep in the engine library,
//                      run from the host's message loop like every command
//   note TEXT...       TEXT on standard error, as "stand-in engine script:
//                      TEXT", in turn with the other commands: says what the
//                      next requests do, such as a malformed one sent on
//                      purpose, before the host's own lines about them
ParsedScript ParseEngineScript(const std::string& text);

// Bytes from hexadecimal text without separators (either case); nullopt for
// an odd length or a non-hex character. Empty text gives no bytes.
std::optional<std::vector<uint8_t>> BytesFromHex(const std::string& hex);

// Lower-case hexadecimal text of |size| bytes; "-" for none, the transcript's
// mark for an empty byte string.
std::string HexOrDash(const uint8_t* data, size_t size);

}  // namespace standin

#endif  // ORVELLA_STANDIN_ENGINE_ENGINE_SCRIPT_H_
