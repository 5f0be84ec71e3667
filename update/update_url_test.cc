// The feed addresses the updater accepts, and the addresses beside them.
#include "update/update_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace orvella::update {
namespace {

using ::testing::HasSubstr;

TEST(UpdateUrlTest, ReadsHttpsAndLoopbackHttp) {
  struct Case {
    const char* text;
    bool https;
    const char* host;
    uint16_t port;
    const char* path;
  };
  const Case cases[] = {
      {"https://updates.example.com/orvella/update.json", true,
       "updates.example.com", 443, "/orvella/update.json"},
      {"https://Updates.Example.COM:8443/update.json", true,
       "updates.example.com", 8443, "/update.json"},
      {"http://127.0.0.1:8080/feed/update.json", false, "127.0.0.1", 8080,
       "/feed/update.json"},
      {"http://127.77.3.9/update.json", false, "127.77.3.9", 80,
       "/update.json"},
      {"http://localhost:1/update.json", false, "localhost", 1, "/update.json"},
      {"http://[::1]:65535/update.json", false, "[::1]", 65535, "/update.json"},
      {"https://example.com/a%20b/update.json", true, "example.com", 443,
       "/a%20b/update.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const std::optional<UpdateUrl> url = ParseUpdateUrl(c.text, &error);
    // ASSERT ends the test here on a refusal, so the lines below never read an empty optional.
    ASSERT_TRUE(url) << error;
    EXPECT_EQ(url->https, c.https);
    EXPECT_EQ(url->host, c.host);
    EXPECT_EQ(url->port, c.port);
    EXPECT_EQ(url->path, c.path);
  }
}

TEST(UpdateUrlTest, RefusesEverythingElse) {
  struct Case {
    const char* text;
    const char* reason;
  };
  const Case cases[] = {
      {"ftp://example.com/update.json", "not https://"},
      {"HTTPS://example.com/update.json", "not https://"},
      {"https://example.com", "no path"},
      {"http://example.com/update.json", "only for loopback"},
      {"http://128.0.0.1/update.json", "only for loopback"},
      {"http://127.0.0.1.example.com/update.json", "only for loopback"},
      {"http://127.0.0.256/update.json", "only for loopback"},
      {"http://[::2]/update.json", "not a host name"},
      {"https://user:pw@example.com/update.json", "user name"},
      {"https://example.com:0/update.json", "1 to 65535"},
      {"https://example.com:65536/update.json", "1 to 65535"},
      {"https://example.com:/update.json", "1 to 65535"},
      {"https://example.com:99999999999/update.json", "not a number"},
      {"https://exa_mple.com/update.json", "not a host name"},
      {"https:///update.json", "no host"},
      {"https://example.com/update.json?x=1", "character"},
      {"https://example.com/update.json#top", "character"},
      {"https://example.com/up date.json", "character"},
      {"https://example.com/a\\update.json", "character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    EXPECT_FALSE(ParseUpdateUrl(c.text, &error));
    EXPECT_THAT(error, HasSubstr(c.reason));
  }
}

TEST(UpdateUrlTest, SiblingReplacesTheLastSegment) {
  std::string error;
  const UpdateUrl feed =
      *ParseUpdateUrl("https://example.com:8443/releases/update.json", &error);
  // The port 8443 is not the default for https and must survive into the sibling's text.
  EXPECT_EQ(SiblingUrl(feed, "update.json.sig").Text(),
            "https://example.com:8443/releases/update.json.sig");
  EXPECT_EQ(SiblingUrl(feed, "orvella-1.0.7+0-windows-x64-setup.exe").Text(),
            "https://example.com:8443/releases/"
            "orvella-1.0.7+0-windows-x64-setup.exe");
  // Here the port is written out but equals the default for http, so Text drops it.
  EXPECT_EQ(ParseUpdateUrl("http://127.0.0.1:80/update.json", &error)->Text(),
            "http://127.0.0.1/update.json");
}

}  // namespace
}  // namespace orvella::update
