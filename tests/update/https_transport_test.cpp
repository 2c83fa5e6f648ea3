/*
 * Tests the HTTPS client against a local TLS server signed by a test CA. It covers body limits on
 * streamed downloads and trust added through an extra CA file, for both plain and streamed
 * requests. It also checks that the update transport's trust comes only from the build, never from
 * the environment.
 */
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/scoped_env.h"
#include "update/tls_test_server.h"
#include "update/update_build_settings.h"
#include "update/update_client.h"

namespace pelmo {
namespace {

using test::TestHttpReply;
using test::TestHttpRequest;
using test::TlsTestServer;

TEST(HttpsStream, BodyLimitStopsTheTransferBeforeTheBytesArePassedOn) {
  struct Case {
    const char *what;
    bool content_length;
    std::size_t body;
    std::uint64_t limit;
    bool too_large;
  };
  // A limit of 0 means no limit. A declared length equal to the limit passes, while one byte over
  // fails.
  const Case cases[] = {
      {"declared length at the limit", true, 5000, 5000, false},
      {"no limit", false, 20000, 0, false},
      {"declared length above the limit", true, 5001, 5000, true},
      {"no length, body above the limit", false, 20000, 5000, true},
  };
  // The server's handler reads the case through this pointer, so it must be set before each
  // request.
  const Case *current = nullptr;
  TlsTestServer server([&](const TestHttpRequest &) {
    return test::trickled_body(current->body, current->content_length);
  });
  for (const Case &c : cases) {
    current = &c;
    platform::HttpsStreamOptions options;
    options.extra_ca_file = test::TestPki::instance().ca_file();
    options.max_body_bytes = c.limit;
    std::uint64_t passed_on = 0;
    platform::HttpsStreamHooks hooks;
    // Accepts any status and length, so only the body limit can end the transfer.
    hooks.on_response = [](long, long long) { return true; };
    hooks.on_data = [&](const char *, std::size_t size) {
      passed_on += size;
      return true;
    };
    const platform::HttpsStreamResult result =
        platform::https_get_stream(server.origin() + "/p.zip", options, hooks);
    EXPECT_EQ(result.too_large, c.too_large) << c.what;
    EXPECT_EQ(result.ok, !c.too_large) << c.what << ": " << result.error;
    if (c.too_large) {
      // Every too-large case uses a limit of 5000, hence the fixed text. passed_on ≤ limit shows
      // that no byte past the limit reached on_data.
      EXPECT_EQ(result.error, "response body exceeds 5000 bytes") << c.what;
      EXPECT_LE(passed_on, c.limit) << c.what;
    } else {
      EXPECT_EQ(passed_on, c.body) << c.what;
    }
  }
}

TEST(HttpsTrust, ExtraCaReachesItsServerThroughBothRequestKinds) {
  TlsTestServer server([](const TestHttpRequest &) {
    TestHttpReply reply;
    reply.body = "hello";
    return reply;
  });
  platform::HttpsOptions options;
  options.extra_ca_file = test::TestPki::instance().ca_file();
  const platform::HttpsResponse response = platform::https_get(server.origin() + "/", options);
  EXPECT_TRUE(response.ok) << response.error;
  EXPECT_EQ(response.body, "hello");

  platform::HttpsStreamOptions stream_options;
  stream_options.extra_ca_file = options.extra_ca_file;
  std::string streamed;
  platform::HttpsStreamHooks hooks;
  hooks.on_data = [&](const char *data, std::size_t size) {
    streamed.append(data, size);
    return true;
  };
  // The streamed variant hands the body only to on_data, which collects it here chunk by chunk.
  const platform::HttpsStreamResult result =
      platform::https_get_stream(server.origin() + "/", stream_options, hooks);
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(streamed, "hello");
}

// The trust anchor comes from the build alone: neither the build variable's name nor the TLS
// library's own variables in the environment make the test CA trusted.
TEST(HttpsTrust, BuildsTrustAnchorIsTheDefaultAndTheEnvironmentAddsNone) {
  // The default transport options carry the build-configured CA file.
  EXPECT_EQ(update_extra_ca_file(), PELMO_TEST_UPDATE_CA_FILE);
  EXPECT_EQ(UpdateTransportOptions{}.extra_ca_file, update_extra_ca_file());

  TlsTestServer server([](const TestHttpRequest &) {
    TestHttpReply reply;
    reply.body = "hello";
    return reply;
  });
  const std::string ca = test::TestPki::instance().ca_file();
  // Each variable points at the very CA that signed the server, so a success here would mean the
  // environment had been trusted. The ScopedEnv objects restore the variables when the test ends.
  test::ScopedEnv build_name("PELMO_UPDATE_CA_FILE", ca);
  test::ScopedEnv ssl_file("SSL_CERT_FILE", ca);
  test::ScopedEnv curl_bundle("CURL_CA_BUNDLE", ca);
  platform::HttpsOptions options;
  options.extra_ca_file = UpdateTransportOptions{}.extra_ca_file;
  const platform::HttpsResponse response = platform::https_get(server.origin() + "/", options);
  EXPECT_FALSE(response.ok);
  EXPECT_NE(response.error_code, 0);
}

} // namespace
} // namespace pelmo
