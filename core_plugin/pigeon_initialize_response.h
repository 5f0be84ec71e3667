// PigeonInitializeResponse: the description of one live app that the plugin
// sends to the Dart side, and its list form.
#ifndef ORVELLA_CORE_PLUGIN_PIGEON_INITIALIZE_RESPONSE_H_
#define ORVELLA_CORE_PLUGIN_PIGEON_INITIALIZE_RESPONSE_H_

#include <optional>
#include <string>
#include <string_view>

#include "core_plugin/pigeon_firebase_options.h"
#include "embedding/encodable_value.h"

namespace firebase_core_windows {

// An app's name and options, an optional data-collection flag and a map of
// extra values. A new response has an empty name, new options, no flag and an
// empty map. A plain value, copied field by field.
class PigeonInitializeResponse {
 public:
  // Number of positions in the list form.
  static constexpr size_t kListSize = 4;

  PigeonInitializeResponse() = default;

  const std::string& name() const { return name_; }
  void set_name(std::string_view value) { name_ = value; }

  const PigeonFirebaseOptions& options() const { return options_; }
  void set_options(const PigeonFirebaseOptions& value) { options_ = value; }

  // Null when absent. set_...(pointer) clears the flag when given null.
  const bool* automatic_data_collection_enabled() const {
    return automatic_data_collection_enabled_
               ? &*automatic_data_collection_enabled_
               : nullptr;
  }
  void set_automatic_data_collection_enabled(bool value) {
    automatic_data_collection_enabled_ = value;
  }
  void set_automatic_data_collection_enabled(const bool* value) {
    if (value) {
      automatic_data_collection_enabled_ = *value;
    } else {
      automatic_data_collection_enabled_.reset();
    }
  }

  const flutter::ValueMap& extra_values() const { return extra_values_; }
  void set_extra_values(const flutter::ValueMap& value) {
    extra_values_ = value;
  }

  // Exactly kListSize elements: the name as text; the options in their own
  // list form as a plain list (never a custom value, so no options tag occurs
  // inside a response); the flag as a boolean or null; a copy of the map.
  flutter::ValueList ToEncodableList() const;

  // Starts from a new response. Position 0 fills the name when it holds a
  // text; position 1 builds the options when it holds a list; position 2
  // sets the flag when it holds a boolean; position 3 copies a map. Elements
  // of another kind, and positions missing from a shorter list, leave the
  // field as it was, without an error.
  static PigeonInitializeResponse FromEncodableList(
      const flutter::ValueList& list);

  // Compares the map with EncodableValue's ==.
  friend bool operator==(const PigeonInitializeResponse& a,
                         const PigeonInitializeResponse& b);
  friend bool operator!=(const PigeonInitializeResponse& a,
                         const PigeonInitializeResponse& b) {
    return !(a == b);
  }

 private:
  std::string name_;
  PigeonFirebaseOptions options_;
  std::optional<bool> automatic_data_collection_enabled_;
  flutter::ValueMap extra_values_;
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_PIGEON_INITIALIZE_RESPONSE_H_
