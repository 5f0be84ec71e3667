/*
 * Converts Variants to JSON text and back. Writing recurses through one JsonWriter into one
 * stream, and a failure at any depth discards the text written so far. Reading lets the
 * flatbuffers parser fill a flexbuffer and converts that through the overload that does no
 * checking, since the bytes come from a Builder in this process.
 */
#include "util/variant_json.h"

#include <cmath>
#include <locale>
#include <sstream>

#include "flatbuffers/flexbuffers.h"
#include "flatbuffers/idl.h"
#include "flatbuffers/util.h"
#include "util/log.h"
#include "util/utf8.h"
#include "util/variant_flexbuffer.h"

namespace firebase {
namespace {

// 17 significant digits identify any finite double, so 0.1 is written as 0.10000000000000001.
constexpr int kDoublePrecision = 17;
constexpr size_t kJsonBuilderInitialSize = 256;

// Writes one Variant tree as JSON into a text stream.
class JsonWriter {
 public:
  explicit JsonWriter(JsonStyle style) : pretty_(style == JsonStyle::kPretty) {
    // The global locale could put a comma in numbers or group their digits, which JSON does not
    // allow.
    out_.imbue(std::locale::classic());
    out_.precision(kDoublePrecision);
  }

  // False (after an error-level message) when |variant| holds a blob or a
  // map key of a non-fundamental type.
  bool Write(const Variant& variant, const std::string& indent) {
    switch (variant.internal_type()) {
      case Variant::kInternalTypeNull:
        out_ << "null";
        return true;
      case Variant::kInternalTypeInt64:
        out_ << variant.Int64Payload();
        return true;
      case Variant::kInternalTypeDouble:
        WriteNumber(variant.DoublePayload());
        return true;
      case Variant::kInternalTypeBool:
        out_ << (variant.BoolPayload() ? "true" : "false");
        return true;
      case Variant::kInternalTypeVector:
        return WriteVector(variant.VectorPayload(), indent);
      case Variant::kInternalTypeMap:
        return WriteMap(variant.MapPayload(), indent);
      default:
        if (variant.is_string()) {
          WriteString(variant.TextPayload());
          return true;
        }
        LogAtError("Variants containing blobs are not supported.");
        return false;
    }
  }

  // Meaningful only after Write gave true; otherwise the text stops partway through the tree.
  std::string text() const { return out_.str(); }

 private:
  // JSON has no NaN or infinity; like browsers' JSON writers, they are
  // written as null.
  void WriteNumber(double value) {
    if (std::isfinite(value)) {
      out_ << value;
    } else {
      out_ << "null";
    }
  }

  // Bytes that are not UTF-8 are written as U+FFFD: JSON has no escape for
  // a byte, and readers refuse text that is not UTF-8.
  void WriteString(const char* text) {
    const std::string repaired = WithInvalidUtf8Replaced(text);
    std::string escaped;
    flatbuffers::EscapeString(repaired.data(), repaired.size(), &escaped,
                              /*allow_non_utf8=*/false,
                              /*natural_utf8=*/false);
    out_ << escaped;
  }

  void StartLine(const std::string& indent) {
    if (pretty_) out_ << '\n' << indent;
  }

  bool WriteVector(const std::vector<Variant>& vector,
                   const std::string& indent) {
    const std::string inner = indent + "  ";
    out_ << '[';
    for (size_t i = 0; i < vector.size(); ++i) {
      if (i > 0) out_ << ',';
      StartLine(inner);
      if (!Write(vector[i], inner)) return false;
    }
    // Runs for an empty vector too, so pretty style puts its two brackets on separate lines, while
    // compact style gives [].
    StartLine(indent);
    out_ << ']';
    return true;
  }

  bool WriteMap(const std::map<Variant, Variant>& map,
                const std::string& indent) {
    const std::string inner = indent + "  ";
    out_ << '{';
    bool first = true;
    for (const auto& entry : map) {
      if (!entry.first.is_fundamental_type()) {
        LogAtError(
            "Variants of non-fundamental types may not be used as map keys.");
        return false;
      }
      if (!first) out_ << ',';
      first = false;
      StartLine(inner);
      // JSON keys must be strings, so the Int64 5 is written as "5", in quotes.
      WriteString(ConvertedToText(entry.first).TextPayload());
      out_ << (pretty_ ? ": " : ":");
      if (!Write(entry.second, inner)) return false;
    }
    StartLine(indent);
    out_ << '}';
    return true;
  }

  const bool pretty_;
  std::ostringstream out_;
};

}  // namespace

std::string VariantJsonText(const Variant& variant, JsonStyle style) {
  JsonWriter writer(style);
  if (!writer.Write(variant, std::string())) return std::string();
  return writer.text();
}

Variant VariantFromJsonText(const char* text) {
  if (text == nullptr) return Variant();
  flatbuffers::Parser parser;
  flexbuffers::Builder builder(kJsonBuilderInitialSize,
                               flexbuffers::BUILDER_FLAG_SHARE_KEYS);
  // A parse error gives Null, the same result as the JSON text null. On success the parser has
  // already finished the builder.
  if (!parser.ParseFlexBuffer(text, nullptr, &builder)) return Variant();
  // The builder owns the bytes and must live until the conversion is done; the resulting Variant
  // keeps no pointer into them.
  return VariantFromFlexbuffer(flexbuffers::GetRoot(builder.GetBuffer()));
}

}  // namespace firebase
