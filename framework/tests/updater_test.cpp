// The update checks that need no server: minisign signatures made by the
// minisign program itself, version precedence, and reading the manifest.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "common/minisign.h"
#include "common/semver.h"
#include "framework/files.h"
#include "framework/updater.h"

namespace {
namespace fs = std::filesystem;
namespace ms = fw::minisign;

// A file that cannot be opened reads as an empty string, because the iterator is at its end from
// the start.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream is closed at the end of the statement, so the bytes are in the file before
// minisign is started on it.
void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }

// Runs a command line through the shell (test fixtures only), quietly.
int sh(const std::string& cmd) {
  int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
  // system returns a wait status, not an exit code. A command killed by a signal gives -1, so it
  // cannot be mistaken for success.
  return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// Two key pairs, a package and its signatures, made by minisign in a fresh folder.
class Signed : public ::testing::Test {
 protected:
  // Runs once for the whole suite, as the keys and the package are only read afterwards. The fixed
  // seed makes the package the same in each run, while the keys and the folder name differ.
  static void SetUpTestSuite() {
    std::random_device rd;
    dir_ = fs::temp_directory_path() / ("tovik-minisign-" + std::to_string(rd()));
    fs::create_directories(dir_);
    std::string package(200000, '\0');
    std::mt19937 gen(7);
    for (auto& c : package) c = static_cast<char>(gen());
    write(dir_ / "package", package);
    for (const char* k : {"a", "b"}) {
      // The -W option creates the keys without a password; otherwise minisign would stop to ask
      // for one here and at each signing.
      ASSERT_EQ(sh("cd " + dir_.string() + " && minisign -G -W -p " + k + ".pub -s " + k + ".key"), 0)
          << "minisign is needed for these tests";
    }
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Signs the package with key `k`; `legacy` signs the file itself, not its hash.
  static std::string sign(const char* k, const std::string& comment, bool legacy = false) {
    const std::string out = (dir_ / "package.minisig").string();
    // The old signature goes first, so a failed signing yields empty text and not the result of an
    // earlier call.
    fs::remove(out);
    // The trusted comment is passed in single quotes, so it must not contain one itself; tabs and
    // spaces pass through unchanged.
    EXPECT_EQ(sh("minisign -S " + std::string(legacy ? "-l " : "") + "-s " + (dir_ / (std::string(k) + ".key")).string() +
                 " -m " + (dir_ / "package").string() + " -x " + out + " -t '" + comment + "'"),
              0);
    return read(out);
  }
  static ms::PublicKey key(const char* k) {
    // The parser takes the whole .pub file, comment line included, wrapped in another layer of
    // Base64.
    auto parsed = ms::parse_public_key_base64(fw::base64_encode(read(dir_ / (std::string(k) + ".pub"))));
    EXPECT_TRUE(parsed) << parsed.error();
    // EXPECT_TRUE does not stop the function, so a failed parse must return an empty key here
    // instead of being dereferenced.
    return parsed ? *parsed : ms::PublicKey{};
  }
  static std::string package() { return read(dir_ / "package"); }

  // The whole check an update goes through, as a result.
  static fw::Result<void> check(const std::string& sig_text, const std::string& message, const char* k = "a",
                                const std::string& version = "1.2.0") {
    auto sig = ms::parse_signature(sig_text);
    if (!sig) return fw::fail(sig.error());
    if (auto r = ms::verify(key(k), *sig, message); !r) return r;
    // The version is looked at only once the signature has been verified, because the trusted
    // comment means nothing before that. A missing version and a different one fail alike.
    auto v = ms::trusted_comment_version(sig->trusted_comment);
    if (!v || *v != version) return fw::fail("version");
    return {};
  }

  static fs::path dir_;
};
fs::path Signed::dir_;

// Flips one bit of the Base64 line `line` (0-based) of a signature file.
std::string flip_in_line(std::string text, int line) {
  size_t at = 0;
  for (int i = 0; i < line; ++i) at = text.find('\n', at) + 1;
  // The prefix is 17 characters long, so the flip hits the first character of the comment itself:
  // "timestamp:1" becomes "uimestamp:1". The version after it stays intact, which leaves the
  // signature as the only reason to refuse.
  if (text.compare(at, 17, "trusted comment: ") == 0) {
    text[at + 17] ^= 1;
    return text;
  }
  // A character in the middle of the line, changed to another Base64 character.
  size_t mid = at + 20;
  // Base64 character 20 falls in decoded byte 15. On the signature line that is past the 2-byte
  // algorithm and the 8-byte key id, so the damage is in the signature proper. Swapping to A, or
  // to B when it is already A, always makes a real change.
  text[mid] = text[mid] == 'A' ? 'B' : 'A';
  return text;
}

TEST_F(Signed, PrehashedAndLegacySignaturesVerify) {
  EXPECT_TRUE(check(sign("a", "timestamp:1\tversion:1.2.0"), package()));
  EXPECT_TRUE(check(sign("a", "version:1.2.0", /*legacy=*/true), package()));
  auto prehashed = ms::parse_signature(sign("a", "version:1.2.0"));
  ASSERT_TRUE(prehashed);
  // The parsed signature itself records which form it is, so verification knows whether to hash
  // the file first.
  EXPECT_TRUE(prehashed->prehashed);
  auto legacy = ms::parse_signature(sign("a", "version:1.2.0", true));
  ASSERT_TRUE(legacy);
  EXPECT_FALSE(legacy->prehashed);
}

TEST_F(Signed, AnythingChangedFails) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    // The comment carries the version that check expects by default, so no refusal below can come
    // from the version step.
    const std::string sig = sign("a", "timestamp:1\tversion:1.2.0", legacy);
    std::string file = package();
    std::string flipped = file;
    flipped[flipped.size() / 2] ^= 0x40;
    EXPECT_FALSE(check(sig, flipped)) << "a flipped byte in the file";
    EXPECT_FALSE(check(sig, file.substr(0, file.size() - 1))) << "the file cut short";
    EXPECT_FALSE(check(sig, file + "x")) << "a byte added";
    EXPECT_FALSE(check(flip_in_line(sig, 1), file)) << "a flipped byte in the signature";
    EXPECT_FALSE(check(flip_in_line(sig, 2), file)) << "a flipped byte in the trusted comment";
    EXPECT_FALSE(check(flip_in_line(sig, 3), file)) << "a flipped byte in the global signature";
    EXPECT_FALSE(check(sig.substr(0, sig.size() / 2), file)) << "the signature cut short";
    EXPECT_FALSE(check(sig, file, "b")) << "another key";
  }
  // Signed with the other key: refused by its key id before anything else.
  auto other = ms::parse_signature(sign("b", "version:1.2.0"));
  ASSERT_TRUE(other);
  // The header check takes no message, so a signature from the wrong key can be refused without
  // the package at hand.
  auto r = ms::check_header(key("a"), *other);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("not with the trusted key"), std::string::npos) << r.error();
}

TEST_F(Signed, TheTrustedCommentMustNameTheManifestVersion) {
  EXPECT_FALSE(check(sign("a", "timestamp:1"), package())) << "no version";
  EXPECT_FALSE(check(sign("a", "version:1.1.9"), package())) << "another version";
  // Two version entries are refused even though the first one matches, so an ambiguous comment
  // never passes.
  EXPECT_FALSE(check(sign("a", "version:1.2.0 version:1.3.0"), package())) << "two versions";
  EXPECT_TRUE(check(sign("a", "file:x version:1.2.0"), package()));
}

TEST(UpdateVersions, PrecedenceOverTheRunningVersion) {
  // Against 1.1.1, the release candidate 1.1.1-rc.1 is older and 1.10.0 is newer, since the parts
  // compare as numbers. Build metadata such as +build.7 does not count. Leading zeros, a missing
  // part and an empty pre-release are not versions at all.
  struct Case {
    const char* offered;
    int vs_running;  // -1 older or equal, 1 newer, 0 not a version
  } cases[] = {{"1.1.1", -1},         {"1.1.0", -1},          {"1.1.1-rc.1", -1}, {"1.1.2", 1},
               {"1.2.0-beta.1", 1},   {"1.10.0", 1},          {"2.0.0", 1},       {"1.1.1+build.7", -1},
               {"v1.2", 0},           {"1.2", 0},             {"01.2.0", 0},      {"1.2.0-", 0},
               {"1.2.0-01", 0},       {"", 0}};
  auto running = fw::semver::parse("1.1.1");
  ASSERT_TRUE(running);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    auto v = fw::semver::parse(c.offered);
    if (c.vs_running == 0) {
      EXPECT_FALSE(v);
      continue;
    }
    ASSERT_TRUE(v) << v.error();
    // Only the sign matters, and equal counts with older: an offer of the running version is no
    // update.
    EXPECT_EQ(fw::semver::compare(*v, *running) > 0, c.vs_running > 0);
  }
  // Pre-release order of the versioning rules.
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",
                           "1.0.0-beta.2", "1.0.0-beta.11", "1.0.0-rc.1",      "1.0.0"};
  // Comparing neighbours covers the whole list, with seven comparisons for eight versions. The
  // pair beta.2 and beta.11 would come out reversed if numeric parts were compared as text.
  for (size_t i = 0; i + 1 < std::size(ordered); ++i)
    EXPECT_LT(fw::semver::compare(*fw::semver::parse(ordered[i]), *fw::semver::parse(ordered[i + 1])), 0)
        << ordered[i];
}

TEST(UpdateManifest, AnswersAndFaults) {
  const std::string entry = R"({"linux-x86_64": {"url": "https://h/p", "signature": "c2ln"}})";
  auto manifest = [&](const std::string& version) {
    return R"({"version": ")" + version + R"(", "notes": "n", "pub_date": "d", "platforms": )" + entry + "}";
  };
  // The 500 case has a body that is not JSON, yet the expected error names the status, so the
  // status must be judged before the body. In the same way, 204 counts as no update although its
  // body is empty.
  struct Case {
    long status;
    std::string body;
    const char* outcome;  // "none", "update", or a piece of the error
  } cases[] = {
      {204, "", "none"},
      {200, manifest("1.1.1"), "none"},
      {200, manifest("1.1.1-rc.1"), "none"},
      {200, manifest("1.2.0"), "update"},
      {200, manifest("v1.2"), "not a semantic version"},
      {500, "oops", "HTTP 500"},
      {200, "{", "not a JSON object"},
      {200, R"({"version": "1.2.0"})", "no platforms"},
      {200, R"({"version": "1.2.0", "platforms": {"darwin-x86_64": {}}})", "no package for linux-x86_64"},
      {200, R"({"version": "1.2.0", "platforms": {"linux-x86_64": {"url": 5}}})", "lacks its url"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // The last two arguments are the platform to look up and the running version, which is why
    // 1.1.1 and its release candidate give "none".
    auto r = fw::read_manifest(c.status, c.body, "linux-x86_64", "1.1.1");
    const std::string outcome = c.outcome;
    if (outcome == "none" || outcome == "update") {
      ASSERT_TRUE(r) << r.error();
      // There are two layers: the outer result tells whether the answer could be read, and the
      // optional inside it is empty when there is nothing newer.
      EXPECT_EQ(r->has_value(), outcome == "update");
      if (r->has_value()) {
        EXPECT_EQ((*r)->version, "1.2.0");
        EXPECT_EQ((*r)->url, "https://h/p");
        EXPECT_EQ((*r)->signature, "c2ln");
        EXPECT_EQ((*r)->notes, "n");
      }
    } else {
      ASSERT_FALSE(r);
      // Only a piece of the message is matched, so the wording around it may change freely.
      EXPECT_NE(r.error().find(c.outcome), std::string::npos) << r.error();
    }
  }
}

TEST(UpdateSettings, RefusedBeforeAnythingIsFetched) {
  fw::UpdaterSettings s;
  s.endpoint = "http://h/latest.json";
  s.pubkey = "x";
  EXPECT_FALSE(fw::Updater::make(s)) << "plain http";
  // From here the endpoint is acceptable, so the key alone decides the next two results. The
  // refusal comes from make itself, so the host never has to exist.
  s.endpoint = "https://h/latest.json";
  s.pubkey = "";
  EXPECT_FALSE(fw::Updater::make(s)) << "no key";
  s.pubkey = "bm90IGEga2V5";
  EXPECT_FALSE(fw::Updater::make(s)) << "not a key";
}

}  // namespace
