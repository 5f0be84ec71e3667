/*
 * Implements the orvella-inspect commands by running the runtime's own readers and encoders on a
 * file or on standard input. RunInspect picks a handler by the first argument and passes the whole
 * list on, so args[0] is the command's name in each handler and its operand is args[1]. The config
 * and heartbeat handlers keep a LogLines object alive around the runtime call, copy what it
 * collected and only then write anything. Results go to |out|, failures and notes to |err|, and
 * the return value is the exit status.
 */
#include "tools/inspect/inspect_commands.h"

#include <cstdint>
#include <filesystem>
#include <istream>
#include <iterator>
#include <ostream>

#include "app_core/app_options.h"
#include "app_core/heartbeat_log.h"
#include "app_core/heartbeat_payload.h"
#include "app_core/heartbeat_storage.h"
#include "app_core/internal/native_file.h"
#include "tools/inspect/codec_command.h"
#include "tools/inspect/json_text.h"
#include "util/log.h"
#include "util/logger.h"
#include "util/text_conversion.h"

namespace orvella {
namespace inspect {
namespace {

constexpr char kProgram[] = "orvella-inspect";

constexpr char kUsage[] =
    "Usage: orvella-inspect COMMAND [ARGUMENTS]\n"
    "Shows what the Firebase app runtime of the orvella host sees.\n"
    "\n"
    "Commands:\n"
    "  config FILE       parse a google-services configuration file\n"
    "  heartbeat FILE    print a heartbeat file's record as JSON\n"
    "  payload pack      encode a heartbeat payload (standard input to "
    "output)\n"
    "  payload unpack    decode a heartbeat payload (standard input to "
    "output)\n"
    "  codec decode [--core] HEX\n"
    "                    print a channel message readably (--core for the\n"
    "                    Firebase core plugin's channels)\n"
    "\n"
    "'orvella-inspect COMMAND --help' describes a command.\n";

constexpr char kConfigUsage[] =
    "Usage: orvella-inspect config FILE\n"
    "Parses FILE as the runtime parses google-services-desktop.json or\n"
    "google-services.json. Prints the nine option fields as name=value, one\n"
    "per line, then the runtime's log lines. Exit status 0 when the runtime\n"
    "accepts the file, 1 when it does not (files above 512000 bytes are\n"
    "refused unread).\n";

constexpr char kHeartbeatUsage[] =
    "Usage: orvella-inspect heartbeat FILE\n"
    "Prints the record in a heartbeat file (firebase-heartbeat/heartbeats-*\n"
    "below the local application data folder) as one line of JSON:\n"
    "  "
    "{\"last_logged_date\":\"...\",\"heartbeats\":{\"AGENT\":[\"DATE\",...],..."
    "}}\n"
    "with the agents in stored order. A file that is empty or whose contents\n"
    "are damaged reads as an empty record, as the runtime reads it: the empty\n"
    "record is printed, a note on standard error says which of the two the\n"
    "file is, and the exit status is 0. Exit status 1, with the runtime's\n"
    "message, when the file cannot be read.\n";

constexpr char kPayloadUsage[] =
    "Usage: orvella-inspect payload pack|unpack\n"
    "pack:   reads JSON text from standard input and writes the heartbeat\n"
    "        payload (gzip, web-safe base64 without padding, at most 1024\n"
    "        characters) and a line end.\n"
    "unpack: reads a payload from standard input (blanks and line ends at its\n"
    "        end are ignored) and writes the JSON text as it was packed.\n"
    "Exit status 1 when the result is empty.\n";

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// |command| names the subcommand whose help to point at; empty for the
// program's.
int UsageError(std::ostream& err, const std::string& message,
               const std::string& command = std::string()) {
  // With |command| "config" the hint reads 'orvella-inspect config --help'; when it is empty the
  // extra blank is dropped along with it.
  err << kProgram << ": " << message << " (try 'orvella-inspect "
      << (command.empty() ? "" : command + " ") << "--help')" << std::endl;
  return kExitUsage;
}

// Collects the runtime's log lines, as the console shows them, while alive.
class LogLines {
 public:
  // The sink is handed the address of lines_, which is why the object cannot be copied. The
  // destructor installs null and not the sink that was there before, so two of these must not be
  // alive at once.
  LogLines() { firebase::InstallLogSink(&Collect, &lines_); }
  ~LogLines() { firebase::InstallLogSink(nullptr, nullptr); }
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  static void Collect(firebase::LogSeverity level, const char* message,
                      void* user_data) {
    auto* lines = static_cast<std::vector<std::string>*>(user_data);
    // The severity prefix becomes part of the stored line; RunHeartbeat takes it off again for its
    // error message.
    lines->push_back(std::string(firebase::LogSeverityPrefix(level)) + message);
  }
  std::vector<std::string> lines_;
};

// False when |path| is not well-formed UTF-8, which the lenient conversion
// would quietly turn into another file name.
bool ConvertsExactly(const std::string& path, std::wstring* native) {
  *native = firebase::Utf8ToNative(path);
  // The path is converted there and back: a byte that the first step had to replace does not come
  // back the same, and the comparison fails. |native| is filled in either case, so callers must
  // look at the result before using it.
  return firebase::NativeToUtf8(native->data(),
                                static_cast<int>(native->size())) == path;
}

// Why the runtime could not read the configuration file, when it says
// nothing itself.
std::string ConfigReadFailure(const std::string& path) {
  // Looks at the file afresh after the runtime has failed, going from the path to the file to its
  // size. Each test assumes that the ones before it passed, and the last line covers whatever they
  // do not explain.
  std::wstring native;
  if (!ConvertsExactly(path, &native)) return "path is not valid UTF-8";
  const std::filesystem::path file = std::filesystem::u8path(path);
  std::error_code error;
  // The error_code form does not throw. A missing file, a directory and a failed query all give
  // false and share one message.
  if (!std::filesystem::is_regular_file(file, error)) {
    return "cannot open '" + path + "'";
  }
  const uintmax_t size = std::filesystem::file_size(file, error);
  if (error) return "cannot determine the size of '" + path + "'";
  // Only a size above the limit is too large; a file of exactly the limit falls through to the
  // general message.
  if (size > static_cast<uintmax_t>(firebase::kMaxConfigFileSize)) {
    return "'" + path + "' is larger than 512000 bytes; the runtime refuses it";
  }
  return "cannot read '" + path + "'";
}

int RunConfig(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
  if (args.size() == 2 && IsHelp(args[1])) {
    out << kConfigUsage;
    return kExitSuccess;
  }
  if (args.size() != 2)
    return UsageError(err, "config takes one FILE", "config");
  const std::string& path = args[1];
  firebase::AppOptionSet options;
  bool accepted;
  std::vector<std::string> lines;
  {
    // The block takes the sink down as soon as the file is read. The lines are copied out because
    // the object's own list ends with it.
    LogLines log;
    accepted = firebase::ReadConfigFile(path.c_str(), &options);
    lines = log.lines();
  }
  // A refusal that the runtime did not explain gets a reason here and prints no fields. A refusal
  // with log lines goes on: the fields are printed as the runtime left them, followed by its
  // lines, and the status is still a failure.
  if (!accepted && lines.empty()) {
    err << kProgram << ": config: " << ConfigReadFailure(path) << std::endl;
    return kExitFailure;
  }
  const std::pair<const char*, const std::string*> fields[] = {
      {"package_name", &options.package_name},
      {"api_key", &options.api_key},
      {"app_id", &options.app_id},
      {"reserved_id", &options.reserved_id},
      {"database_url", &options.database_url},
      {"tracking_id", &options.tracking_id},
      {"messaging_sender_id", &options.messaging_sender_id},
      {"storage_bucket", &options.storage_bucket},
      {"project_id", &options.project_id},
  };
  // Fields without a value are printed too, as a name and an equals sign, so the output has the
  // same fields in the same order for any file that gets here.
  for (const auto& field : fields) {
    out << field.first << "=" << *field.second << "\n";
  }
  for (const std::string& line : lines) out << line << "\n";
  out.flush();
  return accepted ? kExitSuccess : kExitFailure;
}

// An empty record read from |path| is either a valid buffer holding
// nothing or a file the runtime could not verify (empty, or contents that
// fail verification). Notes the second on |err|, saying which, so that
// damage is not taken for a record in which nothing was logged yet.
void NoteDamage(const std::wstring& path, const std::string& shown_path,
                std::ostream& err) {
  std::vector<uint8_t> contents;
  if (firebase::internal::ReadWholeFile(
          path, firebase::heartbeat::kMaxHeartbeatFileSize, &contents) !=
      firebase::internal::ReadFileStatus::kOk) {
    return;  // gone or changed since the read: nothing to tell about it
  }
  firebase::heartbeat::HeartbeatLog ignored;
  // Zero bytes are told apart before decoding, so that each case gets its own wording. A buffer
  // that decodes is a sound record with nothing in it and causes no note.
  if (contents.empty()) {
    err << kProgram << ": heartbeat: note: '" << shown_path
        << "' is empty; the runtime reads it as an empty record" << std::endl;
  } else if (!firebase::heartbeat::DecodeHeartbeatLog(
                 contents.data(), contents.size(), &ignored)) {
    err << kProgram << ": heartbeat: note: '" << shown_path << "' ("
        << contents.size()
        << " bytes) is not a valid heartbeat record (damaged or cut short); "
           "the runtime reads it as an empty record"
        << std::endl;
  }
}

int RunHeartbeat(const std::vector<std::string>& args, std::ostream& out,
                 std::ostream& err) {
  if (args.size() == 2 && IsHelp(args[1])) {
    out << kHeartbeatUsage;
    return kExitSuccess;
  }
  if (args.size() != 2)
    return UsageError(err, "heartbeat takes one FILE", "heartbeat");
  std::wstring native;
  if (!ConvertsExactly(args[1], &native)) {
    err << kProgram << ": heartbeat: path is not valid UTF-8" << std::endl;
    return kExitFailure;
  }
  firebase::heartbeat::HeartbeatLog log;
  std::vector<std::string> order;
  bool read;
  std::vector<std::string> messages;
  {
    // Locals are destroyed in reverse order, so the storage goes before the logger it was made
    // with, and the log sink is taken down last.
    LogLines log_lines;
    firebase::Logger logger(&firebase::SystemLogger::Instance());
    firebase::heartbeat::HeartbeatStorage storage =
        firebase::heartbeat::HeartbeatStorage::ForFile(native, logger);
    read = storage.ReadHeartbeats(&log, &order);
    messages = log_lines.lines();
  }
  if (!read) {
    // The first message collected is the one shown, with a general text in case nothing was
    // logged.
    std::string message =
        messages.empty() ? "cannot read the file" : messages.front();
    const std::string prefix =
        firebase::LogSeverityPrefix(firebase::kSeverityError);
    // The line written below has its own program and command label, so the runtime's error prefix
    // would be a second one. A message shorter than the prefix just compares unequal and stays
    // whole.
    if (message.compare(0, prefix.size(), prefix) == 0) {
      message.erase(0, prefix.size());
    }
    err << kProgram << ": heartbeat: " << message << std::endl;
    return kExitFailure;
  }
  // A record with neither a date nor an agent is what both a damaged file and a sound empty one
  // give, so the file has to be looked at again. The JSON is printed all the same, as
  // {"last_logged_date":"","heartbeats":{}}.
  if (log.last_logged_date.empty() && log.heartbeats.empty()) {
    NoteDamage(native, args[1], err);
  }
  std::string json =
      "{\"last_logged_date\":" + JsonString(log.last_logged_date) +
      ",\"heartbeats\":{";
  bool first = true;
  // |order| supplies the stored order of the agents, and the map is used only to look up their
  // dates. at() throws for an agent that is missing from the map, so both must come from the same
  // ReadHeartbeats call.
  for (const std::string& agent : order) {
    if (!first) json += ",";
    first = false;
    json += JsonString(agent) + ":[";
    bool first_date = true;
    for (const std::string& date : log.heartbeats.at(agent)) {
      if (!first_date) json += ",";
      first_date = false;
      json += JsonString(date);
    }
    json += "]";
  }
  json += "}}";
  out << json << "\n";
  out.flush();
  return kExitSuccess;
}

std::string ReadAll(std::istream& in) {
  // Stream buffer iterators skip no whitespace, so blanks and line ends are kept. For pack this
  // means that a line end after the JSON text becomes part of the payload.
  return std::string(std::istreambuf_iterator<char>(in),
                     std::istreambuf_iterator<char>());
}

int RunPayload(const std::vector<std::string>& args, std::istream& in,
               std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && IsHelp(args[1])) {
    out << kPayloadUsage;
    return kExitSuccess;
  }
  if (args.size() != 2 || (args[1] != "pack" && args[1] != "unpack")) {
    return UsageError(err, "payload takes 'pack' or 'unpack'", "payload");
  }
  const std::string input = ReadAll(in);
  // These lines are never read: the object is here to keep the runtime's log output away while the
  // payload is handled, and it stays alive until the function returns.
  LogLines log;  // the decoders' reports are summed up in one line
  if (args[1] == "pack") {
    const std::string packed = firebase::heartbeat::PackPayload(input);
    // An empty string is how PackPayload signals failure, so it must not be printed as a payload.
    if (packed.empty()) {
      err << kProgram
          << ": payload pack: the packed payload would be longer than 1024 "
             "characters"
          << std::endl;
      return kExitFailure;
    }
    out << packed << "\n";
    out.flush();
    return kExitSuccess;
  }
  // |end| is the index of the last character to keep: for "abc" and a line end it is 2, so three
  // characters are passed on. Input of blanks alone has no such index and is passed on as an empty
  // string.
  const size_t end = input.find_last_not_of(" \t\r\n");
  const std::string json = firebase::heartbeat::UnpackPayload(
      end == std::string::npos ? std::string() : input.substr(0, end + 1));
  if (json.empty()) {
    err << kProgram
        << ": payload unpack: the input is not a heartbeat payload "
           "(web-safe base64 of one gzip stream)"
        << std::endl;
    return kExitFailure;
  }
  // No line end is added, unlike after pack, so the text comes out byte for byte as it was packed.
  out << json;
  out.flush();
  return kExitSuccess;
}

}  // namespace

// Expects the arguments without the program's own name.
int RunInspect(const std::vector<std::string>& args, std::istream& in,
               std::ostream& out, std::ostream& err) {
  if (args.empty()) return UsageError(err, "no command given");
  const std::string& command = args[0];
  if (IsHelp(command)) {
    out << kUsage;
    return kExitSuccess;
  }
  if (command == "config") return RunConfig(args, out, err);
  if (command == "heartbeat") return RunHeartbeat(args, out, err);
  if (command == "payload") return RunPayload(args, in, out, err);
  if (command == "codec") return RunCodec(args, out, err);
  return UsageError(
      err, (command.size() > 1 && command[0] == '-' ? "unknown option '"
                                                    : "unknown command '") +
               command + "'");
}

}  // namespace inspect
}  // namespace orvella
