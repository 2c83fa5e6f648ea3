/*
 * Tests download_update_package against a local TLS server whose handler decides each reply,
 * writing the package into ws/update_package.zip under the rig folder. The fixture's download()
 * supplies the package path, progress window and rig config, so each test varies only the URL,
 * role and checks. The tests cover writing the body and its trace stages, which statuses and
 * failure kinds allow a fallback, redirects and the host allow list, the size cap, the declared
 * size and the stall check. Two plain tests check the default trust anchor and the failure kind
 * names.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "update/tls_test_server.h"
#include "update/update_build_settings.h"
#include "updater/package_download.h"
#include "updater/progress_window.h"
#include "updater_rig.h"

namespace fs = std::filesystem;

namespace pelmo {
namespace {

using test::TestHttpReply;
using test::TestHttpRequest;
using test::TlsTestServer;
using test::UpdaterRig;

class PackageDownload : public ::testing::Test {
protected:
  // The role defaults to "primary"; "rf_fallback" switches the window texts to the RF mirror ones.
  bool download(const std::string &url, DownloadResult &result, std::string *error = nullptr,
                const std::string &role = "primary") {
    return download_update_package(url, package_, role, result, error, &window_, rig_.config());
  }

  UpdaterRig rig_;
  test::RecordingUi ui_;
  UpdaterProgressWindow window_{&ui_};
  // Members are initialised in declaration order, so rig_ already exists when its file() is called
  // here.
  std::string package_ = rig_.file("ws/update_package.zip");
};

TEST_F(PackageDownload, WritesTheBodyAndTracesWithoutQuery) {
  // 300000 bytes with a progress_step of 100000 give exactly three download_progress stages.
  const std::string body(300000, 'p');
  TlsTestServer server([&](const TestHttpRequest &) {
    TestHttpReply reply;
    reply.body = body;
    // Without Content-Length, total_bytes stays 0 and the window shows -1 (indeterminate).
    reply.omit_content_length = true;
    return reply;
  });
  rig_.config().progress_step = 100000;
  DownloadResult result;
  std::string error;
  ASSERT_TRUE(download(server.origin() + "/p.zip?token=secret", result, &error)) << error;
  EXPECT_EQ(test::read_whole_file(package_), body);
  EXPECT_EQ(result.bytes_downloaded, body.size());
  EXPECT_EQ(result.total_bytes, 0u);
  EXPECT_EQ(result.http_status, 200u);
  // The recorded URL drops the query, while the server still receives it, and the trace never
  // holds the token.
  EXPECT_EQ(result.url, server.origin() + "/p.zip");
  EXPECT_EQ(server.requests().at(0).path, "/p.zip?token=secret");
  EXPECT_EQ(window_.state().percent, -1) << "size unknown";
  EXPECT_EQ(ui_.titles.front(), "Connecting to update server...");
  const std::vector<std::string> stages = rig_.trace_stages();
  EXPECT_EQ(stages.front(), "download_start");
  EXPECT_EQ(stages[1], "download_redirect_resolution");
  EXPECT_EQ(std::count(stages.begin(), stages.end(), "download_progress"), 3);
  EXPECT_EQ(stages.back(), "download_complete");
  EXPECT_EQ(rig_.trace_text().find("secret"), std::string::npos);
}

TEST_F(PackageDownload, StatusDecidesTheFallback) {
  int status = 404;
  TlsTestServer server([&](const TestHttpRequest &) {
    TestHttpReply reply;
    reply.status = status;
    reply.body = "nope";
    return reply;
  });
  DownloadResult result;
  std::string error;
  EXPECT_FALSE(download(server.origin() + "/p.zip", result, &error));
  EXPECT_EQ(error, "Update download HTTP status 404");
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::http_status);
  // A 404 does not send the download on to a fallback, but a 503 does.
  EXPECT_FALSE(should_try_fallback(result));
  status = 503;
  EXPECT_FALSE(download(server.origin() + "/p.zip", result, &error));
  EXPECT_TRUE(should_try_fallback(result));

  // A refused connection fails as transport, which also allows the fallback.
  EXPECT_FALSE(download(test::refused_origin() + "/p.zip", result, &error, "rf_fallback"));
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::transport);
  EXPECT_TRUE(should_try_fallback(result));
  EXPECT_EQ(ui_.titles.back(), "Connecting to RF mirror...");
}

TEST_F(PackageDownload, RedirectToDisallowedHostIsRefusedBeforeTheFileIsOpened) {
  // The handler captures the port by reference, because it is known only once the server has
  // started; it is set before any request arrives.
  std::uint16_t port = 0;
  TlsTestServer server([&](const TestHttpRequest &request) {
    TestHttpReply reply;
    if (request.path == "/moved.zip") {
      reply.status = 302;
      reply.location = "/p.zip";
    } else if (request.path == "/away.zip") {
      reply.status = 302;
      reply.location = "https://localhost:" + std::to_string(port) + "/p.zip";
    } else {
      reply.body = "package";
    }
    return reply;
  });
  port = server.port();
  DownloadResult result;
  std::string error;
  // A redirect to a path on the same origin is followed, and effective_url records the final
  // address.
  ASSERT_TRUE(download(server.origin() + "/moved.zip", result, &error)) << error;
  EXPECT_EQ(result.effective_url, server.origin() + "/p.zip");
  // Removed so the later existence check concerns only the refused download.
  fs::remove(package_);

  EXPECT_FALSE(download(server.origin() + "/away.zip", result, &error));
  EXPECT_EQ(error, "Update download host is not allowed: localhost");
  EXPECT_EQ(result.effective_url, "https://localhost:" + std::to_string(port) + "/p.zip");
  EXPECT_FALSE(fs::exists(package_));
  // Three requests are moved.zip, p.zip and away.zip; the redirect to localhost is refused before
  // it is sent.
  EXPECT_EQ(server.requests().size(), 3u) << "the refused host is never contacted";
  EXPECT_NE(rig_.trace_text().find("\"reason\":\"effective_url_host_allowlist\""),
            std::string::npos);
}

TEST_F(PackageDownload, SizeCapsOnDeclaredAndReceivedLength) {
  // With a cap of 1000, a 1000-byte body passes; 1001 bytes with Content-Length is refused before
  // the file is opened (http_status, no fallback); without the length, the cap is hit while
  // writing (file_io).
  rig_.config().package_size_cap = 1000;
  std::string declared;
  std::size_t size = 1000;
  TlsTestServer server([&](const TestHttpRequest &) {
    TestHttpReply reply;
    reply.body = std::string(size, 'x');
    reply.declared_length = declared;
    // The value "-" marks a reply with no Content-Length at all.
    reply.omit_content_length = declared == "-";
    if (reply.omit_content_length) {
      reply.declared_length.clear();
    }
    return reply;
  });
  DownloadResult result;
  std::string error;
  EXPECT_TRUE(download(server.origin() + "/p.zip", result, &error)) << "equal to the cap";
  fs::remove(package_);

  size = 1001;
  EXPECT_FALSE(download(server.origin() + "/p.zip", result, &error));
  EXPECT_EQ(error, "Update package exceeds maximum allowed size");
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::http_status);
  EXPECT_FALSE(fs::exists(package_)) << "refused before any byte is written";
  EXPECT_FALSE(should_try_fallback(result));

  declared = "-";
  EXPECT_FALSE(download(server.origin() + "/p.zip", result, &error));
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::file_io);
  EXPECT_NE(rig_.trace_text().find("\"reason\":\"download_size_cap\""), std::string::npos);
}

TEST_F(PackageDownload, DeclaredSizeStopsALargerPackage) {
  struct Case {
    const char *what;
    bool content_length;
    std::size_t body;
    std::uint64_t declared;
    bool ok;
  };
  const Case cases[] = {
      {"as declared", true, 5000, 5000, true},
      {"length above the declared size", true, 5001, 5000, false},
      {"no length, more bytes than declared", false, 20000, 5000, false},
  };
  const Case *current = nullptr;
  // Small pieces, so part of the package is written before the limit is passed.
  TlsTestServer server([&](const TestHttpRequest &) {
    // trickled_body sends the body in small pieces, with or without a Content-Length.
    return test::trickled_body(current->body, current->content_length);
  });
  for (const Case &c : cases) {
    current = &c;
    fs::remove(package_);
    DownloadResult result;
    std::string error;
    const bool ok = download_update_package(server.origin() + "/p.zip", package_, "primary", result,
                                            &error, &window_, rig_.config(), c.declared);
    EXPECT_EQ(ok, c.ok) << c.what << ": " << error;
    if (c.ok) {
      EXPECT_EQ(fs::file_size(package_), c.declared) << c.what;
      continue;
    }
    EXPECT_EQ(error, "Update package is larger than its declared size of 5000 bytes") << c.what;
    // The byte count never passes the declared size; without a length some bytes reach the file
    // before the stop, yet the partial file is removed.
    EXPECT_LE(result.bytes_downloaded, c.declared) << c.what;
    if (!c.content_length) {
      EXPECT_GT(result.bytes_downloaded, 0u) << "part of it reached the file first";
    }
    EXPECT_FALSE(should_try_fallback(result)) << c.what;
    EXPECT_FALSE(fs::exists(package_)) << c.what << ": no partial package is left";
  }
}

TEST_F(PackageDownload, SlowTransferEndsAsAStall) {
  // The server sends 10 bytes every 30 ms, about 333 B/s, far under the 100000 B/s threshold, so
  // once 300 ms have passed the download ends as a stall.
  rig_.config().stall_after = std::chrono::milliseconds(300);
  rig_.config().stall_threshold_bps = 100000;
  TlsTestServer server([&](const TestHttpRequest &) {
    TestHttpReply reply;
    reply.body = std::string(400, 's');
    reply.trickle_bytes = 10;
    reply.trickle_delay_ms = 30;
    return reply;
  });
  DownloadResult result;
  std::string error;
  EXPECT_FALSE(download(server.origin() + "/p.zip", result, &error));
  EXPECT_EQ(error, "Download stalled below throughput threshold");
  EXPECT_EQ(result.failure_kind, DownloadFailureKind::stall);
  EXPECT_TRUE(should_try_fallback(result));
  EXPECT_GE(result.elapsed_ms, 300u);
  EXPECT_EQ(rig_.trace_stages().back(), "download_stall");
}

TEST(UpdaterConfigDefaults, TrustAnchorIsTheBuildsOwn) {
  // A default-built configuration uses the build's own CA file.
  EXPECT_EQ(UpdaterConfig{}.extra_ca_file, update_extra_ca_file());
}

TEST(DownloadFailureKinds, NamesAndFallbackRule) {
  EXPECT_EQ(download_failure_kind_name(DownloadFailureKind::stall), "stall");
  // Any value outside the enum is named "unknown".
  EXPECT_EQ(download_failure_kind_name(static_cast<DownloadFailureKind>(42)), "unknown");
  DownloadResult result;
  result.failure_kind = DownloadFailureKind::file_io;
  EXPECT_FALSE(should_try_fallback(result));
  result.failure_kind = DownloadFailureKind::timeout;
  EXPECT_TRUE(should_try_fallback(result));
  result.ok = true;
  // A successful result never asks for a fallback, even with a timeout kind left in it.
  EXPECT_FALSE(should_try_fallback(result));
}

} // namespace
} // namespace pelmo
