/*
 * Checks the signed update manifest verifier by building a valid signed manifest, changing it, and
 * checking the verdict. The helper `manifest` edits the payload before `test::signed_manifest`
 * signs it, so those edits keep a valid signature. It then applies `tamper` to the signed
 * document, which can break the signature or the document's shape. `verify` runs the verifier
 * against expectations built around the fixed clock `kNow` and nonce `kNonce`. The tests cover
 * refusal texts, accepted edge values, how trust is chosen, the canonical signing text and the
 * shape of UTC timestamps.
 */
#include <gtest/gtest.h>

#include <functional>

#include <nlohmann/json.hpp>

#include "update/tls_test_server.h"
#include "update/update_manifest.h"

namespace pelmo {
namespace {

using nlohmann::json;

// Fixed "current time" in seconds, used both as the verifier's clock and as the payload's
// `issued_at`, so age checks give the same result on every run.
constexpr long long kNow = 1767322800; // 2026-01-02T03:00:00Z
// The nonce the client claims to have sent; `payload()` puts the same value into the manifest so
// the two match.
const std::string kNonce = "0123456789abcdef0123456789abcdef";

// Expectations that accept an unedited `manifest()`: the endpoint, the nonce, the test download
// host, the test issuer, the key id and the signing public key all match what the test server
// signs.
UpdateManifestExpectations expectations() {
  UpdateManifestExpectations e;
  e.endpoint = "/v1/update/check";
  e.client_nonce = kNonce;
  e.allowed_download_hosts = {test::kTestDownloadHost};
  e.trust = {test::kTestIssuer, test::kTestKeyId, test::TestPki::instance().signing_public_key()};
  e.now_seconds = kNow;
  return e;
}

// A valid payload carrying `kNonce`, with `issued_at` set to exactly `kNow`, so its age starts at
// zero seconds.
json payload() {
  json p = test::valid_payload(kNonce);
  p["issued_at"] = test::utc_text(kNow);
  return p;
}

// Signs the payload after `edit`, then applies `tamper` to the whole document.
std::string manifest(const std::function<void(json &)> &edit = {},
                     const std::function<void(json &)> &tamper = {}) {
  json p = payload();
  if (edit) {
    edit(p);
  }
  // Signs before `tamper` runs, so tamper edits land after the signature and the verifier should
  // detect them.
  json document = json::parse(test::signed_manifest(p));
  if (tamper) {
    tamper(document);
  }
  return document.dump();
}

// Verifier outcome: whether it returned true, its error text, and the result it filled in.
struct Verdict {
  bool ok;
  std::string error;
  UpdateCheckResult result;
};

// `latest_version` is preset to "untouched" so a test can see whether a refused manifest still
// wrote into the result.
Verdict verify(const std::string &text, const UpdateManifestExpectations &e = expectations()) {
  Verdict v{false, {}, {}};
  v.result.latest_version = "untouched";
  v.ok = verify_signed_update_manifest(text, e, v.result, &v.error);
  return v;
}

// Each row is one fault and the exact error text it must give; `edit` changes the payload before
// signing and `tamper` changes the signed document.
TEST(SignedUpdateManifest, RefusalsCarryTheirOwnText) {
  struct Case {
    const char *name;
    std::function<void(json &)> edit;
    std::function<void(json &)> tamper;
    std::string error;
  };
  // Rows with only an `edit` keep a valid signature, so their errors come from field checks, not
  // from signature checks.
  const Case cases[] = {
      {"no payload",
       {},
       [](json &d) { d.erase("payload"); },
       "Missing payload in signed update manifest"},
      {"payload not object",
       {},
       [](json &d) { d["payload"] = json::array(); },
       "Missing payload object"},
      {"no signature", {}, [](json &d) { d.erase("signature"); }, "Missing signature object"},
      {"float version",
       [](json &p) { p["version"] = 1.0; },
       {},
       "Missing/invalid integer field: version"},
      {"missing endpoint",
       {},
       [](json &d) { d["payload"].erase("endpoint"); },
       "Missing/invalid string field: endpoint"},
      {"build id missing",
       {},
       [](json &d) { d["payload"].erase("latest_build_id"); },
       "Missing nullable string field: latest_build_id"},
      {"build id number",
       {},
       [](json &d) { d["payload"]["latest_build_id"] = 7; },
       "Invalid nullable string field: latest_build_id"},
      {"negative size",
       [](json &p) { p["size_bytes"] = -1; },
       {},
       "Negative value in field: size_bytes"},
      {"huge size",
       [](json &p) { p["size_bytes"] = 18446744073709551615ull; },
       {},
       "Negative value in field: size_bytes"},
      {"long url before signature",
       [](json &p) {
         // The prefix is 31 characters, so the URL is 2049 characters long. The row also corrupts
         // the signature, yet the length error is expected, so field lengths are checked before
         // the signature.
         p["download_url"] = "https://downloads.test.example/" + std::string(2049 - 31, 'a');
       },
       [](json &d) { d["signature"]["value"] = "AAAA"; }, "Field too long: payload.download_url"},
      {"algorithm",
       {},
       [](json &d) { d["signature"]["algorithm"] = "RS512"; },
       "Unexpected signature algorithm"},
      {"canonicalization",
       {},
       [](json &d) { d["signature"]["canonicalization"] = "v2"; },
       "Unexpected signature canonicalization"},
      {"key id",
       {},
       [](json &d) { d["signature"]["key_id"] = "other-key-v1"; },
       "Unexpected signing key id"},
      {"manifest version",
       [](json &p) { p["version"] = 2; },
       {},
       "Unsupported signed update manifest version"},
      {"endpoint",
       [](json &p) { p["endpoint"] = "/v2/update/check"; },
       {},
       "Signed update manifest endpoint mismatch"},
      {"offset instead of Z",
       [](json &p) { p["issued_at"] = "2026-01-02T03:00:00+00:00"; },
       {},
       "Invalid issued_at format"},
      {"601 s old",
       [](json &p) { p["issued_at"] = test::utc_text(kNow - 601); },
       {},
       "Signed update manifest is stale"},
      {"301 s ahead",
       [](json &p) { p["issued_at"] = test::utc_text(kNow + 301); },
       {},
       "Signed update manifest is outside future clock-skew window"},
      {"tampered payload",
       {},
       [](json &d) { d["payload"]["mandatory"] = true; },
       "Signature verification failed"},
      {"empty signature", {}, [](json &d) { d["signature"]["value"] = ""; }, "Signature is empty"},
      {"signature not base64",
       {},
       [](json &d) { d["signature"]["value"] = "@@@@"; },
       "Base64 decode failed"},
      {"fallback host",
       [](json &p) { p["fallback_download_url"] = "https://mirror.other.example/p.zip"; },
       {},
       "Update download host is not allowed: mirror.other.example"},
      {"fallback plain http",
       [](json &p) { p["fallback_download_url"] = "http://downloads.test.example/p.zip"; },
       {},
       "URL must use HTTPS: payload.fallback_download_url"},
      {"short sha", [](json &p) { p["sha256"] = std::string(63, 'a'); }, {}, "Invalid sha256"},
      {"zero size offered", [](json &p) { p["size_bytes"] = 0; }, {}, "Invalid size_bytes"},
      {"over 1 GiB", [](json &p) { p["size_bytes"] = 1073741825; }, {}, "Invalid size_bytes"},
      {"published_at",
       [](json &p) { p["published_at"] = "yesterday"; },
       {},
       "Invalid published_at"},
  };
  // A refusal must leave `manifest_verified` false and must not copy any payload field into the
  // result.
  for (const Case &c : cases) {
    const Verdict v = verify(manifest(c.edit, c.tamper));
    EXPECT_FALSE(v.ok) << c.name;
    EXPECT_EQ(v.error, c.error) << c.name;
    EXPECT_FALSE(v.result.manifest_verified) << c.name;
    EXPECT_EQ(v.result.latest_version, "untouched") << c.name;
  }
}

TEST(SignedUpdateManifest, AcceptedVariants) {
  struct Case {
    const char *name;
    std::function<void(json &)> edit;
  };
  // Together with the refusals above, these rows fix the inclusive bounds: exactly 600 s old and
  // exactly 300 s ahead pass, while 601 s old and 301 s ahead fail.
  const Case cases[] = {
      {"600 s old", [](json &p) { p["issued_at"] = test::utc_text(kNow - 600); }},
      {"300 s ahead", [](json &p) { p["issued_at"] = test::utc_text(kNow + 300); }},
      {"fractional seconds", [](json &p) { p["issued_at"] = "2026-01-02T03:00:00.250Z"; }},
      {"upper-case sha", [](json &p) { p["sha256"] = std::string(64, 'F'); }},
      {"null build id", [](json &p) { p["latest_build_id"] = nullptr; }},
      {"nothing offered",
       [](json &p) {
         // With no update offered, an empty URL, an empty sha256 and a size of 0 are accepted,
         // although the refusal cases reject size 0 and a short sha256 when an update is offered.
         p["update_available"] = false;
         p["download_url"] = "";
         p["fallback_download_url"] = nullptr;
         p["sha256"] = "";
         p["size_bytes"] = 0;
       }},
      {"non-ASCII notes", [](json &p) { p["release_notes"] = "Schneller \u00fcber \"alles\"\n"; }},
  };
  for (const Case &c : cases) {
    const Verdict v = verify(manifest(c.edit));
    EXPECT_TRUE(v.ok) << c.name << ": " << v.error;
    EXPECT_TRUE(v.result.manifest_verified) << c.name;
  }
}

// Converts the signature to the URL-safe base64 alphabet with no padding; the verifier must accept
// that form as well.
TEST(SignedUpdateManifest, Base64UrlSignatureWithoutPaddingVerifies) {
  const std::string text = manifest({}, [](json &d) {
    std::string value = d["signature"]["value"].get<std::string>();
    for (char &ch : value) {
      // Maps '+' to '-' and '/' to '_', the URL-safe characters.
      ch = ch == '+' ? '-' : (ch == '/' ? '_' : ch);
    }
    // Trims trailing '=' padding; with no padding, find_last_not_of gives the last index and
    // nothing is erased.
    value.erase(value.find_last_not_of('=') + 1);
    d["signature"]["value"] = value;
  });
  EXPECT_TRUE(verify(text).ok);
}

// Checks that a successful verification copies payload values into the result; the expected values
// come from `test::valid_payload` plus the edits here.
TEST(SignedUpdateManifest, CopiesThePayloadOnlyWhenEverythingChecksOut) {
  const Verdict v = verify(manifest([](json &p) {
    p["mandatory"] = true;
    p["fallback_download_url"] = "https://downloads.test.example/mirror.zip";
    p["release_notes"] = nullptr;
  }));
  ASSERT_TRUE(v.ok) << v.error;
  EXPECT_TRUE(v.result.mandatory);
  EXPECT_EQ(v.result.latest_version, "99.0.0");
  EXPECT_EQ(v.result.fallback_download_url, "https://downloads.test.example/mirror.zip");
  EXPECT_EQ(v.result.sha256, std::string(64, 'a'));
  // A null `release_notes` shows up in the result as an empty string.
  EXPECT_EQ(v.result.release_notes, "");
  EXPECT_EQ(v.result.minimum_supported_version, "1.0.0");
  EXPECT_EQ(v.result.published_at, "2026-01-02T03:04:05Z");
  EXPECT_EQ(v.result.arch, "x64");
}

// Trust comes only from the expectations. A wrong key, a key that cannot be decoded, or a missing
// nonce each fail with their own text.
TEST(SignedUpdateManifest, TrustComesOnlyFromTheExpectations) {
  const std::string text = manifest();
  UpdateManifestExpectations foreign = expectations();
  foreign.trust.public_key = test::TestPki::instance().foreign_public_key();
  EXPECT_EQ(verify(text, foreign).error, "Signature verification failed");

  UpdateManifestExpectations garbage_key = expectations();
  garbage_key.trust.public_key = "AAAA";
  EXPECT_EQ(verify(text, garbage_key).error, "Failed to decode SPKI public key");

  UpdateManifestExpectations incomplete = expectations();
  // An empty nonce counts as incomplete expectations, and the verifier refuses before it checks
  // the signature.
  incomplete.client_nonce.clear();
  EXPECT_EQ(verify(text, incomplete).error, "Signed update manifest expectations are incomplete");

  // The built-in trust is the development key under another issuer: a test manifest fails it.
  UpdateManifestExpectations builtin = expectations();
  builtin.trust = builtin_manifest_trust();
  EXPECT_FALSE(verify(text, builtin).ok);
  // Only the lengths of the built-in trust fields are pinned here, not their contents.
  EXPECT_EQ(builtin.trust.issuer.size(), 20u);
  EXPECT_EQ(builtin.trust.key_id.size(), 22u);
  EXPECT_EQ(builtin.trust.public_key.size(), 392u);
}

// Builds a canonical payload from mostly default fields to check the line format directly, without
// signing.
TEST(CanonicalManifestText, NullAndDashGiveTheSameLine) {
  UpdateManifestPayload p;
  p.version = 1;
  p.latest_build_id_null = true;
  // The largest 64-bit unsigned value must be printed in full, with no sign or wraparound.
  p.size_bytes = 18446744073709551615ull;
  UpdateManifestPayload dash = p;
  dash.latest_build_id_null = false;
  dash.latest_build_id = "-";
  // A null build id and the literal text "-" produce the same canonical line, so the signature
  // cannot tell the two apart.
  EXPECT_EQ(canonical_manifest_text(p), canonical_manifest_text(dash));
  const std::string text = canonical_manifest_text(p);
  EXPECT_NE(text.find("\nlatest_build_id=-\n"), std::string::npos);
  EXPECT_NE(text.find("\nfallback_download_url=\n"), std::string::npos);
  EXPECT_NE(text.find("\nsize_bytes=18446744073709551615\n"), std::string::npos);
  // The text starts with the version line followed by the endpoint line. It ends with the `arch`
  // line and no final line feed, as the suffix check below shows.
  EXPECT_EQ(text.rfind("version=1\nendpoint=\n", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 6), "\narch=");
}

// Only the shape of the text is checked here: two-digit fields, the 'T' separator, an optional
// fraction, and a literal 'Z' as the only zone accepted.
TEST(UtcTimestampText, ShapeOnly) {
  EXPECT_TRUE(is_utc_timestamp_text("2026-01-02T03:04:05Z"));
  EXPECT_TRUE(is_utc_timestamp_text("2026-01-02T03:04:05.123Z"));
  EXPECT_FALSE(is_utc_timestamp_text("2026-01-02T03:04:5Z"));
  EXPECT_FALSE(is_utc_timestamp_text("2026-01-02 03:04:05Z"));
  EXPECT_FALSE(is_utc_timestamp_text("2026-01-02T03:04:05+00"));
}

} // namespace
} // namespace pelmo
