// The schema of the update feed (update.json, written by
// packaging/update_feed.py), in the FlatBuffers schema language. The updater
// parses a feed whose signature it has checked against this text; the build
// generates the table accessors and verifier from the same text.
#ifndef ORVELLA_UPDATE_FEED_SCHEMA_H_
#define ORVELLA_UPDATE_FEED_SCHEMA_H_

namespace orvella::update {

// Field order fixes the field ids; the build extracts the text between the
// raw-string markers, so keep them as they are.
inline constexpr char kFeedSchemaText[] = R"fbs(
namespace orvella.update.fbs;

table Setup {
  path:string (required);
  size:ulong;
  sha256:string (required);
}

table Feed {
  app_id:string (required);
  architecture:string (required);
  version:string (required);
  published:long;
  expires:long;
  setup:Setup (required);
}

root_type Feed;)fbs";

}  // namespace orvella::update

#endif  // ORVELLA_UPDATE_FEED_SCHEMA_H_
