/*
 * Tests UpdateClient::check end to end against local TlsTestServer instances. The client posts a
 * JSON request with a fresh nonce to each origin in turn. It moves on only after transport
 * failures, checks the signed manifest it gets back and writes one trace line per stage. Each test
 * reads those trace lines back as JSON and checks the log captured by the fixture. Free tests
 * cover origin parsing and path joining, request and response size limits, the mandatory-update
 * latch kept by UpdateManager, and https_post when the peer resets mid-upload.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>

#include <nlohmann/json.hpp>

#include "platform/http_client.h"
#include "support/log_capture.h"
#include "support/settings_home.h"
#include "support/temp_folder.h"
#include "update/tls_test_server.h"
#include "update/update_client.h"
#include "update/update_manager.h"
#include "update/update_trace.h"

namespace pelmo {
namespace {

using nlohmann::json;
using test::TlsTestServer;

using PayloadEdit = std::function<void(json &payload)>;

// Answers every check with a manifest signed for the request's nonce, after `edit`.
test::TestHttpHandler answer_with(PayloadEdit edit = {}, int status = 200) {
  // Reads the nonce from each request body, so every manifest matches the fresh nonce of that
  // check. The edit runs before signing, so an edited payload still verifies and only the content
  // checks can fail it.
  return [edit, status](const test::TestHttpRequest &request) {
    const json body = json::parse(request.body);
    json payload = test::valid_payload(body.at("client_nonce").get<std::string>());
    if (edit) {
      edit(payload);
    }
    return test::TestHttpReply{status, test::signed_manifest(payload), {}};
  };
}

// Sends the text as is, with no signature, for answers that must fail parsing.
test::TestHttpHandler answer_text(std::string text, int status = 200) {
  return [text, status](const test::TestHttpRequest &) {
    return test::TestHttpReply{status, text, {}};
  };
}

class UpdateCheckOverHttps : public ::testing::Test {
protected:
  // The manifest is trusted only for the test issuer, key id and public key. The extra CA file
  // lets TLS accept the CA-signed server certificate, and downloads are allowed only from the test
  // host.
  static UpdateTransportOptions transport() {
    UpdateTransportOptions options;
    options.trust = {test::kTestIssuer, test::kTestKeyId,
                     test::TestPki::instance().signing_public_key()};
    options.allowed_download_hosts = {test::kTestDownloadHost};
    options.extra_ca_file = test::TestPki::instance().ca_file();
    options.connect_timeout_ms = 3000;
    options.total_timeout_ms = 10000;
    return options;
  }

  // Fields in order: current_version, channel, platform, arch, build_id, as the request body
  // asserted below shows.
  static UpdateCheckRequest request() { return {"1.0.0", "stable", "linux", "x64", "1000"}; }

  // Each call builds a new client, so no state carries over between checks in one test.
  static UpdateCheckResult check(std::vector<std::string> origins,
                                 UpdateTransportOptions options = transport(),
                                 const UpdateCheckRequest &req = request()) {
    UpdateClient client("", std::move(options));
    client.set_origins(std::move(origins));
    return client.check(req);
  }

  // Each newline-ended line of the trace log is parsed as one JSON object.
  std::vector<json> trace() const {
    std::vector<json> lines;
    const std::string text = test::read_whole_file(resolve_update_trace_log_path());
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      lines.push_back(json::parse(text.substr(start, end - start)));
      start = end + 1;
    }
    return lines;
  }

  std::vector<std::string> stages() const {
    std::vector<std::string> out;
    for (const json &line : trace()) {
      out.push_back(line.at("stage").get<std::string>());
    }
    return out;
  }

  test::ScopedSettingsHome home_;
  test::LogCapture log_;
};

TEST_F(UpdateCheckOverHttps, VerifiedAnswerFillsTheResultAndTraces) {
  TlsTestServer server(answer_with());
  const UpdateCheckResult result = check({server.origin()});

  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_TRUE(result.transport_ok);
  EXPECT_TRUE(result.manifest_verified);
  EXPECT_EQ(result.http_status, 200);
  EXPECT_EQ(result.origin, server.origin());
  EXPECT_TRUE(result.update_available);
  EXPECT_EQ(result.latest_version, "99.0.0");
  EXPECT_EQ(result.latest_build_id, "9901");
  EXPECT_EQ(result.size_bytes, 123456u);
  EXPECT_EQ(result.download_url, "https://downloads.test.example/pelmo-99.zip");
  EXPECT_EQ(result.release_notes, "Faster screening.");
  EXPECT_TRUE(result.error.empty());

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/update/check");
  const json body = json::parse(requests[0].body);
  const std::string nonce = body.at("client_nonce").get<std::string>();
  EXPECT_EQ(nonce.size(), 32u);
  // The exact body shows the keys sorted alphabetically, with the 32-character nonce between them.
  EXPECT_EQ(requests[0].body,
            R"({"arch":"x64","build_id":"1000","channel":"stable","client_nonce":")" + nonce +
                R"(","current_version":"1.0.0","platform":"linux"})");

  const std::vector<json> lines = trace();
  // A successful first origin gives exactly two trace lines: the start and primary_ok. The traced
  // effective URL joins the origin and the check path.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].at("stage"), "update_check_start");
  EXPECT_EQ(lines[0].at("build_id"), "1000");
  EXPECT_EQ(lines[1].at("stage"), "update_check_primary_ok");
  EXPECT_EQ(lines[1].at("latest_version"), "99.0.0");
  EXPECT_EQ(lines[1].at("effective_url"), server.origin() + "/v1/update/check");
}

TEST_F(UpdateCheckOverHttps, EmptyBuildIdIsLeftOutOfTheBodyButTraced) {
  TlsTestServer server(answer_with());
  UpdateCheckRequest req = request();
  req.build_id.clear();
  // An empty build_id is left out of the posted body, but the start trace line still records it as
  // "".
  check({server.origin()}, transport(), req);

  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_FALSE(json::parse(server.requests()[0].body).contains("build_id"));
  const json start = trace().at(0);
  ASSERT_TRUE(start.contains("build_id"));
  EXPECT_EQ(start.at("build_id"), "");
}

TEST_F(UpdateCheckOverHttps, RefusedPrimaryFallsBackToTheNextOrigin) {
  TlsTestServer fallback(answer_with());
  const std::string primary = test::refused_origin();
  const UpdateCheckResult result = check({primary, fallback.origin()});

  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.origin, fallback.origin());
  // A refused connection is a transport failure, so the next origin is tried. The fallback's
  // success is traced as fallback_ok.
  EXPECT_EQ(stages(), (std::vector<std::string>{"update_check_start", "update_check_primary_fail",
                                                "update_check_fallback_ok"}));
  const json failed = trace().at(1);
  EXPECT_EQ(failed.at("origin"), primary);
  EXPECT_NE(failed.at("winhttp_error_code"), "0");
  EXPECT_TRUE(log_.contains("Update check transport failed on origin " + primary + ": "));
  EXPECT_TRUE(log_.contains("Update check fallback origin succeeded: " + fallback.origin()));
}

TEST_F(UpdateCheckOverHttps, OriginWithoutHttpsIsATransportFailureAndTheNextIsTried) {
  TlsTestServer server(answer_with());
  // A plain-http origin fails when the URL is parsed, before any connection. That gives error code
  // "0", and the server sees only the one HTTPS request.
  const std::string plain = "http://127.0.0.1:" + std::to_string(server.port());
  const UpdateCheckResult result = check({plain, server.origin()});

  EXPECT_TRUE(result.ok) << result.error;
  const json failed = trace().at(1);
  EXPECT_EQ(failed.at("stage"), "update_check_primary_fail");
  EXPECT_EQ(failed.at("error"), "Update API URL must use HTTPS");
  EXPECT_EQ(failed.at("winhttp_error_code"), "0");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(UpdateCheckOverHttps, UntrustedServerCertificateIsATransportFailure) {
  TlsTestServer stranger(answer_with(), TlsTestServer::Mode::untrusted_certificate);
  TlsTestServer fallback(answer_with());
  const UpdateCheckResult result = check({stranger.origin(), fallback.origin()});

  // The handshake fails before any request is read, so the stranger server records nothing.
  EXPECT_TRUE(stranger.requests().empty());
  EXPECT_TRUE(result.ok) << result.error;
  EXPECT_EQ(result.origin, fallback.origin());
  EXPECT_EQ(trace().at(1).at("stage"), "update_check_primary_fail");

  // Without the added trust anchor even the proper server is refused.
  UpdateTransportOptions no_anchor = transport();
  no_anchor.extra_ca_file.clear();
  const UpdateCheckResult refused = check({fallback.origin()}, no_anchor);
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.transport_ok);
  // Without the extra CA file, the correct server's certificate does not verify either. The
  // failure text comes from curl_easy_perform.
  EXPECT_NE(refused.error.find("curl_easy_perform failed (code="), std::string::npos)
      << refused.error;
}

TEST_F(UpdateCheckOverHttps, NeverAnsweringServerEndsAtTheTimeOut) {
  // The TCP connection is accepted but no handshake follows. The 300 ms total timeout ends the
  // check with code 28, libcurl's timed-out code.
  TlsTestServer silent(answer_with(), TlsTestServer::Mode::never_answer);
  UpdateTransportOptions options = transport();
  options.connect_timeout_ms = 300;
  options.total_timeout_ms = 300;
  const UpdateCheckResult result = check({silent.origin()}, options);

  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.transport_ok);
  EXPECT_EQ(result.http_status, 0);
  EXPECT_NE(result.error.find("(code=28)"), std::string::npos) << result.error;
}

TEST_F(UpdateCheckOverHttps, RejectedAnswerEndsTheCheckWithoutAskingTheFallback) {
  // A 500 answer with an HTML body arrives over a working transport and fails as a parse_error.
  // Only transport failures move on to the next origin, so the fallback is never asked.
  TlsTestServer primary(answer_text("<html>Internal error</html>", 500));
  TlsTestServer fallback(answer_with());
  const UpdateCheckResult result = check({primary.origin(), fallback.origin()});

  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.transport_ok);
  EXPECT_FALSE(result.manifest_verified);
  EXPECT_EQ(result.http_status, 500);
  EXPECT_FALSE(result.error.empty());
  EXPECT_TRUE(fallback.requests().empty());
  const json failed = trace().at(1);
  EXPECT_EQ(failed.at("stage"), "update_check_primary_fail");
  EXPECT_EQ(failed.at("reason"), "parse_error");
  EXPECT_EQ(failed.at("http_status"), "500");
}

TEST_F(UpdateCheckOverHttps, VerifiedManifestWithAnErrorStatusFails) {
  // Even a correctly signed manifest fails when the status is 404. The update fields stay empty
  // and the trace gives reason http_status.
  TlsTestServer server(answer_with({}, 404));
  const UpdateCheckResult result = check({server.origin()});

  EXPECT_FALSE(result.ok);
  EXPECT_TRUE(result.manifest_verified);
  EXPECT_EQ(result.error, "HTTP 404");
  EXPECT_EQ(result.http_status, 404);
  EXPECT_FALSE(result.update_available);
  EXPECT_TRUE(result.download_url.empty());
  const json failed = trace().at(1);
  EXPECT_EQ(failed.at("reason"), "http_status");
  EXPECT_EQ(failed.at("http_status"), "404");
}

TEST_F(UpdateCheckOverHttps, ResponseCapHoldsAtExactlyTheLimit) {
  const auto padded_to = [](std::size_t size) {
    return [size](const test::TestHttpRequest &request) {
      const json body = json::parse(request.body);
      std::string text =
          test::signed_manifest(test::valid_payload(body.at("client_nonce").get<std::string>()));
      // Pads the signed JSON with trailing spaces to exactly `size` bytes. 262144 bytes is
      // accepted and 262145 is refused as a transport failure.
      text.append(size - text.size(), ' ');
      return test::TestHttpReply{200, text, {}};
    };
  };
  TlsTestServer at_limit(padded_to(262144));
  EXPECT_TRUE(check({at_limit.origin()}).ok);

  TlsTestServer over_limit(padded_to(262145));
  const UpdateCheckResult result = check({over_limit.origin()});
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.transport_ok);
  EXPECT_EQ(result.error, "Update response exceeds maximum allowed size");
}

TEST_F(UpdateCheckOverHttps, EachUntrustworthyAnswerHasItsOwnText) {
  const long long now = std::time(nullptr);
  struct Case {
    const char *name;
    PayloadEdit edit;
    std::string error;
  };
  // Each payload is signed correctly after its edit, so the failure comes from the content checks.
  // The issue time is moved one hour either way. The refused download host is reported in lower
  // case.
  const std::vector<Case> cases = {
      {"wrong nonce", [](json &p) { p["client_nonce"] = std::string(32, '0'); },
       "Signed update manifest nonce mismatch"},
      {"stale", [now](json &p) { p["issued_at"] = test::utc_text(now - 3600); },
       "Signed update manifest is stale"},
      {"future", [now](json &p) { p["issued_at"] = test::utc_text(now + 3600); },
       "Signed update manifest is outside future clock-skew window"},
      {"disallowed host", [](json &p) { p["download_url"] = "https://Evil.Example/pelmo.zip"; },
       "Update download host is not allowed: evil.example"},
      {"plain http download",
       [](json &p) { p["download_url"] = "http://downloads.test.example/pelmo.zip"; },
       "URL must use HTTPS: payload.download_url"},
      {"other issuer", [](json &p) { p["issuer"] = "someone-else"; },
       "Signed update manifest issuer mismatch"},
  };
  for (const Case &c : cases) {
    // New servers for each case keep the fallback's request list empty unless this case's check
    // reached it.
    TlsTestServer server(answer_with(c.edit));
    TlsTestServer fallback(answer_with());
    const UpdateCheckResult result = check({server.origin(), fallback.origin()});
    EXPECT_FALSE(result.ok) << c.name;
    EXPECT_TRUE(result.transport_ok) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    EXPECT_TRUE(result.download_url.empty()) << c.name;
    EXPECT_TRUE(fallback.requests().empty()) << c.name;
  }
}

TEST_F(UpdateCheckOverHttps, ManifestSignedWithAForeignKeyIsRefused) {
  TlsTestServer server([](const test::TestHttpRequest &request) {
    const json payload =
        test::valid_payload(json::parse(request.body).at("client_nonce").get<std::string>());
    json document = json::parse(test::signed_manifest(payload));
    // Replaces only the signature value with the foreign key's signature over the same canonical
    // text. Everything else in the manifest stays valid.
    document["signature"]["value"] =
        test::TestPki::instance().sign_with_foreign_key(test::canonical_text_of(payload));
    return test::TestHttpReply{200, document.dump(), {}};
  });
  const UpdateCheckResult result = check({server.origin()});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.error, "Signature verification failed");
}

TEST_F(UpdateCheckOverHttps, RedirectsStayOnHttpsAndTheQueryIsNotTraced) {
  TlsTestServer server([](const test::TestHttpRequest &request) {
    if (request.path.find('?') == std::string::npos) {
      // The first request has no query and gets a 307 to the same path plus a query and a
      // fragment. The repeated request carries the query and is answered.
      return test::TestHttpReply{307, "", request.path + "?token=secret#part"};
    }
    return answer_with()(request);
  });
  const UpdateCheckResult result = check({server.origin()});
  ASSERT_TRUE(result.ok) << result.error;
  const json ok_line = trace().back();
  // The traced effective URL drops the redirect's query and fragment.
  EXPECT_EQ(ok_line.at("effective_url"), server.origin() + "/v1/update/check");

  TlsTestServer downgrading([](const test::TestHttpRequest &) {
    // A redirect to plain http is refused as a transport failure.
    return test::TestHttpReply{307, "", "http://127.0.0.1:9/v1/update/check"};
  });
  const UpdateCheckResult refused = check({downgrading.origin()});
  EXPECT_FALSE(refused.ok);
  EXPECT_FALSE(refused.transport_ok);
}

TEST_F(UpdateCheckOverHttps, NoProblemOfTheCheckEscapesAsAnException) {
  // Invalid bytes in the answer, an invalid UTF-8 request field and unparsable origins all come
  // back as a failed result with error text, not as an exception.
  TlsTestServer garbage(answer_text("\xff\xfe not json"));
  UpdateCheckResult result;
  EXPECT_NO_THROW(result = check({garbage.origin()}));
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());

  // Text that cannot be serialised as JSON.
  UpdateCheckRequest broken = request();
  broken.current_version = "1.0\xff";
  EXPECT_NO_THROW(result = check({garbage.origin()}, transport(), broken));
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());

  EXPECT_NO_THROW(result = check({"https://", " ", "not a url"}));
  EXPECT_FALSE(result.ok);
  EXPECT_FALSE(result.error.empty());
}

TEST_F(UpdateCheckOverHttps, MandatoryAnswerLatchesAndADeadOriginStillBlocks) {
  TlsTestServer server(answer_with([](json &p) { p["mandatory"] = true; }));
  test::TempFolder folder;
  const std::string latch = folder.file("mandatory_update_latch.json");
  std::string origin = server.origin();
  // origin is captured by reference, so changing it below points later checks at the refused
  // origin.
  const auto check_fn = [&origin](const UpdateCheckRequest &req) {
    UpdateClient client("", transport());
    client.set_origins({origin});
    return client.check(req);
  };

  // The manager keeps a confirmed mandatory update in the latch file. The first check writes it,
  // and a later failed check still blocks with the "previously confirmed" message.
  UpdateManager manager(check_fn, latch);
  const UpdateStatusSnapshot first = manager.check_now();
  EXPECT_EQ(first.status, UpdateStatus::mandatory_required);
  EXPECT_FALSE(first.rip_allowed);

  origin = test::refused_origin();
  const UpdateStatusSnapshot later = manager.check_now();
  EXPECT_FALSE(later.result.ok);
  EXPECT_EQ(later.status, UpdateStatus::mandatory_required);
  EXPECT_FALSE(later.rip_allowed);
  EXPECT_EQ(later.message,
            "Update check unavailable, but a mandatory update was previously confirmed.");

  // A restarted program reads the latch before any check.
  UpdateManager restarted(check_fn, latch);
  // A new manager on the same latch path blocks from its current decision before any check has
  // run.
  EXPECT_FALSE(restarted.current_decision().rip_allowed);
  EXPECT_EQ(restarted.check_now().status, UpdateStatus::mandatory_required);
}

TEST(UpdateOrigins, NormalisingTrimsAndDropsEmptyAndRepeatedEntries) {
  EXPECT_EQ(normalize_update_origins(
                {"  https://a.example ", "https://a.example", "", "\t", "https://b.example"}),
            (std::vector<std::string>{"https://a.example", "https://b.example"}));
}

TEST(UpdateOrigins, ParsingAndPathJoining) {
  // Surrounding spaces are trimmed, the base path keeps its trailing slash and a missing port
  // means 443. A URL with no scheme cannot be parsed.
  const UpdateApiOrigin parsed = parse_update_api_origin(" https://api.example:8443/base/ ");
  EXPECT_TRUE(parsed.ok);
  EXPECT_EQ(parsed.host, "api.example");
  EXPECT_EQ(parsed.port, 8443);
  EXPECT_EQ(parsed.base_path, "/base/");
  EXPECT_EQ(parse_update_api_origin("https://api.example").port, 443);
  EXPECT_EQ(parse_update_api_origin("http://api.example").error, "Update API URL must use HTTPS");
  EXPECT_EQ(parse_update_api_origin("api.example").error, "Cannot parse API URL");

  // Exactly one slash ends up between base and path, whether both, one or neither side has one. An
  // empty path leaves the base unchanged.
  EXPECT_EQ(join_url_path("", "/v1/update/check"), "/v1/update/check");
  EXPECT_EQ(join_url_path("/api/", "/v1/update/check"), "/api/v1/update/check");
  EXPECT_EQ(join_url_path("/api", "v1"), "/api/v1");
  EXPECT_EQ(join_url_path("/api", "/v1"), "/api/v1");
  EXPECT_EQ(join_url_path("/api/", ""), "/api/");
}

TEST(UpdateOrigins, OversizedRequestBodyIsRefusedBeforeConnecting) {
  // A 16384-byte body is not refused for its size; its error is the scheme check. A 16385-byte
  // body to an HTTPS origin gets the size error with transport code 0.
  const UpdatePostResult at_limit =
      post_update_json("http://127.0.0.1:1", "/x", std::string(16384, 'a'));
  EXPECT_EQ(at_limit.error, "Update API URL must use HTTPS");
  const UpdatePostResult over =
      post_update_json("https://127.0.0.1:1", "/x", std::string(16385, 'a'));
  EXPECT_EQ(over.error, "Update request payload exceeds maximum allowed size");
  EXPECT_EQ(over.transport_error_code, 0u);
}

TEST(UpdateOrigins, BuiltInOriginsAreUnderTheReservedDomain) {
  const std::vector<std::string> origins = update_api_origins();
  ASSERT_FALSE(origins.empty());
  for (const std::string &origin : origins) {
    EXPECT_EQ(origin.rfind("https://", 0), 0u) << origin;
    // Every built-in origin is HTTPS and contains ".invalid". A default-built client uses the
    // first one as its base URL.
    EXPECT_NE(origin.find(".invalid"), std::string::npos) << origin;
  }
  const UpdateClient client;
  EXPECT_EQ(client.base_url(), origins.front());
}

} // namespace
} // namespace pelmo

namespace pelmo {
namespace {

TEST(HttpsTransport, PeerHangingUpMidRequestIsAFailedResultNotTheEndOfTheProgram) {
  TlsTestServer server(answer_with(), TlsTestServer::Mode::reset_after_handshake);
  platform::HttpsOptions options;
  options.extra_ca_file = test::TestPki::instance().ca_file();
  // Far more than the socket buffers hold, so the client is still writing when the reset comes.
  const std::string body(8 << 20, 'x');
  const platform::HttpsResponse response =
      platform::https_post(server.origin() + "/upload", body, options);
  EXPECT_FALSE(response.ok);
  EXPECT_NE(response.error_code, 0);
}

} // namespace
} // namespace pelmo
