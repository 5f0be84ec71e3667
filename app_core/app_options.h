// AppOptionSet, the identifiers an app is created from, and the operations
// that fill it from a google-services configuration file and decide whether
// a set of options is usable.
#ifndef ORVELLA_APP_CORE_APP_OPTIONS_H_
#define ORVELLA_APP_CORE_APP_OPTIONS_H_

#include <memory>
#include <string>

namespace firebase {

// Nine UTF-8 texts, each empty when unset. api_key, app_id and project_id
// are required for an app. A plain value: copied field by field.
struct AppOptionSet {
  std::string package_name;
  std::string api_key;
  std::string app_id;
  std::string reserved_id;  // carried along; nothing sets or reads it
  std::string database_url;
  std::string tracking_id;
  std::string messaging_sender_id;
  std::string storage_bucket;
  std::string project_id;
};

// Configuration files above this size are refused unread.
constexpr long long kMaxConfigFileSize = 512000;

// The operations below report every failure through logging and their
// null/false result; none throws. They keep no shared state except the
// default configuration directory, which is read and written without a lock.

// Parses |text| (zero-terminated UTF-8 JSON) against the configuration
// schema, verifies the built buffer and copies the fields it carries into
// |options|. Returns |options|, or null when the text does not parse or
// verify, has no project_info or no usable Android client; fields copied
// before such a failure was known stay in |options|. Warns about each
// important field left empty, whatever the outcome.
AppOptionSet* ParseConfigText(const char* text, AppOptionSet& options);
// As above into a new record; null on failure.
std::unique_ptr<AppOptionSet> ParseConfigText(const char* text);

// Reads the file at |path| (UTF-8) whole and parses it into |options| (a
// throw-away record when null). False when the path is not valid UTF-8, the
// file cannot be opened or read, is larger than kMaxConfigFileSize, or does
// not parse.
bool ReadConfigFile(const char* path, AppOptionSet* options);

// Tries the default files, "google-services-desktop.json" then
// "google-services.json", each prefixed with the default configuration
// directory, sharing |options| between the attempts. Returns |options| after
// the first success, or null when neither loads.
AppOptionSet* LoadDefaultOptions(AppOptionSet& options);
// As above into a new record; null on failure.
std::unique_ptr<AppOptionSet> LoadDefaultOptions();

// Sets the prefix of the default file names. A non-empty |directory| that
// does not end in "\" or "/" gets "\" appended. Initially empty, so the
// names resolve against the current directory.
void SetDefaultConfigDirectory(const char* directory);
// The prefix currently in force.
std::string DefaultConfigDirectory();

// Fills whichever of app_id, api_key and project_id is empty from the
// default files (no other field). True when all three are set afterwards.
bool CompleteRequiredOptions(AppOptionSet& options);

}  // namespace firebase

#endif  // ORVELLA_APP_CORE_APP_OPTIONS_H_
