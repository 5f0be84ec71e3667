/*
 * Turns google-services JSON into an AppOptionSet and fills gaps in the required options.
 * CompleteRequiredOptions reaches for the default files when a required field is empty;
 * LoadDefaultOptions tries them in order through ReadConfigFile, which passes the text to
 * ParseConfigText. There a FlatBuffers parser builds a binary buffer from the JSON according to
 * the schema, and the copy helpers read that buffer once it is verified. Calls share the default
 * directory prefix, which has its own mutex.
 */
#include "app_core/app_options.h"

#include <flatbuffers/idl.h>
#include <flatbuffers/verifier.h>

#include <cstdint>
#include <mutex>
#include <vector>

#include "app_core/config_schema.h"
#include "app_core/google_services_generated.h"
#include "app_core/internal/native_file.h"
#include "util/log.h"
#include "util/log_assert.h"
#include "util/text_conversion.h"
#include "util/utf8.h"

namespace firebase {
namespace {

// Search order: the desktop name comes first, so it wins when both files load.
constexpr const char* kDefaultConfigFileNames[] = {
    "google-services-desktop.json", "google-services.json"};

// Limits of the buffer verifier.
constexpr flatbuffers::uoffset_t kVerifierMaxDepth = 64;
constexpr flatbuffers::uoffset_t kVerifierMaxTables = 1000000;

std::mutex g_default_directory_lock;
std::string g_default_directory;  // guarded by g_default_directory_lock

// Fields whose absence after a parse is worth a warning, in report order.
struct ImportantField {
  // A pointer to member lets one loop read different fields of whichever record it is given.
  std::string AppOptionSet::*field;
  const char* label;
};
constexpr ImportantField kImportantFields[] = {
    {&AppOptionSet::database_url, "Database URL"},
    {&AppOptionSet::storage_bucket, "Storage bucket"},
    {&AppOptionSet::project_id, "Project ID"},
    {&AppOptionSet::api_key, "API key"},
    {&AppOptionSet::app_id, "App ID"},
};

// Null means the member was absent from the JSON. The field then keeps its earlier value, so what
// the caller set before the parse survives.
void CopyIfPresent(const flatbuffers::String* value, std::string* field) {
  if (value != nullptr) *field = value->str();
}

void CopyProjectInfo(const fbs::ProjectInfo& project, AppOptionSet& options) {
  CopyIfPresent(project.firebase_url(), &options.database_url);
  CopyIfPresent(project.project_number(), &options.messaging_sender_id);
  CopyIfPresent(project.storage_bucket(), &options.storage_bucket);
  CopyIfPresent(project.project_id(), &options.project_id);
}

// The first client that names an Android package; later ones are ignored.
const fbs::Client* ChooseClient(const fbs::GoogleServices& root) {
  // An absent vector reads as null, so it must be ruled out before the loop dereferences it.
  if (root.client() == nullptr) return nullptr;
  for (const fbs::Client* client : *root.client()) {
    const fbs::ClientInfo* info = client->client_info();
    // Tests every link that CopyClient later follows without a check; loosening this condition
    // would let CopyClient dereference null.
    if (info != nullptr && info->android_client_info() != nullptr &&
        info->android_client_info()->package_name() != nullptr) {
      return client;
    }
  }
  return nullptr;
}

// Requires a client accepted by ChooseClient, whose package name chain is known to be non-null.
void CopyClient(const fbs::Client& client, AppOptionSet& options) {
  const fbs::ClientInfo& info = *client.client_info();
  options.package_name = info.android_client_info()->package_name()->str();
  if (client.api_key() != nullptr) {
    // Takes the first element that carries a key: [{}, {"current_key": "second"}, {"current_key":
    // "third"}] yields "second".
    for (const fbs::ApiKey* key : *client.api_key()) {
      if (key->current_key() != nullptr) {
        options.api_key = key->current_key()->str();
        break;
      }
    }
  }
  CopyIfPresent(info.mobilesdk_app_id(), &options.app_id);
  const fbs::Services* services = client.services();
  if (services != nullptr && services->analytics_service() != nullptr &&
      services->analytics_service()->analytics_property() != nullptr) {
    CopyIfPresent(
        services->analytics_service()->analytics_property()->tracking_id(),
        &options.tracking_id);
  }
}

void WarnAboutEmptyFields(const AppOptionSet& options) {
  for (const ImportantField& important : kImportantFields) {
    // Looks at the whole record and not just at what the parse supplied, so a value set by the
    // caller beforehand suppresses its warning.
    if ((options.*important.field).empty()) {
      LogAtWarning("%s not set in the Firebase config.", important.label);
    }
  }
}

// Paths must be strict UTF-8: a lenient conversion would open another file.
bool IsStrictUtf8(const std::string& text, std::string* error) {
  for (size_t pos = 0; pos < text.size();) {
    // A length of 0 marks an invalid sequence; it must end the loop, since adding it to pos would
    // never advance.
    const size_t length = Utf8SequenceLength(text, pos);
    if (length == 0) {
      *error = "invalid UTF-8 sequence at byte " + std::to_string(pos);
      return false;
    }
    pos += length;
  }
  return true;
}

}  // namespace

AppOptionSet* ParseConfigText(const char* text, AppOptionSet& options) {
  flatbuffers::IDLOptions parser_options;
  // Config files carry members the schema does not declare; without this option the parser would
  // reject them.
  parser_options.skip_unexpected_fields_in_json = true;
  flatbuffers::Parser parser(parser_options);
  // The schema goes in first, because the same parser then needs its types to interpret the JSON.
  const bool parse_schema_ok =
      parser.Parse(kConfigSchemaText, nullptr, nullptr);
  if (!FIREBASE_CHECK_MESSAGE(parse_schema_ok,
                              "Failed to load Firebase resource schema: %s.",
                              parser.error_.c_str())) {
    return nullptr;
  }
  // Null is parsed as empty text, which fails like any other text that is not a config.
  if (!parser.Parse(text != nullptr ? text : "")) {
    LogAtError(
        "Failed to parse Firebase config: %s. Check the config string passed "
        "to App::CreateFromJsonConfig()",
        parser.error_.c_str());
    return nullptr;
  }

  // The buffer belongs to the local parser, so nothing may point into it after return; the helpers
  // copy the text into std::string fields.
  const uint8_t* buffer = parser.builder_.GetBufferPointer();
  const size_t size = parser.builder_.GetSize();
  flatbuffers::Verifier verifier(buffer, size, kVerifierMaxDepth,
                                 kVerifierMaxTables,
                                 /*check_alignment=*/true);
  if (buffer == nullptr || size <= sizeof(flatbuffers::uoffset_t) ||
      !fbs::VerifyGoogleServicesBuffer(verifier)) {
    LogAtError(
        "Failed to parse Firebase config: integrity check failed. Check the "
        "config string passed to App::CreateFromJsonConfig()");
    return nullptr;
  }
  const fbs::GoogleServices& root = *fbs::GetGoogleServices(buffer);

  // Failures from here on are recorded instead of returned at once, so that the warnings about
  // empty fields still follow the error.
  bool failed = false;
  if (root.project_info() == nullptr) {
    LogAtError("'project_info' not found in Firebase config.");
    failed = true;
  } else {
    CopyProjectInfo(*root.project_info(), options);
    const fbs::Client* client = ChooseClient(root);
    if (client == nullptr) {
      LogAtError(
          "'client' data (oauth client ID, API key etc.) not found in "
          "Firebase config.");
      failed = true;
    } else {
      CopyClient(*client, options);
    }
  }
  WarnAboutEmptyFields(options);
  return failed ? nullptr : &options;
}

std::unique_ptr<AppOptionSet> ParseConfigText(const char* text) {
  auto options = std::make_unique<AppOptionSet>();
  if (ParseConfigText(text, *options) == nullptr) return nullptr;
  return options;
}

bool ReadConfigFile(const char* path, AppOptionSet* options) {
  if (path == nullptr) return false;
  std::string conversion_error;
  // Runs before Utf8ToNative, so an invalid path never reaches the file system.
  if (!IsStrictUtf8(path, &conversion_error)) {
    LogAtError("Can't convert path '%s' to UTF-16: %s", path,
               conversion_error.c_str());
    return false;
  }
  std::vector<uint8_t> contents;
  if (internal::ReadWholeFile(Utf8ToNative(path), kMaxConfigFileSize,
                              &contents) != internal::ReadFileStatus::kOk) {
    return false;
  }
  // The parser expects zero-terminated text and the file bytes carry no terminator. A zero byte
  // inside the file ends the text there.
  contents.push_back(0);
  AppOptionSet scratch;
  return ParseConfigText(reinterpret_cast<const char*>(contents.data()),
                         options != nullptr ? *options : scratch) != nullptr;
}

AppOptionSet* LoadDefaultOptions(AppOptionSet& options) {
  const std::string directory = DefaultConfigDirectory();
  std::string tried;
  for (const char* name : kDefaultConfigFileNames) {
    // Plain concatenation: the separator must already be part of the prefix, which
    // SetDefaultConfigDirectory sees to.
    const std::string path = directory + name;
    if (ReadConfigFile(path.c_str(), &options)) return &options;
    if (!tried.empty()) tried += ", ";
    tried += path;
  }
  LogAtError(
      "Unable to load Firebase app options ([%s] are missing or malformed)",
      tried.c_str());
  return nullptr;
}

std::unique_ptr<AppOptionSet> LoadDefaultOptions() {
  auto options = std::make_unique<AppOptionSet>();
  if (LoadDefaultOptions(*options) == nullptr) return nullptr;
  return options;
}

void SetDefaultConfigDirectory(const char* directory) {
  std::string value = directory != nullptr ? directory : "";
  // "C:\config" becomes "C:\config\" while "/etc/orvella/" stays as it is. The empty test must
  // come first because back() on an empty string is undefined.
  if (!value.empty() && value.back() != '\\' && value.back() != '/') {
    value += '\\';
  }
  std::lock_guard<std::mutex> hold(g_default_directory_lock);
  g_default_directory = std::move(value);
}

std::string DefaultConfigDirectory() {
  // The returned copy is made before the lock is released, so a concurrent setter cannot change it
  // midway.
  std::lock_guard<std::mutex> hold(g_default_directory_lock);
  return g_default_directory;
}

bool CompleteRequiredOptions(AppOptionSet& options) {
  if (options.app_id.empty() || options.api_key.empty() ||
      options.project_id.empty()) {
    // A separate record keeps the file's other values, such as package_name, out of the caller's
    // options.
    AppOptionSet defaults;
    if (LoadDefaultOptions(defaults) != nullptr) {
      for (std::string AppOptionSet::*field :
           {&AppOptionSet::app_id, &AppOptionSet::api_key,
            &AppOptionSet::project_id}) {
        if ((options.*field).empty()) options.*field = defaults.*field;
      }
    } else {
      LogAtError(
          "Failed to load default options when attempting to populate "
          "missing fields");
    }
  }
  // Checked again even after a successful load, because a file parses with a mere warning when its
  // API key, app ID or project ID is absent.
  if (!options.app_id.empty() && !options.api_key.empty() &&
      !options.project_id.empty()) {
    return true;
  }
  LogAtError(
      "App ID, API key, and Project ID must be specified in App options.");
  return false;
}

}  // namespace firebase
