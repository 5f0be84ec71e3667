/*
 * Converts an app description to and from a four-element list, with the options nested as a list
 * of their own. Decoding looks up each position by the kind it expects and keeps the default on a
 * mismatch, so one bad element does not affect the others.
 */
#include "core_plugin/pigeon_initialize_response.h"

namespace firebase_core_windows {

namespace {

// The element at |position|, or null when the list is shorter.
const flutter::EncodableValue* ElementAt(const flutter::ValueList& list,
                                         size_t position) {
  // The pointer refers into |list|, so it must not outlive it.
  return position < list.size() ? &list[position] : nullptr;
}

// The element at |position| when it holds a T, else null.
template <typename T>
const T* ElementOfKind(const flutter::ValueList& list, size_t position) {
  const flutter::EncodableValue* element = ElementAt(list, position);
  return element ? element->GetIf<T>() : nullptr;
}

}  // namespace

flutter::ValueList PigeonInitializeResponse::ToEncodableList() const {
  flutter::ValueList list;
  list.reserve(kListSize);
  list.emplace_back(name_);
  list.emplace_back(options_.ToEncodableList());
  // Keeps three states apart: true and false go out as booleans, an unset flag as null.
  list.push_back(
      automatic_data_collection_enabled_
          ? flutter::EncodableValue(*automatic_data_collection_enabled_)
          : flutter::EncodableValue());
  list.emplace_back(extra_values_);
  return list;
}

PigeonInitializeResponse PigeonInitializeResponse::FromEncodableList(
    const flutter::ValueList& list) {
  PigeonInitializeResponse response;
  if (auto name = ElementOfKind<std::string>(list, 0)) {
    response.name_ = *name;
  }
  // A list of any length is accepted here; the options decoder handles short and long ones itself.
  if (auto options = ElementOfKind<flutter::ValueList>(list, 1)) {
    response.options_ = PigeonFirebaseOptions::FromEncodableList(*options);
  }
  // Tests the pointer, not the value, so a received false is stored as a present flag.
  if (auto flag = ElementOfKind<bool>(list, 2)) {
    response.automatic_data_collection_enabled_ = *flag;
  }
  if (auto extra_values = ElementOfKind<flutter::ValueMap>(list, 3)) {
    response.extra_values_ = *extra_values;
  }
  return response;
}

bool operator==(const PigeonInitializeResponse& a,
                const PigeonInitializeResponse& b) {
  // The maps come last because wrapping them copies both; an earlier difference skips that work.
  return a.name_ == b.name_ && a.options_ == b.options_ &&
         a.automatic_data_collection_enabled_ ==
             b.automatic_data_collection_enabled_ &&
         flutter::EncodableValue(a.extra_values_) ==
             flutter::EncodableValue(b.extra_values_);
}

}  // namespace firebase_core_windows
