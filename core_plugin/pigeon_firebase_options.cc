/*
 * Converts the options record to and from a positional list by walking two tables of member
 * pointers, the required fields first and then the optional ones. Encoding, decoding and
 * comparison share these tables, so their order fixes the list layout, and a field left out of
 * them would be neither carried nor compared.
 */
#include "core_plugin/pigeon_firebase_options.h"

namespace firebase_core_windows {

namespace {

// The text at |position|, or null when the list is shorter or the element is
// of another kind.
const std::string* TextAt(const flutter::ValueList& list, size_t position) {
  return position < list.size() ? list[position].GetIf<std::string>() : nullptr;
}

}  // namespace

// Entry i is list position i. Swapping two entries would still round-trip here but change what the
// other side reads.
std::string PigeonFirebaseOptions::*const
    PigeonFirebaseOptions::kRequiredFields[4] = {
        &PigeonFirebaseOptions::api_key_,
        &PigeonFirebaseOptions::app_id_,
        &PigeonFirebaseOptions::messaging_sender_id_,
        &PigeonFirebaseOptions::project_id_,
};

// Entry i is list position 4 + i: tracking_id_ is entry 4, so it travels at position 8.
PigeonFirebaseOptions::Slot PigeonFirebaseOptions::*const
    PigeonFirebaseOptions::kOptionalFields[10] = {
        &PigeonFirebaseOptions::extra_4_,
        &PigeonFirebaseOptions::database_url_,
        &PigeonFirebaseOptions::storage_bucket_,
        &PigeonFirebaseOptions::extra_7_,
        &PigeonFirebaseOptions::tracking_id_,
        &PigeonFirebaseOptions::extra_9_,
        &PigeonFirebaseOptions::extra_10_,
        &PigeonFirebaseOptions::extra_11_,
        &PigeonFirebaseOptions::extra_12_,
        &PigeonFirebaseOptions::extra_13_,
};

PigeonFirebaseOptions::PigeonFirebaseOptions(
    std::string_view api_key, std::string_view app_id,
    std::string_view messaging_sender_id, std::string_view project_id)
    : api_key_(api_key),
      app_id_(app_id),
      messaging_sender_id_(messaging_sender_id),
      project_id_(project_id) {}

flutter::ValueList PigeonFirebaseOptions::ToEncodableList() const {
  flutter::ValueList list;
  list.reserve(kListSize);
  for (auto field : kRequiredFields) list.emplace_back(this->*field);
  for (auto field : kOptionalFields) {
    const Slot& slot = this->*field;
    // Tests presence, not content: a present empty text goes out as a text, not null.
    list.push_back(slot ? flutter::EncodableValue(*slot)
                        : flutter::EncodableValue());
  }
  return list;
}

PigeonFirebaseOptions PigeonFirebaseOptions::FromEncodableList(
    const flutter::ValueList& list) {
  PigeonFirebaseOptions options;
  size_t position = 0;
  for (auto field : kRequiredFields) {
    if (const std::string* text = TextAt(list, position)) {
      options.*field = *text;
    }
    // Advances even when nothing was stored, keeping later fields aligned: with null at position
    // 1, app_id_ stays empty and position 2 still fills messaging_sender_id_.
    ++position;
  }
  // |position| is 4 on entry, carried over from the required fields.
  for (auto field : kOptionalFields) {
    if (const std::string* text = TextAt(list, position)) {
      options.*field = *text;
    }
    ++position;
  }
  return options;
}

bool operator==(const PigeonFirebaseOptions& a,
                const PigeonFirebaseOptions& b) {
  for (auto field : PigeonFirebaseOptions::kRequiredFields) {
    if (a.*field != b.*field) return false;
  }
  for (auto field : PigeonFirebaseOptions::kOptionalFields) {
    // Two absent fields are equal; an absent one differs from a present empty one.
    if (a.*field != b.*field) return false;
  }
  return true;
}

}  // namespace firebase_core_windows
