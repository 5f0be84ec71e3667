/*
 * Turns hexadecimal text into message bytes, proves that they hold exactly one value and prints
 * that value as text. RunCodec reads the arguments and calls ParseHex, then CheckMessage decodes
 * the bytes once just to find problems, with CheckingReader tracking the offset and
 * TypeCheckingSerializer refusing unknown types. Only bytes that pass are decoded again by the
 * real codec, and Show walks the result recursively, passing the depth down so that nested lines
 * are indented. Errors travel back as an optional reason, which RunCodec turns into one line and
 * an exit status.
 */
#include "tools/inspect/codec_command.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <ostream>
#include <type_traits>

#include "core_plugin/core_host_api_codec_serializer.h"
#include "core_plugin/pigeon_firebase_options.h"
#include "core_plugin/pigeon_initialize_response.h"
#include "embedding/byte_streams.h"
#include "embedding/standard_codec_serializer.h"
#include "embedding/standard_message_codec.h"
#include "tools/inspect/inspect_commands.h"
#include "util/utf8.h"

namespace orvella {
namespace inspect {
namespace {

using firebase_core_windows::FirebaseCoreHostApiCodecSerializer;
using firebase_core_windows::PigeonFirebaseOptions;
using firebase_core_windows::PigeonInitializeResponse;
using flutter::EncodableValue;

constexpr char kCodecUsage[] =
    "Usage: orvella-inspect codec decode [--core] HEX\n"
    "Decodes HEX as one channel message in the standard message format and\n"
    "prints the value readably. HEX is the message's bytes as hexadecimal\n"
    "digits, two per byte: 0c02, 0x0c02, \"0c 02\" and 0c:02 are the same\n"
    "message (quote it when it has spaces); '-' is an empty message. The\n"
    "stand-in engine's script has them on its 'send CHANNEL HEX' lines, its\n"
    "transcript on its 'reply CHANNEL HEX' lines.\n"
    "With --core, the Firebase core records (type bytes 128 and 129) are read\n"
    "too and shown by field name: the channels\n"
    "dev.flutter.pigeon.FirebaseCoreHostApi.* need it. Map entries are shown\n"
    "in the order the host keeps them. Exit status 1 when the bytes are not\n"
    "exactly one value, 2 on a malformed command line.\n";

// Reads a message for the strict check: short reads are noted (the first
// one's offset kept) instead of reported on standard error, and the offset
// of the next byte stays known so that bytes left over can be found.
class CheckingReader final : public flutter::ByteStreamReader {
 public:
  CheckingReader(const uint8_t* bytes, size_t size)
      : bytes_(bytes), size_(size) {}

  // Past the end this returns 0 without advancing. The 0 is only a filler that lets the decode run
  // on; CheckMessage sees the noted problem and drops the value.
  uint8_t ReadByte() override {
    if (location_ >= size_) {
      NoteProblem("the message ends early at byte " +
                  std::to_string(location_));
      return 0;
    }
    return bytes_[location_++];
  }

  void ReadBytes(uint8_t* destination, size_t count) override {
    // SkipToAlignment can leave location_ beyond size_, so that is tested before the subtraction.
    // With size_ 5 and location_ 8 the unsigned difference would wrap to a huge number and let
    // nearly any count through to memcpy. On a short read the destination stays untouched and the
    // offset stays put.
    if (location_ > size_ || count > size_ - location_) {
      NoteProblem("the message ends early at byte " +
                  std::to_string(location_));
      return;
    }
    if (count > 0) std::memcpy(destination, bytes_ + location_, count);
    location_ += count;
  }

  void SkipToAlignment(size_t alignment) override {
    // Padding is counted from the start of the message: at offset 5 with alignment 8 the remainder
    // is 5, so 3 bytes are skipped to reach 8. The end is not checked here; the next read notes a
    // skip that went past it. |alignment| must not be zero.
    const size_t remainder = location_ % alignment;
    if (remainder != 0) location_ += alignment - remainder;
  }

  size_t BytesRemaining() const override {
    // An offset beyond the end counts as nothing remaining, not as a wrapped difference.
    return location_ >= size_ ? 0 : size_ - location_;
  }

  // Offset of the next byte to read, which can lie past the end after an alignment skip.
  size_t location() const { return location_; }

  // Keeps the first problem only: later ones follow from it.
  void NoteProblem(const std::string& problem) {
    if (!problem_) problem_ = problem;
  }
  const std::optional<std::string>& problem() const { return problem_; }

 private:
  // Borrowed from the caller, so the message has to outlive the reader.
  const uint8_t* bytes_;
  size_t size_;
  size_t location_ = 0;
  std::optional<std::string> problem_;
};

// The type bytes of the Firebase core records, which only the core codec
// reads: a message of the core plugin's channels decoded without --core
// meets one of them.
bool IsCoreRecordType(uint8_t type) {
  return type == FirebaseCoreHostApiCodecSerializer::kOptionsType ||
         type == FirebaseCoreHostApiCodecSerializer::kResponseType;
}

// |Base| with unknown type bytes rejected (at any depth) instead of read as
// a null value, so that the check finds them.
template <typename Base>
class TypeCheckingSerializer final : public Base {
 public:
  flutter::EncodableValue ReadValueOfType(
      uint8_t type, flutter::ByteStreamReader* stream) const override {
    if (!Known(type)) {
      // Another kind of reader has no place for the reason, but the stream is still marked
      // malformed below.
      if (auto* reader = dynamic_cast<CheckingReader*>(stream)) {
        // The type byte has already been consumed, so its own offset is one less than location().
        // For the single byte ff the location is 1 and the message says type byte 255 at byte 0.
        reader->NoteProblem(
            "unknown type byte " + std::to_string(type) + " at byte " +
            std::to_string(reader->location() - 1) + CoreRecordHint(type));
      }
      stream->MarkMalformed();
      return EncodableValue();
    }
    return Base::ReadValueOfType(type, stream);
  }

 private:
  // Types 0 to 14 are accepted for either Base, while 128 and 129 are accepted only when Base is
  // the core serializer. Any other byte, such as 15, is unknown in both forms.
  static bool Known(uint8_t type) {
    constexpr uint8_t kLastStandardType = 14;
    if (type <= kLastStandardType) return true;
    return kCore && IsCoreRecordType(type);
  }

  static std::string CoreRecordHint(uint8_t type) {
    // Only a run without --core can be helped by adding it, so the hint is left out when Base is
    // already the core serializer.
    const bool hint = !kCore && IsCoreRecordType(type);
    return hint ? " (a Firebase core record: decode the core plugin's "
                  "messages with --core)"
                : "";
  }

  static constexpr bool kCore =
      std::is_same_v<Base, FirebaseCoreHostApiCodecSerializer>;
};

// Why |bytes| is not exactly one value for |serializer|'s checking form, or
// nothing when it is.
template <typename Base>
std::optional<std::string> CheckMessage(const std::vector<uint8_t>& bytes) {
  // One serializer for each Base, built on the first call and shared by later ones; what belongs
  // to a single message lives in the reader.
  static const TypeCheckingSerializer<Base> serializer;
  CheckingReader reader(bytes.data(), bytes.size());
  try {
    // The decoded value is dropped on purpose: the check is interested only in the state the
    // reader ends up in.
    serializer.ReadTaggedValue(&reader);
  } catch (const std::exception& error) {
    return std::string("the codec fails: ") + error.what();
  }
  // Asked before malformed(), because an unknown type byte sets both and the noted problem is the
  // one that names the byte and its offset.
  if (reader.problem()) return reader.problem();
  if (reader.malformed()) {
    return std::string(
        "the codec rejects the message (a size or count beyond its end, "
        "values nested too deeply, or a record that is not a list)");
  }
  // A complete value may still be followed by more bytes. For 00 00 the first byte is a whole null
  // value, the location is 1 of 2, and the result is "1 bytes left after the value".
  if (reader.location() < bytes.size()) {
    return std::to_string(bytes.size() - reader.location()) +
           " bytes left after the value";
  }
  return std::nullopt;
}

// |c| as a message shows it: printable ASCII as itself, anything else as
// its byte value.
std::string ShowCharacter(char c) {
  // Plain char may be signed; without the cast a byte such as 0xE9 would be negative, and its
  // shift would give a negative index into kDigits.
  const auto byte = static_cast<unsigned char>(c);
  if (byte > 0x20 && byte < 0x7F) return std::string("'") + c + "'";
  static constexpr char kDigits[] = "0123456789abcdef";
  return std::string("byte 0x") + kDigits[byte >> 4] + kDigits[byte & 15];
}

// Gives 0 to 15, or -1 for anything that is not a digit. The -1 must be tested before the result
// is used in arithmetic, which ParseHex does by scanning a whole group first.
int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsByteSeparator(char c) { return c == ' ' || c == '\t' || c == ':'; }

// Reads |text| as the bytes of a message: hexadecimal digits, two per byte,
// in groups separated by blanks or colons, each group optionally starting
// with 0x. Returns why it cannot, naming the first offending character
// (counted from 1), or nothing.
std::optional<std::string> ParseHex(const std::string& text,
                                    std::vector<uint8_t>* bytes) {
  size_t pos = 0;
  while (pos < text.size()) {
    if (IsByteSeparator(text[pos])) {
      ++pos;
      continue;
    }
    const size_t group_start = pos;
    // A prefix counts only at the start of a group, so 0c0x02 fails at its x. compare() stops at
    // the end of the text, so a last lone 0 simply does not match. A bare 0x is a group without
    // digits: it adds no bytes and is no error here.
    if (text.compare(pos, 2, "0x") == 0 || text.compare(pos, 2, "0X") == 0) {
      pos += 2;
    }
    const size_t digits_start = pos;
    while (pos < text.size() && !IsByteSeparator(text[pos])) {
      if (HexDigitValue(text[pos]) < 0) {
        return ShowCharacter(text[pos]) + " at character " +
               std::to_string(pos + 1) +
               " is not a hexadecimal digit (write the bytes as 0-9 and a-f, "
               "two digits each, optionally after 0x and with blanks or "
               "colons between bytes)";
      }
      ++pos;
    }
    const size_t digits = pos - digits_start;
    // Digits are paired within a group and not across separators, so "0 c02" is refused at its
    // first group although it has four digits in total.
    if (digits % 2 != 0) {
      return "an odd number of hexadecimal digits (" + std::to_string(digits) +
             ") in '" + text.substr(group_start, pos - group_start) +
             "': each byte is two digits";
    }
    // The scan above has accepted every character of the group and the count is even, so i + 1
    // stays inside it and neither digit is -1. For 1f this gives 1 * 16 + 15 = 31. Groups before a
    // bad one have already been appended, so |bytes| is of use only when no reason is returned.
    for (size_t i = digits_start; i < pos; i += 2) {
      bytes->push_back(static_cast<uint8_t>(HexDigitValue(text[i]) * 16 +
                                            HexDigitValue(text[i + 1])));
    }
  }
  return std::nullopt;
}

// Length of the ill-formed stretch at |pos| that one U+FFFD replaces: the
// longest start of a well-formed sequence there, at least one byte.
size_t IllFormedLength(const std::string& text, size_t pos) {
  // Expects pos inside the text, at a place where no well-formed sequence starts. |needed| is the
  // number of continuation bytes the lead byte calls for, and low and high bound the first of
  // them.
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(pos);
  size_t needed;
  uint8_t low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    // Some lead bytes narrow the range of the second byte: E0 and F0 to exclude overlong forms, ED
    // to exclude surrogates and F4 to exclude code points above U+10FFFF. With ED A0 80 the A0 is
    // above 9F, so the length is 1 and the two bytes after it are replaced one by one.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte, C0, C1 and F5 upwards can start no sequence, so the byte stands
    // alone.
    return 1;
  }
  size_t length = 1;
  if (pos + 1 < text.size() && byte(pos + 1) >= low && byte(pos + 1) <= high) {
    length = 2;
    // Later continuation bytes have the full range. E2 82 41 needs two of them: 82 fits, 41 does
    // not, so the length is 2 and the 41 is shown as the letter A.
    while (length <= needed && pos + length < text.size() &&
           byte(pos + length) >= 0x80 && byte(pos + length) <= 0xBF) {
      ++length;
    }
  }
  return length;
}

std::string QuotedText(const std::string& text) {
  std::string shown = "\"";
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = firebase::Utf8SequenceLength(text, pos);
    // Zero marks an ill-formed place. Both branches move pos by at least one byte, so the loop
    // ends for any input.
    if (length == 0) {
      shown += "\xEF\xBF\xBD";
      pos += IllFormedLength(text, pos);
      continue;
    }
    // Only the backslash and the quote are escaped, which keeps the closing quote unambiguous; a
    // line end inside the text goes out as it is.
    if (text[pos] == '\\' || text[pos] == '"') shown += '\\';
    shown.append(text, pos, length);
    pos += length;
  }
  return shown + "\"";
}

// A double as python3's repr() shows it: the shortest digits that read back
// to the same value, positionally for decimal exponents -4 to 15 (with ".0"
// for whole numbers), else as d.ddde+XX.
std::string ShowDouble(double value) {
  // NaN and the infinities have no digits or exponent to take apart, so they leave before the
  // parsing below.
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buffer[64];
  // Without a precision argument to_chars gives the shortest digits that read back to the same
  // double. That takes at most 24 characters, so the buffer cannot be too small and the error code
  // is not looked at.
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), value,
                                    std::chars_format::scientific);
  std::string scientific(buffer, result.ptr);
  std::string sign;
  // The sign is set aside so that positions in the digits count from zero. It is taken from the
  // text and not from a comparison, so negative zero keeps it and shows as -0.0.
  if (scientific[0] == '-') {
    sign = "-";
    scientific.erase(0, 1);
  }
  const size_t e = scientific.find('e');
  const int exponent = std::stoi(scientific.substr(e + 1));
  std::string digits = scientific.substr(0, e);
  if (digits.size() > 1) digits.erase(1, 1);  // the point
  // The digits are now one run and |point| says where the decimal point belongs in it. 1234.5
  // arrives as 1.2345e+03, which gives digits 12345 and point 4, so it is split into 1234 and 5.
  const int point = exponent + 1;             // digits before the point
  const int count = static_cast<int>(digits.size());
  if (point > -4 && point <= 16) {
    // Small values need zeros between the point and the digits: 0.00012 has digits 12 and point
    // -3, giving "0." then "000" then "12".
    if (point <= 0) return sign + "0." + std::string(-point, '0') + digits;
    // Whole numbers are filled up with zeros: 100 arrives as 1e+02, so digits 1 and point 3 give
    // "1", "00" and ".0".
    if (point >= count) {
      return sign + digits + std::string(point - count, '0') + ".0";
    }
    return sign + digits.substr(0, point) + "." + digits.substr(point);
  }
  std::string mantissa = digits.substr(0, 1);
  if (count > 1) mantissa += "." + digits.substr(1);
  const std::string magnitude = std::to_string(std::abs(exponent));
  // The exponent gets at least two digits, so 0.00001 shows as 1e-05 and 1e100 keeps its three.
  return sign + mantissa + (exponent < 0 ? "e-" : "e+") +
         (magnitude.size() < 2 ? "0" : "") + magnitude;
}

std::string Pad(int indent) { return std::string(2 * indent, ' '); }

std::string Show(const EncodableValue& value, int indent);

// |items| already shown at indent + 1 (first line unpadded).
std::string Bracketed(const std::vector<std::string>& items, int indent,
                      const char* open, const char* close) {
  // An empty list or map stays on one line, as [] or {}.
  if (items.empty()) return std::string(open) + close;
  std::string shown = std::string(open) + "\n";
  for (size_t i = 0; i < items.size(); ++i) {
    shown += Pad(indent + 1) + items[i];
    shown += i + 1 < items.size() ? ",\n" : "\n";
  }
  return shown + Pad(indent) + close;
}

template <typename Number>
std::string ShowNumbers(const std::vector<Number>& numbers, int indent) {
  std::vector<std::string> items;
  for (Number number : numbers) {
    if constexpr (std::is_floating_point_v<Number>) {
      // A float is widened first and shown with the digits of the resulting double, so a float 0.1
      // appears as 0.10000000149011612.
      items.push_back(ShowDouble(static_cast<double>(number)));
    } else {
      items.push_back(std::to_string(number));
    }
  }
  return Bracketed(items, indent, "[", "]");
}

using Field = std::pair<const char*, std::string>;

// The field values must already be shown at indent + 1, because only the first line of each is
// placed here. Fields are ended by a line end alone, without the commas that Bracketed puts
// between items.
std::string ShowRecord(const char* kind, const std::vector<Field>& fields,
                       int indent) {
  if (fields.empty()) return std::string(kind) + " {}";
  std::string shown = std::string(kind) + " {\n";
  for (const Field& field : fields) {
    shown += Pad(indent + 1) + field.first + ": " + field.second + "\n";
  }
  return shown + Pad(indent) + "}";
}

std::string ShowOptions(const PigeonFirebaseOptions& options, int indent) {
  std::vector<Field> fields = {
      {"api_key", QuotedText(options.api_key())},
      {"app_id", QuotedText(options.app_id())},
      {"messaging_sender_id", QuotedText(options.messaging_sender_id())},
      {"project_id", QuotedText(options.project_id())},
  };
  // A null pointer means the field is absent. Such a field gets no line at all, while one that is
  // present but empty is shown as "", so the two can be told apart.
  const std::pair<const char*, const std::string*> optional[] = {
      {"extra_4", options.extra_4()},
      {"database_url", options.database_url()},
      {"storage_bucket", options.storage_bucket()},
      {"extra_7", options.extra_7()},
      {"tracking_id", options.tracking_id()},
      {"extra_9", options.extra_9()},
      {"extra_10", options.extra_10()},
      {"extra_11", options.extra_11()},
      {"extra_12", options.extra_12()},
      {"extra_13", options.extra_13()},
  };
  for (const auto& field : optional) {
    if (field.second)
      fields.emplace_back(field.first, QuotedText(*field.second));
  }
  return ShowRecord("PigeonFirebaseOptions", fields, indent);
}

std::string ShowResponse(const PigeonInitializeResponse& response, int indent) {
  std::vector<Field> fields = {
      {"name", QuotedText(response.name())},
      {"options", ShowOptions(response.options(), indent + 1)},
  };
  // The flag has three states: no line when unset, else true or false according to the value
  // pointed to.
  if (const bool* enabled = response.automatic_data_collection_enabled()) {
    fields.emplace_back("automatic_data_collection_enabled",
                        *enabled ? "true" : "false");
  }
  // Wrapping the extra values lets Show print them like any other value, one level deeper than the
  // record.
  fields.emplace_back(
      "extra_values",
      Show(EncodableValue(response.extra_values()), indent + 1));
  return ShowRecord("PigeonInitializeResponse", fields, indent);
}

// |value| with its continuation lines indented for depth |indent|; the first
// line is not padded.
std::string Show(const EncodableValue& value, int indent) {
  // Each GetIf below yields null unless the value holds that very type, so the first match decides
  // the notation.
  if (value.IsNull()) return "null";
  if (const auto* flag = value.GetIf<bool>()) return *flag ? "true" : "false";
  if (const auto* number = value.GetIf<int32_t>())
    return std::to_string(*number);
  if (const auto* number = value.GetIf<int64_t>())
    return std::to_string(*number);
  if (const auto* number = value.GetIf<double>()) return ShowDouble(*number);
  if (const auto* text = value.GetIf<std::string>()) return QuotedText(*text);
  if (const auto* bytes = value.GetIf<std::vector<uint8_t>>()) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string shown = "bytes(";
    for (uint8_t byte : *bytes) {
      shown += kDigits[byte >> 4];
      shown += kDigits[byte & 15];
    }
    return shown + ")";
  }
  // The typed number lists share the notation of ordinary lists, so the output does not tell an
  // int32 list from an int64 list or from a general list of integers.
  if (const auto* numbers = value.GetIf<std::vector<int32_t>>()) {
    return ShowNumbers(*numbers, indent);
  }
  if (const auto* numbers = value.GetIf<std::vector<int64_t>>()) {
    return ShowNumbers(*numbers, indent);
  }
  if (const auto* numbers = value.GetIf<std::vector<double>>()) {
    return ShowNumbers(*numbers, indent);
  }
  if (const auto* numbers = value.GetIf<std::vector<float>>()) {
    return ShowNumbers(*numbers, indent);
  }
  if (const auto* list = value.GetIf<flutter::ValueList>()) {
    std::vector<std::string> items;
    for (const EncodableValue& element : *list) {
      items.push_back(Show(element, indent + 1));
    }
    return Bracketed(items, indent, "[", "]");
  }
  if (const auto* map = value.GetIf<flutter::ValueMap>()) {
    std::vector<std::string> items;
    for (const auto& entry : *map) {
      // Keys are shown with the same function as values, so a key may itself be a list or map that
      // spans several lines.
      items.push_back(Show(entry.first, indent + 1) + ": " +
                      Show(entry.second, indent + 1));
    }
    return Bracketed(items, indent, "{", "}");
  }
  // This line counts on the tests above having ruled out everything but a custom value. A new kind
  // of value needs its own test before it.
  const auto& custom = value.Get<flutter::CustomValue>();
  if (const auto* options = custom.GetIf<PigeonFirebaseOptions>()) {
    return ShowOptions(*options, indent);
  }
  if (const auto* response = custom.GetIf<PigeonInitializeResponse>()) {
    return ShowResponse(*response, indent);
  }
  return "custom value";
}

int CodecUsageError(std::ostream& err, const std::string& message) {
  err << "orvella-inspect: " << message
      << " (try 'orvella-inspect codec --help')" << std::endl;
  return kExitUsage;
}

int Undecodable(std::ostream& err, const std::string& reason) {
  err << "orvella-inspect: codec decode: undecodable message: " << reason
      << std::endl;
  return kExitFailure;
}

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

// An argument that looks like an option, which no message is: '-' alone is
// the empty message.
bool IsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

}  // namespace

std::string ShowValue(const EncodableValue& value) { return Show(value, 0); }

int RunCodec(const std::vector<std::string>& args, std::ostream& out,
             std::ostream& err) {
  if (args.size() >= 2 && IsHelp(args[1])) {
    out << kCodecUsage;
    return kExitSuccess;
  }
  if (args.size() < 2 || args[1] != "decode") {
    return CodecUsageError(err, "codec takes 'decode [--core] HEX'");
  }
  bool core = false;
  std::vector<std::string> rest;
  // Options may stand before or after the message. Arguments are handled from left to right, so
  // whichever of a help option and an unknown option comes first decides the outcome.
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--core") {
      core = true;
    } else if (IsHelp(args[i])) {
      out << kCodecUsage;
      return kExitSuccess;
    } else if (IsOption(args[i])) {
      return CodecUsageError(err,
                             "codec decode: unknown option '" + args[i] + "'");
    } else {
      rest.push_back(args[i]);
    }
  }
  if (rest.empty()) {
    return CodecUsageError(err, "codec decode takes one HEX message");
  }
  // A message written with blanks but without quotes arrives as several arguments: 0c 02 makes two
  // here.
  if (rest.size() > 1) {
    return CodecUsageError(
        err, "codec decode takes one HEX message, not " +
                 std::to_string(rest.size()) +
                 " arguments (quote a message written with blanks)");
  }
  // No bytes means there is no type byte to check or decode, so the empty message is answered
  // here, and is a success with or without --core.
  if (rest[0] == "-" || rest[0].empty()) {
    out << "(empty message)\n";
    out.flush();
    return kExitSuccess;
  }
  std::vector<uint8_t> bytes;
  if (const std::optional<std::string> bad = ParseHex(rest[0], &bytes)) {
    return Undecodable(err, *bad);
  }
  // Text made only of separators or a bare 0x passes ParseHex without giving a byte. It is refused
  // here, so the decoders below get at least one byte.
  if (bytes.empty()) {
    return Undecodable(err,
                       "no hexadecimal digits (write '-' for an empty "
                       "message)");
  }
  // The strict check first, so that the codec below (lenient about short
  // reads and unknown type bytes, which it reports on standard error) only
  // sees messages it reads exactly.
  const std::optional<std::string> problem =
      core ? CheckMessage<FirebaseCoreHostApiCodecSerializer>(bytes)
           : CheckMessage<flutter::StandardCodecSerializer>(bytes);
  if (problem) return Undecodable(err, *problem);
  const flutter::StandardCodecSerializer* serializer =
      core ? &FirebaseCoreHostApiCodecSerializer::GetInstance()
           : &flutter::StandardCodecSerializer::GetInstance();
  const std::unique_ptr<EncodableValue> value =
      flutter::StandardMessageCodec::ForSerializer(serializer)
          .Decode(bytes.data(), bytes.size());
  // The check should have caught whatever the codec refuses, but a null result is still reported
  // instead of dereferenced.
  if (!value) return Undecodable(err, "the codec rejects the message");
  out << ShowValue(*value) << "\n";
  out.flush();
  return kExitSuccess;
}

}  // namespace inspect
}  // namespace orvella
