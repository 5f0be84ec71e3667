// The plugin's records through the core codec, against bytes written out by
// hand (or built field by field by a small independent writer in this file).
#include "core_plugin/core_host_api_codec_serializer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core_plugin/pigeon_firebase_options.h"
#include "core_plugin/pigeon_initialize_response.h"
#include "embedding/encodable_value.h"

namespace firebase_core_windows {
namespace {

using flutter::CustomValue;
using flutter::EncodableValue;
using flutter::ValueList;
using flutter::ValueMap;
using Bytes = std::vector<uint8_t>;

// Collects what is written to std::cerr while it lives.
class CerrCapture {
 public:
  CerrCapture() : saved_(std::cerr.rdbuf(captured_.rdbuf())) {}
  ~CerrCapture() { std::cerr.rdbuf(saved_); }
  std::string Text() const { return captured_.str(); }

 private:
  std::ostringstream captured_;
  std::streambuf* saved_;
};

Bytes Encode(const EncodableValue& value) {
  return *FirebaseCoreHostApiCodecSerializer::Codec().Encode(value);
}

std::unique_ptr<EncodableValue> Decode(const Bytes& bytes) {
  return FirebaseCoreHostApiCodecSerializer::Codec().Decode(bytes.data(),
                                                            bytes.size());
}

template <typename Record>
Record DecodeRecord(const Bytes& bytes) {
  std::unique_ptr<EncodableValue> value = Decode(bytes);
  if (value == nullptr) {
    ADD_FAILURE() << "message was not decodable";
    return Record();
  }
  const auto* custom = value->GetIf<CustomValue>();
  if (custom == nullptr || custom->GetIf<Record>() == nullptr) {
    ADD_FAILURE() << "message did not decode to the expected record";
    return Record();
  }
  return *custom->GetIf<Record>();
}

EncodableValue Wrap(const PigeonFirebaseOptions& options) {
  return EncodableValue(CustomValue(options));
}
EncodableValue Wrap(const PigeonInitializeResponse& response) {
  return EncodableValue(CustomValue(response));
}

// The options of the wire example: api_key "k", the other three required
// texts empty, database_url present and empty, everything else absent.
PigeonFirebaseOptions ExampleOptions() {
  PigeonFirebaseOptions options("k", "", "", "");
  options.set_database_url("");
  return options;
}

const Bytes kExampleOptionsBytes = {
    0x80, 0x0C, 0x0E,        // tag 128, list of 14
    0x07, 0x01, 0x6B,        // api_key "k"
    0x07, 0x00,              // app_id ""
    0x07, 0x00,              // messaging_sender_id ""
    0x07, 0x00,              // project_id ""
    0x00,                    // extra_4 absent
    0x07, 0x00,              // database_url ""
    0x00, 0x00, 0x00, 0x00,  // storage_bucket .. extra_9
    0x00, 0x00, 0x00, 0x00,  // extra_10 .. extra_13
};

TEST(CoreHostApiCodecTest, OptionsWireExampleIsTheTwentyThreeBytes) {
  ASSERT_EQ(kExampleOptionsBytes.size(), 23u);
  EXPECT_EQ(Encode(Wrap(ExampleOptions())), kExampleOptionsBytes);

  PigeonFirebaseOptions decoded =
      DecodeRecord<PigeonFirebaseOptions>(kExampleOptionsBytes);
  EXPECT_EQ(decoded, ExampleOptions());
  ASSERT_NE(decoded.database_url(), nullptr);
  EXPECT_EQ(*decoded.database_url(), "");
  EXPECT_EQ(decoded.storage_bucket(), nullptr);
}

TEST(CoreHostApiCodecTest, ResponseCarriesItsOptionsAsAPlainList) {
  PigeonInitializeResponse response;
  response.set_name("a");
  response.set_options(ExampleOptions());

  Bytes expected = {0x81, 0x0C, 0x04, 0x07, 0x01, 0x61};
  // The options list without its leading 80.
  expected.insert(expected.end(), kExampleOptionsBytes.begin() + 1,
                  kExampleOptionsBytes.end());
  expected.insert(expected.end(), {0x00, 0x0D, 0x00});
  ASSERT_EQ(expected.size(), 6u + 22u + 3u);

  const Bytes encoded = Encode(Wrap(response));
  EXPECT_EQ(encoded, expected);
  EXPECT_EQ(encoded[6], 0x0C) << "options inside a response must not be 80";
  EXPECT_EQ(DecodeRecord<PigeonInitializeResponse>(expected), response);
}

TEST(CoreHostApiCodecTest, OptionsWithEveryOptionalAbsent) {
  PigeonFirebaseOptions options("key", "id", "sender", "project");
  const Bytes expected = {
      0x80, 0x0C, 0x0E,                                     //
      0x07, 0x03, 'k',  'e',  'y',                          //
      0x07, 0x02, 'i',  'd',                                //
      0x07, 0x06, 's',  'e',  'n',  'd',  'e',  'r',        //
      0x07, 0x07, 'p',  'r',  'o',  'j',  'e',  'c',  't',  //
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  };
  EXPECT_EQ(Encode(Wrap(options)), expected);
  EXPECT_EQ(DecodeRecord<PigeonFirebaseOptions>(expected), options);
}

// Writes a text in the standard format, for lengths below 254.
void AppendText(const std::string& text, Bytes* bytes) {
  bytes->push_back(0x07);
  bytes->push_back(static_cast<uint8_t>(text.size()));
  bytes->insert(bytes->end(), text.begin(), text.end());
}

// Optional field |i| (0..9, position 4 + i) of |options|, set or cleared.
void SetOptional(PigeonFirebaseOptions* options, int i, const std::string* v) {
  switch (i) {
    case 0:
      options->set_extra_4(v);
      break;
    case 1:
      options->set_database_url(v);
      break;
    case 2:
      options->set_storage_bucket(v);
      break;
    case 3:
      options->set_extra_7(v);
      break;
    case 4:
      options->set_tracking_id(v);
      break;
    case 5:
      options->set_extra_9(v);
      break;
    case 6:
      options->set_extra_10(v);
      break;
    case 7:
      options->set_extra_11(v);
      break;
    case 8:
      options->set_extra_12(v);
      break;
    case 9:
      options->set_extra_13(v);
      break;
  }
}

// Every subset of the ten optional fields present (some present ones empty),
// checked against bytes built field by field here and decoded back.
TEST(CoreHostApiCodecTest, EveryMixOfOptionalOptionsFieldsRoundTrips) {
  for (int mask = 0; mask < (1 << 10); ++mask) {
    PigeonFirebaseOptions options("a", "b", "", "d");
    Bytes expected = {0x80, 0x0C, 0x0E};
    AppendText("a", &expected);
    AppendText("b", &expected);
    AppendText("", &expected);
    AppendText("d", &expected);
    for (int i = 0; i < 10; ++i) {
      if (mask & (1 << i)) {
        // Alternate empty and non-empty present texts across the masks.
        const std::string text =
            ((mask >> i) & 2) ? "" : "v" + std::to_string(i);
        SetOptional(&options, i, &text);
        AppendText(text, &expected);
      } else {
        expected.push_back(0x00);
      }
    }
    ASSERT_EQ(Encode(Wrap(options)), expected) << "mask " << mask;
    ASSERT_EQ(DecodeRecord<PigeonFirebaseOptions>(expected), options)
        << "mask " << mask;
  }
}

TEST(CoreHostApiCodecTest, EveryMixOfResponseFieldsRoundTrips) {
  const bool kFalse = false;
  const bool kTrue = true;
  const bool* flags[] = {nullptr, &kFalse, &kTrue};
  ValueMap extras = {{EncodableValue("n"), EncodableValue(int32_t{1})},
                     {EncodableValue(int32_t{2}), EncodableValue()}};
  for (const bool* flag : flags) {
    for (bool with_extras : {false, true}) {
      for (int mask : {0, 1, 0x155, 0x3FF}) {
        PigeonInitializeResponse response;
        response.set_name("app");
        PigeonFirebaseOptions options("k", "i", "s", "p");
        for (int i = 0; i < 10; ++i) {
          const std::string text = "t" + std::to_string(i);
          if (mask & (1 << i)) SetOptional(&options, i, &text);
        }
        response.set_options(options);
        response.set_automatic_data_collection_enabled(flag);
        if (with_extras) response.set_extra_values(extras);

        std::unique_ptr<EncodableValue> decoded =
            Decode(Encode(Wrap(response)));
        ASSERT_NE(decoded, nullptr);
        EXPECT_EQ(decoded->Get<CustomValue>().Get<PigeonInitializeResponse>(),
                  response);
      }
    }
  }
}

TEST(CoreHostApiCodecTest, ResponseFlagAndMapBytes) {
  PigeonInitializeResponse response;
  response.set_automatic_data_collection_enabled(true);
  response.set_extra_values({{EncodableValue("x"), EncodableValue(false)}});
  Bytes expected = {0x81, 0x0C, 0x04, 0x07, 0x00, 0x0C, 0x0E};
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {0x07, 0x00});
  expected.insert(expected.end(), 10, 0x00);
  expected.insert(expected.end(), {0x01, 0x0D, 0x01, 0x07, 0x01, 'x', 0x02});
  EXPECT_EQ(Encode(Wrap(response)), expected);
  EXPECT_EQ(DecodeRecord<PigeonInitializeResponse>(expected), response);
}

// Elements of the wrong kind (and positions a short list lacks) leave the
// field at its default, without an error or a diagnostic line.
TEST(CoreHostApiCodecTest, WrongKindsAndShortListsKeepDefaults) {
  struct Case {
    const char* name;
    Bytes bytes;
    PigeonFirebaseOptions expected;
  };
  PigeonFirebaseOptions only_key("k", "", "", "");
  const std::vector<Case> cases = {
      {"integer at position 0",
       {0x80, 0x0C, 0x0E, 0x03, 0x05, 0x00, 0x00, 0x00, 0x07, 0x00, 0x07, 0x00,
        0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
       PigeonFirebaseOptions()},
      {"boolean at an optional position",
       {0x80, 0x0C, 0x0E, 0x07, 0x01, 'k', 0x00, 0x00, 0x00,  //
        0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01, 0x01},
       only_key},
      {"one element", {0x80, 0x0C, 0x01, 0x07, 0x01, 'k'}, only_key},
      {"empty list", {0x80, 0x0C, 0x00}, PigeonFirebaseOptions()},
      {"fifteen elements, the last ignored",
       {0x80, 0x0C, 0x0F, 0x07, 0x01, 'k',  0x00, 0x00, 0x00, 0x00, 0x00,
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x01, 'z'},
       only_key},
  };
  for (const Case& c : cases) {
    CerrCapture cerr;
    EXPECT_EQ(DecodeRecord<PigeonFirebaseOptions>(c.bytes), c.expected)
        << c.name;
    EXPECT_EQ(cerr.Text(), "") << c.name;
  }
}

TEST(CoreHostApiCodecTest, ResponseWrongKindsAndShortLists) {
  // Position 2 holds the integer 1: the flag stays absent.
  PigeonInitializeResponse flag_as_int = DecodeRecord<PigeonInitializeResponse>(
      {0x81, 0x0C, 0x04, 0x07, 0x01, 'a', 0x0C, 0x01, 0x07, 0x01, 'k', 0x03,
       0x01, 0x00, 0x00, 0x00, 0x0D, 0x00});
  EXPECT_EQ(flag_as_int.name(), "a");
  EXPECT_EQ(flag_as_int.options(), PigeonFirebaseOptions("k", "", "", ""));
  EXPECT_EQ(flag_as_int.automatic_data_collection_enabled(), nullptr);

  // Position 1 holds null: a new, empty options record; a list where the map
  // belongs leaves the map empty; a boolean where the name belongs leaves it
  // empty.
  PigeonInitializeResponse wrong = DecodeRecord<PigeonInitializeResponse>(
      {0x81, 0x0C, 0x04, 0x01, 0x00, 0x02, 0x0C, 0x00});
  EXPECT_EQ(wrong.name(), "");
  EXPECT_EQ(wrong.options(), PigeonFirebaseOptions());
  EXPECT_TRUE(wrong.extra_values().empty());
  ASSERT_NE(wrong.automatic_data_collection_enabled(), nullptr);
  EXPECT_FALSE(*wrong.automatic_data_collection_enabled());

  // Options sent as a tagged record inside a response are not a plain list.
  Bytes nested = {0x81, 0x0C, 0x02, 0x07, 0x00};
  nested.insert(nested.end(), kExampleOptionsBytes.begin(),
                kExampleOptionsBytes.end());
  EXPECT_EQ(DecodeRecord<PigeonInitializeResponse>(nested).options(),
            PigeonFirebaseOptions());

  // Short lists.
  EXPECT_EQ(DecodeRecord<PigeonInitializeResponse>({0x81, 0x0C, 0x00}),
            PigeonInitializeResponse());
  EXPECT_EQ(DecodeRecord<PigeonInitializeResponse>(
                {0x81, 0x0C, 0x01, 0x07, 0x01, 'a'})
                .name(),
            "a");
}

// A value after 128 or 129 that is not a list makes the message undecodable
// (no value at all), also when the record is nested inside another value.
TEST(CoreHostApiCodecTest, RecordTagWithoutAListMakesTheMessageUndecodable) {
  const std::vector<Bytes> cases = {
      {0x80, 0x07, 0x01, 'k'},
      {0x81, 0x00},
      {0x80, 0x03, 0x01, 0x00, 0x00, 0x00},
      {0x0C, 0x02, 0x07, 0x01, 'a', 0x80, 0x01},
      {0x0D, 0x01, 0x07, 0x01, 'a', 0x81, 0x0D, 0x00},
      {0x80},                               // nothing after the tag
      {0x80, 0x0C, 0x02, 0x07, 0x05, 'a'},  // the list itself is cut short
  };
  for (const Bytes& bytes : cases) {
    CerrCapture cerr;
    EXPECT_EQ(Decode(bytes), nullptr) << "bytes of size " << bytes.size();
  }
}

// A chain of records each holding the next as its only field, tens of
// thousands deep: the nesting limit counts the value after each tag, so the
// message is refused (no value) long before the stack runs out.
TEST(CoreHostApiCodecTest, DeeplyNestedRecordTagsGiveNoValue) {
  for (uint8_t tag : {FirebaseCoreHostApiCodecSerializer::kOptionsType,
                      FirebaseCoreHostApiCodecSerializer::kResponseType}) {
    Bytes bytes;
    for (int i = 0; i < 50000; ++i)
      bytes.insert(bytes.end(), {tag, 0x0C, 0x01});
    bytes.push_back(0x00);
    CerrCapture cerr;
    EXPECT_EQ(Decode(bytes), nullptr) << "tag " << int{tag};
    EXPECT_EQ(cerr.Text(), "");
  }
  // Within the limit the same chain decodes: 63 records nest 126 levels,
  // their innermost null one more.
  Bytes shallow;
  for (int i = 0; i < 63; ++i)
    shallow.insert(shallow.end(), {0x80, 0x0C, 0x01});
  shallow.push_back(0x00);
  std::unique_ptr<EncodableValue> value = Decode(shallow);
  ASSERT_NE(value, nullptr);
  EXPECT_NE(value->GetIf<CustomValue>(), nullptr);
  shallow.insert(shallow.begin(), {0x80, 0x0C, 0x01});
  EXPECT_EQ(Decode(shallow), nullptr) << "one record more is 129 levels";
}

TEST(CoreHostApiCodecTest, TagOneThirtyIsLeftToTheStandardFormat) {
  CerrCapture cerr;
  std::unique_ptr<EncodableValue> value = Decode({0x82, 0x0C, 0x00});
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->IsNull());
  EXPECT_EQ(cerr.Text(),
            "Unknown type in StandardCodecSerializer::ReadValueOfType: 130\n");
}

TEST(CoreHostApiCodecTest, RecordsNestedInListsAndMapsUseTheirTags) {
  PigeonFirebaseOptions options;
  ValueList envelope = {Wrap(options)};
  Bytes expected = {0x0C, 0x01, 0x80, 0x0C, 0x0E};
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {0x07, 0x00});
  expected.insert(expected.end(), 10, 0x00);
  EXPECT_EQ(Encode(EncodableValue(envelope)), expected);

  ValueMap map = {{EncodableValue("r"), Wrap(PigeonInitializeResponse())}};
  const Bytes map_bytes = Encode(EncodableValue(map));
  ASSERT_GE(map_bytes.size(), 6u);
  EXPECT_EQ(Bytes(map_bytes.begin(), map_bytes.begin() + 6),
            (Bytes{0x0D, 0x01, 0x07, 0x01, 'r', 0x81}));
}

TEST(CoreHostApiCodecTest, OtherCustomValuesGoToTheStandardFormat) {
  CerrCapture cerr;
  const Bytes bytes = Encode(EncodableValue(CustomValue(std::string("x"))));
  EXPECT_EQ(bytes, Bytes{0x00});
  EXPECT_NE(cerr.Text(), "");
}

TEST(PigeonRecordsTest, NewRecordsAndOptionalWriters) {
  PigeonFirebaseOptions options;
  ValueList expected_list(4, EncodableValue(""));
  expected_list.resize(14);
  EXPECT_EQ(EncodableValue(options.ToEncodableList()),
            EncodableValue(expected_list));

  options.set_tracking_id("t");
  ASSERT_NE(options.tracking_id(), nullptr);
  EXPECT_EQ(*options.tracking_id(), "t");
  options.set_tracking_id(static_cast<const std::string*>(nullptr));
  EXPECT_EQ(options.tracking_id(), nullptr);

  PigeonInitializeResponse response;
  EXPECT_EQ(response.name(), "");
  EXPECT_EQ(response.options(), PigeonFirebaseOptions());
  EXPECT_EQ(response.automatic_data_collection_enabled(), nullptr);
  EXPECT_TRUE(response.extra_values().empty());
  EXPECT_EQ(response.ToEncodableList().size(), 4u);
}

}  // namespace
}  // namespace firebase_core_windows
