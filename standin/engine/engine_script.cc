/*
 * Turns script text into commands, line by line: a line is split into blank-separated tokens,
 * skipped when it is blank or a comment, and otherwise read into one command or one error that
 * carries its line number. A bad line does not stop the parse, so one script can fill both lists.
 * The functions share no mutable state, and the two hex converters work without the parser.
 */
#include "standin/engine/engine_script.h"

#include <sstream>

namespace standin {
namespace {

constexpr uint32_t kMaxWaitMilliseconds = 600000;
constexpr int32_t kMaxWindowExtent = 100000;

// Gives 0 to 15 in either case, or -1, which BytesFromHex turns into a refusal: 'B' gives 11, 'g'
// gives -1.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Runs of blanks yield no empty tokens, so ParseEngineScript may look at tokens[0][0] once it
// knows the list is not empty. '\r' counts as a blank, which drops it from CRLF line ends.
std::vector<std::string> Tokens(const std::string& line) {
  std::vector<std::string> tokens;
  std::string token;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r') {
      if (!token.empty()) tokens.push_back(std::move(token));
      // A moved-from string has an unspecified value; clearing it gives the next token a known
      // start.
      token.clear();
    } else {
      token += c;
    }
  }
  if (!token.empty()) tokens.push_back(std::move(token));
  return tokens;
}

// A decimal number in [low, high], digits only.
std::optional<int64_t> Number(const std::string& text, int64_t low,
                              int64_t high) {
  // Ten digits give at most 9999999999, so the sum below cannot overflow int64_t. A sign or a
  // point fails the digit test.
  if (text.empty() || text.size() > 10) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < low || value > high) return std::nullopt;
  return value;
}

// The command of one non-comment line, or an error text.
std::optional<ScriptCommand> ParseLine(const std::vector<std::string>& tokens,
                                       std::string* error) {
  // Needs at least one token. A known verb with the wrong token count matches no branch and ends
  // at the general error; note is matched without a count, since its text may have any number of
  // words.
  const std::string& verb = tokens[0];
  ScriptCommand command;
  if (verb == "send" && tokens.size() == 3) {
    command.kind = ScriptCommand::Kind::kSend;
    command.channel = tokens[1];
    // Tested before the hex reading, which would refuse this single character for its odd length.
    if (tokens[2] == "-") {
      command.null_message = true;
      return command;
    }
    std::optional<std::vector<uint8_t>> bytes = BytesFromHex(tokens[2]);
    if (!bytes) {
      *error = "the message is not hexadecimal bytes";
      return std::nullopt;
    }
    command.bytes = std::move(*bytes);
    return command;
  }
  if (verb == "wait" && tokens.size() == 2) {
    std::optional<int64_t> ms = Number(tokens[1], 0, kMaxWaitMilliseconds);
    if (!ms) {
      *error = "the wait is not a number of milliseconds up to 600000";
      return std::nullopt;
    }
    command.kind = ScriptCommand::Kind::kWait;
    command.milliseconds = static_cast<uint32_t>(*ms);
    return command;
  }
  if (verb == "close" && tokens.size() == 1) {
    command.kind = ScriptCommand::Kind::kClose;
    return command;
  }
  if (verb == "note") {
    if (tokens.size() == 1) {
      *error = "a note needs text";
      return std::nullopt;
    }
    command.kind = ScriptCommand::Kind::kNote;
    for (size_t i = 1; i < tokens.size(); ++i) {
      if (i > 1) command.text += ' ';
      command.text += tokens[i];
    }
    return command;
  }
  if (verb == "crash" && tokens.size() == 1) {
    command.kind = ScriptCommand::Kind::kCrash;
    return command;
  }
  if (verb == "resize" && tokens.size() == 3) {
    std::optional<int64_t> width = Number(tokens[1], 1, kMaxWindowExtent);
    std::optional<int64_t> height = Number(tokens[2], 1, kMaxWindowExtent);
    if (!width || !height) {
      *error = "the size is not two pixel counts";
      return std::nullopt;
    }
    command.kind = ScriptCommand::Kind::kResize;
    command.width = static_cast<int32_t>(*width);
    command.height = static_cast<int32_t>(*height);
    return command;
  }
  *error = "unknown command or wrong number of arguments";
  return std::nullopt;
}

}  // namespace

ParsedScript ParseEngineScript(const std::string& text) {
  ParsedScript script;
  std::istringstream lines(text);
  std::string line;
  int line_number = 0;
  while (std::getline(lines, line)) {
    // Counted before the skip, so blank and comment lines keep the numbers in step with the
    // script.
    ++line_number;
    std::vector<std::string> tokens = Tokens(line);
    if (tokens.empty() || tokens[0][0] == '#') continue;
    std::string error;
    std::optional<ScriptCommand> command = ParseLine(tokens, &error);
    if (command) {
      script.commands.push_back(std::move(*command));
    } else {
      script.errors.push_back("line " + std::to_string(line_number) + ": " +
                              error);
    }
  }
  return script;
}

std::optional<std::vector<uint8_t>> BytesFromHex(const std::string& hex) {
  if (hex.size() % 2 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const int high = HexDigit(hex[i]);
    const int low = HexDigit(hex[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    // For "aB" this is 10 * 16 + 11 = 171, or 0xAB.
    bytes.push_back(static_cast<uint8_t>(high * 16 + low));
  }
  return bytes;
}

std::string HexOrDash(const uint8_t* data, size_t size) {
  if (data == nullptr || size == 0) return "-";
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (size_t i = 0; i < size; ++i) {
    hex += kDigits[data[i] >> 4];
    hex += kDigits[data[i] & 0x0F];
  }
  return hex;
}

}  // namespace standin
