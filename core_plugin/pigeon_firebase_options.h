// PigeonFirebaseOptions: the options an app is created with, as the Dart side
// sends them, and their list form (the shape in which the record crosses the
// channel codec).
#ifndef ORVELLA_CORE_PLUGIN_PIGEON_FIREBASE_OPTIONS_H_
#define ORVELLA_CORE_PLUGIN_PIGEON_FIREBASE_OPTIONS_H_

#include <optional>
#include <string>
#include <string_view>

#include "embedding/encodable_value.h"

namespace firebase_core_windows {

// Fourteen text fields; the declaration order is each field's position in the
// list form. The first four are always present (empty in a new record); the
// other ten are optional, and an empty present text differs from an absent
// one. The extra_* fields are carried through decode and encode unchanged and
// used by nothing else. A plain value, copied field by field.
//
// Optional fields: the reader yields null when absent; set_x(text) makes the
// field present, set_x(pointer) copies the pointed-to text or clears the field
// when given null.
class PigeonFirebaseOptions {
 public:
  // Number of positions in the list form.
  static constexpr size_t kListSize = 14;

  PigeonFirebaseOptions() = default;
  PigeonFirebaseOptions(std::string_view api_key, std::string_view app_id,
                        std::string_view messaging_sender_id,
                        std::string_view project_id);

  const std::string& api_key() const { return api_key_; }
  void set_api_key(std::string_view value) { api_key_ = value; }
  const std::string& app_id() const { return app_id_; }
  void set_app_id(std::string_view value) { app_id_ = value; }
  const std::string& messaging_sender_id() const {
    return messaging_sender_id_;
  }
  void set_messaging_sender_id(std::string_view value) {
    messaging_sender_id_ = value;
  }
  const std::string& project_id() const { return project_id_; }
  void set_project_id(std::string_view value) { project_id_ = value; }

#define ORVELLA_OPTIONAL_TEXT_FIELD(field)                                     \
  const std::string* field() const { return field##_ ? &*field##_ : nullptr; } \
  void set_##field(std::string_view value) { field##_ = std::string(value); }  \
  void set_##field(const std::string* value) {                                 \
    if (value) {                                                               \
      field##_ = *value;                                                       \
    } else {                                                                   \
      field##_.reset();                                                        \
    }                                                                          \
  }

  ORVELLA_OPTIONAL_TEXT_FIELD(extra_4)
  ORVELLA_OPTIONAL_TEXT_FIELD(database_url)
  ORVELLA_OPTIONAL_TEXT_FIELD(storage_bucket)
  ORVELLA_OPTIONAL_TEXT_FIELD(extra_7)
  ORVELLA_OPTIONAL_TEXT_FIELD(tracking_id)
  ORVELLA_OPTIONAL_TEXT_FIELD(extra_9)
  ORVELLA_OPTIONAL_TEXT_FIELD(extra_10)
  ORVELLA_OPTIONAL_TEXT_FIELD(extra_11)
  ORVELLA_OPTIONAL_TEXT_FIELD(extra_12)
  ORVELLA_OPTIONAL_TEXT_FIELD(extra_13)

#undef ORVELLA_OPTIONAL_TEXT_FIELD

  // Exactly kListSize elements, element i from field i: a text value for a
  // present field, null for an absent one.
  flutter::ValueList ToEncodableList() const;

  // Starts from a new record; each position holding a text fills its field.
  // Any other kind, null included, leaves the field as it was, without an
  // error. Positions missing from a shorter list count as the wrong kind;
  // elements past kListSize are ignored.
  static PigeonFirebaseOptions FromEncodableList(
      const flutter::ValueList& list);

  friend bool operator==(const PigeonFirebaseOptions& a,
                         const PigeonFirebaseOptions& b);
  friend bool operator!=(const PigeonFirebaseOptions& a,
                         const PigeonFirebaseOptions& b) {
    return !(a == b);
  }

 private:
  using Slot = std::optional<std::string>;

  // The fields at positions 0-3 and 4-13 of the list form.
  static std::string PigeonFirebaseOptions::*const kRequiredFields[4];
  static Slot PigeonFirebaseOptions::*const kOptionalFields[10];

  std::string api_key_;
  std::string app_id_;
  std::string messaging_sender_id_;
  std::string project_id_;
  Slot extra_4_;
  Slot database_url_;
  Slot storage_bucket_;
  Slot extra_7_;
  Slot tracking_id_;
  Slot extra_9_;
  Slot extra_10_;
  Slot extra_11_;
  Slot extra_12_;
  Slot extra_13_;
};

}  // namespace firebase_core_windows

#endif  // ORVELLA_CORE_PLUGIN_PIGEON_FIREBASE_OPTIONS_H_
