/*
 * Tests that update download URLs must use HTTPS, must parse and must name an allowed host, and
 * that each error text names the field being checked. Allowlist entries are trimmed and compared
 * without regard to case; a list holding only blank entries falls back to the built-in hosts,
 * which the second test checks one by one.
 */
#include <gtest/gtest.h>

#include "update/update_build_settings.h"
#include "update/update_download_url.h"

namespace pelmo {
namespace {

TEST(UpdateDownloadUrl, HostRules) {
  // Padded and mixed-case entries show that the list is trimmed and lower-cased before matching.
  const std::vector<std::string> allowed = {" Downloads.Example.COM ", "mirror.example.com"};
  struct Case {
    const char *url;
    bool ok;
    const char *error;
  };
  // Matching is exact, so a subdomain of an allowed host is refused. A port, a query and
  // surrounding spaces are accepted; a blank URL and a byte that is not valid UTF-8 both report
  // invalid encoding. This function names its field download_url.
  const Case cases[] = {
      {"https://DOWNLOADS.example.com/p.zip", true, ""},
      {"  https://mirror.example.com:8443/p.zip?x=1  ", true, ""},
      {"https://cdn.downloads.example.com/p.zip", false,
       "Update download host is not allowed: cdn.downloads.example.com"},
      {"https://Other.Example/p.zip", false, "Update download host is not allowed: other.example"},
      {"http://downloads.example.com/p.zip", false, "URL must use HTTPS: download_url"},
      {"ftp://downloads.example.com/p.zip", false, "URL must use HTTPS: download_url"},
      {"downloads.example.com/p.zip", false, "Cannot parse URL: download_url"},
      {"   ", false, "Invalid URL encoding: download_url"},
      {"https://downloads.example.com/\xff", false, "Invalid URL encoding: download_url"},
  };
  for (const Case &c : cases) {
    std::string error;
    EXPECT_EQ(check_update_download_url_host(c.url, allowed, &error), c.ok) << c.url;
    EXPECT_EQ(error, c.error) << c.url;
  }
}

TEST(UpdateDownloadUrl, BlankListMeansTheBuiltInHosts) {
  const std::vector<std::string> builtin = update_download_host_allowlist();
  ASSERT_EQ(builtin.size(), 4u);
  for (const std::string &host : builtin) {
    EXPECT_NE(host.find(".invalid"), std::string::npos) << host;
    // An allowlist of blanks only must behave like the built-in list.
    EXPECT_TRUE(check_update_download_url_host("https://" + host + "/p.zip", {" ", ""}));
  }
  // A host accepted by the first test is refused once the blanks fall back to the built-in list.
  EXPECT_FALSE(check_update_download_url_host("https://downloads.example.com/p.zip", {" "}));
}

TEST(UpdateDownloadUrl, ValidationNamesTheField) {
  std::string error;
  EXPECT_FALSE(
      validate_update_download_url("http://a.example/x", "payload.fallback_download_url", &error));
  EXPECT_EQ(error, "URL must use HTTPS: payload.fallback_download_url");
  // Prefilled so the test shows extraction lower-cases and overwrites the host on success and
  // clears it on failure.
  std::string host = "stale";
  EXPECT_TRUE(extract_update_url_host("https://A.Example:99/x", host, "f"));
  EXPECT_EQ(host, "a.example");
  EXPECT_FALSE(extract_update_url_host("http://a.example", host, "f"));
  EXPECT_TRUE(host.empty());
}

} // namespace
} // namespace pelmo
