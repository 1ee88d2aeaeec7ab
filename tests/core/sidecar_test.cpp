// Fetching ffmpeg when the machine has none that works: a loopback HTTPS
// server, trusted through a certificate authority made here, hands out
// archives made here, good and bad.
#include <gtest/gtest.h>

#include <bzlib.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>
#include <zstd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "lib/state.h"
#include "framework/log.h"
#include "framework/store.h"
#include "https_loopback.h"
#include "recording_fixture.h"
#include "setup/sidecar.h"
#include "utils/recording/ffmpeg.h"
#include "utils/store.h"

namespace {
namespace fixture = tovik_test::recording;
namespace ffmpeg = vr_screenshot_lib::utils::recording::ffmpeg;
namespace fs = std::filesystem;

// ---- a ZIP archive, entry by entry ---------------------------------------------

enum class Method : std::uint16_t { Store = 0, Bzip2 = 12, Zstd = 93 };

// One file to put in the archive. The later members have defaults, so {"ffmpeg", kScript}
// describes a stored, executable regular file.
struct Entry {
  std::string name;
  std::string data;
  Method method = Method::Store;
  // In octal, the leading 0100000 marks a regular file and 0755 is the permissions. The tests also
  // use 0120777 for a symbolic link and 0106777 for a file with the setuid and setgid bits.
  std::uint32_t mode = 0100755;  // file type and permission bits, as Unix records them
};

// Writes the low byte first, as ZIP requires, and drops bits above the sixteenth. Through put32,
// 0x04034b50 becomes the bytes 50 4b 03 04, which begin with "PK".
void put16(std::string& s, std::uint32_t v) {
  s.push_back(static_cast<char>(v & 0xff));
  s.push_back(static_cast<char>((v >> 8) & 0xff));
}
void put32(std::string& s, std::uint32_t v) {
  put16(s, v & 0xffff);
  put16(s, v >> 16);
}

std::string compress(const std::string& data, Method m) {
  if (m == Method::Zstd) {
    // The buffer starts at the worst-case size and is then cut to the length that ZSTD_compress
    // returns.
    std::string out(ZSTD_compressBound(data.size()), '\0');
    out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
    return out;
  }
  if (m == Method::Bzip2) {
    // bzip2 asks for room of one percent plus 600 bytes over the input, because data that does not
    // compress grows a little.
    std::string out(data.size() + data.size() / 100 + 600, '\0');
    // Goes in as the capacity of the buffer and comes back as the compressed length.
    unsigned len = static_cast<unsigned>(out.size());
    BZ2_bzBuffToBuffCompress(out.data(), &len, const_cast<char*>(data.data()), static_cast<unsigned>(data.size()), 9,
                             0, 0);
    out.resize(len);
    return out;
  }
  return data;
}

// Builds two strings side by side: body takes a local header, name and data for each entry, and
// central takes the directory record that points back to it. The directory goes after the body,
// and the end record tells a reader where to find it.
std::string zip(const std::vector<Entry>& entries) {
  std::string body, central;
  for (const auto& e : entries) {
    const std::string packed = compress(e.data, e.method);
    // ZIP defines the checksum over the unpacked data, so it is taken from e.data and not from
    // packed.
    const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(e.data.data()),
                                                      static_cast<uInt>(e.data.size())));
    // The format version a reader needs, times ten: 10 is 1.0 for stored entries and 63 is 6.3,
    // which covers Zstandard and bzip2.
    const auto version = e.method == Method::Store ? 10u : 63u;
    // Taken before this entry is appended, so it is the position of its local header: 0 for the
    // first entry.
    const std::uint32_t offset = static_cast<std::uint32_t>(body.size());
    // The run of fields from version to extra length is the same in both kinds of header, so one
    // lambda writes it to either string.
    auto header = [&](std::string& s) {
      put16(s, version);
      put16(s, 0);  // flags
      put16(s, static_cast<std::uint16_t>(e.method));
      // The date packs day, month and years since 1980: 0x21 is day 1, month 1, year 0. A plain
      // zero would mean month 0 and day 0, which is no date.
      put16(s, 0), put16(s, 0x21);  // time, date
      put32(s, crc);
      put32(s, static_cast<std::uint32_t>(packed.size()));
      put32(s, static_cast<std::uint32_t>(e.data.size()));
      put16(s, static_cast<std::uint32_t>(e.name.size()));
      put16(s, 0);  // extra
    };
    put32(body, 0x04034b50);
    header(body);
    body += e.name + packed;
    put32(central, 0x02014b50);
    // The high byte 3 names Unix as the maker, which tells a reader to look for a file mode in the
    // upper half of the external attributes.
    put16(central, (3u << 8) | 63u);  // made on Unix
    header(central);
    put16(central, 0), put16(central, 0), put16(central, 0);  // comment, disk, internal attributes
    // Mode 0100755 is 0x81ed, so the field becomes 0x81ed0000.
    put32(central, e.mode << 16);
    put32(central, offset);
    central += e.name;
  }
  std::string out = body + central;
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  // The count appears twice because the format keeps the entries on this disk apart from the
  // total. With a single disk the two are equal.
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(central.size()));
  // The directory starts where the body ends, so the size of the body is its offset.
  put32(out, static_cast<std::uint32_t>(body.size()));
  put16(out, 0);
  return out;
}

std::string sha256_hex(const std::string& data) {
  unsigned char d[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), d);
  std::string out;
  // Two digits and the terminating zero. The "%02x" format keeps leading zeros, so a byte of 10
  // gives "0a" and the digest has 64 characters.
  char buf[3];
  for (unsigned char c : d) {
    std::snprintf(buf, sizeof buf, "%02x", c);
    out += buf;
  }
  return out;
}

// A working ffmpeg as far as "-version" goes.
const std::string kScript = "#!/bin/sh\nexit 0\n";

// ---- a loopback server -----------------------------------------------------------

enum class Serve { Body, BodyWithoutLength, NotFound, Stall };

constexpr const char* kArchivePath = "/va-dorozirodi-sidecar/ffmpeg-mac_x64.zip";

// The archive's address answers with the body (with or without its length),
// with 404, or with its first bytes and then nothing.
struct Server {
  // Declared before https, which is constructed from it. Members are built in order of
  // declaration.
  tovik_test::KeyCert ca = tovik_test::make_cert("sidecar test CA", nullptr);
  tovik_test::HttpsLoopback https{ca};

  Server(Serve mode, std::string body) {
    if (mode == Serve::NotFound) return;  // no route: 404
    tovik_test::Route r;
    if (mode == Serve::Stall) {
      // Two bytes out of a declared million, then silence: the client has to give up through its
      // stall timeout, as the connection itself stays open.
      r.body = "PK";
      r.declared_length = 1000000;
      r.stall = true;
    } else {
      r.body = std::move(body);
      // Without a length the client cannot refuse a large archive up front and has to count while
      // it reads.
      r.no_length = mode == Serve::BodyWithoutLength;
    }
    https.route(kArchivePath, std::move(r));
  }
  std::string url() const { return https.origin() + kArchivePath; }
  int requests() const { return static_cast<int>(https.requests().size()); }
};

// ---- runs --------------------------------------------------------------------------

// A machine without ffmpeg: PATH leads nowhere while the test runs.
struct NoFfmpegOnPath {
  // Copied into a string before the constructor body runs, because setenv may invalidate the
  // pointer that getenv returned. The destructor puts the value back even when an ASSERT leaves
  // the test early.
  std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
  NoFfmpegOnPath() { setenv("PATH", "/nonexistent", 1); }
  ~NoFfmpegOnPath() { setenv("PATH", saved.c_str(), 1); }
};

struct Provision {
  fs::path root = tovik_test::make_temp_dir("sidecar");
  std::string log;
  bool installed = false;
  std::vector<std::string> shown;

  // Runs the whole provisioning against the given server and keeps the outcome in log, installed
  // and shown. The order matters: start-up's own attempt has to fail before the source is set,
  // otherwise it could use the test server and upset the count of requests.
  void operator()(const Server& server, ffmpeg::ArchiveSource source, bool tried_to_record = false) {
    const fs::path ca_file = root / "ca.pem";
    std::ofstream(ca_file) << server.ca.pem();
    fw::log::reset_for_tests();
    {
      // The certificate authority exists just for this run, so the program must be given its file
      // to accept the server.
      tovik_test::HeadlessRun run(root, [&](fw::Context& c) { c.https_ca_file = ca_file.string(); });
      ASSERT_TRUE(run.app);
      run.backend->set_monitors({tovik_test::monitor(1, 0, 0, 800, 600, true)});
      run.run([&](fw::App& app, fw::HeadlessBackend& b) {
        // Start-up's own provisioning (source not set yet, PATH empty) fails first.
        ASSERT_TRUE(fixture::pump_until(b, [&] {
          return tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log").find("FFmpeg 安装失败") !=
                 std::string::npos;
        }));
        ffmpeg::set_archive_source(app, source);
        if (tried_to_record) {
          auto shared = app.state<vr_screenshot_lib::SharedAppState>();
          // The shared state is changed under its mutex and the guard ends with this block, so the
          // lock is free again before provisioning starts.
          std::lock_guard<std::mutex> g(shared->mutex);
          // Stands for a user who tried to record before ffmpeg was there. A successful install
          // then shows one toast.
          shared->state.ffmpeg_ready_toast_pending = true;
        }
        // Forgets what start-up showed, so shown holds the toasts of the two calls below.
        b.clear_records();
        // Called twice on purpose. After a success the second call finds ffmpeg in place and
        // downloads nothing. After a failure it tries again.
        vr_screenshot_lib::setup::sidecar::provision_ffmpeg(app);
        vr_screenshot_lib::setup::sidecar::provision_ffmpeg(app);
        b.run_until_idle();
        auto v = vr_screenshot_lib::utils::store::get_store_value(app, "ffmpeg_installed", false);
        installed = v && *v == true;
        shown = tovik_test::toasts(b);
      });
    }
    fw::Store::close_all_for_tests();
    log = tovik_test::read_file(root / "data" / "logs" / "TovikAI截图.log");
  }
  fs::path sidecars() const { return fixture::sidecars(root); }
  bool logged(const std::string& text) const { return log.find(text) != std::string::npos; }
  // permissions() leaves out the file type but includes the setuid, setgid and sticky bits, so
  // comparing with 0755 also proves that those are gone.
  fs::perms mode_of(const char* name) const { return fs::status(sidecars() / name).permissions(); }
};

// The digest comes from the archive passed in, so a test of a failed download can pass other text:
// the check is not reached. The short timeouts keep the stall test to a few seconds.
ffmpeg::ArchiveSource source_for(const Server& s, const std::string& archive) {
  ffmpeg::ArchiveSource src;
  src.url = s.url();
  src.sha256 = sha256_hex(archive);
  src.connect_timeout_s = 2;
  src.stall_timeout_s = 1;
  return src;
}

// Covers both compression methods and the choice of files: README.txt and the nested docs/ffplay
// are in the archive but must not be installed.
TEST(Sidecar, InstallsTheExecutablesOfAZipWithZstdAndBzip2Entries) {
  const std::string archive = zip({{"ffmpeg", kScript, Method::Zstd},
                                   {"ffprobe", kScript, Method::Bzip2, 0100700},
                                   {"README.txt", "docs", Method::Store, 0100644},
                                   {"docs/ffplay", kScript}});
  Server server(Serve::Body, archive);
  NoFfmpegOnPath no_path;
  Provision p;
  p(server, source_for(server, archive), true);
  EXPECT_TRUE(p.installed) << p.log;
  EXPECT_EQ(fixture::names_in(p.sidecars()), (std::vector<std::string>{"ffmpeg", "ffprobe"}));
  EXPECT_EQ(p.mode_of("ffmpeg"), static_cast<fs::perms>(0755));
  // ffprobe keeps the 0700 of its own entry and is not given the mode of ffmpeg.
  EXPECT_EQ(p.mode_of("ffprobe"), static_cast<fs::perms>(0700));
  EXPECT_EQ(tovik_test::read_file(p.sidecars() / "ffmpeg"), kScript);
  EXPECT_TRUE(p.logged("[录屏] 开始下载FFmpeg，下载地址: \"" + server.url() + "\""));
  EXPECT_TRUE(p.logged("[录屏] FFmpeg安装验证成功"));
  EXPECT_TRUE(p.logged("[录屏] FFmpeg 安装成功"));
  EXPECT_TRUE(p.logged("[录屏] FFmpeg 已存在，无需重新下载"));  // the second run
  EXPECT_EQ(server.requests(), 1);
  EXPECT_EQ(p.shown, std::vector<std::string>{"success:录屏功能初始化完成"});  // once
}

TEST(Sidecar, ASetuidExecutableLandsWithoutItsSpecialBits) {
  // 0106777 is a regular file with setuid, setgid and full permissions. The expected 0755 also
  // lacks write access for group and others.
  const std::string archive = zip({{"ffmpeg", kScript, Method::Store, 0106777}});
  Server server(Serve::Body, archive);
  NoFfmpegOnPath no_path;
  Provision p;
  p(server, source_for(server, archive));
  EXPECT_TRUE(p.installed) << p.log;
  EXPECT_EQ(p.mode_of("ffmpeg"), static_cast<fs::perms>(0755));
  EXPECT_TRUE(p.shown.empty());  // nobody asked to record
}

TEST(Sidecar, RefusedArchivesInstallNothingAndLeaveNothing) {
  const std::string good = zip({{"ffmpeg", kScript}});
  struct Case {
    const char* what;
    std::string archive;
    // "-" clears the digest, to act as a source configured without one. Other text replaces the
    // real digest.
    std::string sha256;  // empty: the archive's own
    const char* failure;
  } cases[] = {
      {"a wrong digest", good, std::string(64, '0'), "Failed to download ffmpeg: the archive does not match its checksum"},
      {"no checksum configured", good, "-", "Failed to download ffmpeg: no archive checksum configured"},
      {"an entry outside the folder", zip({{"ffmpeg", kScript}, {"../x", kScript}}), "",
       "Failed to unpack ffmpeg: unsafe entry \"../x\""},
      {"ffmpeg as a symbolic link", zip({{"ffmpeg", "/bin/sh", Method::Store, 0120777}}), "",
       "Failed to unpack ffmpeg: ffmpeg is not a regular file"},
      {"no ffmpeg", zip({{"ffprobe", kScript}}), "", "No such file or directory"},
      {"not a ZIP archive", "this is no archive", "", "Failed to read ZIP archive"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Server server(Serve::Body, c.archive);
    NoFfmpegOnPath no_path;
    Provision p;
    auto src = source_for(server, c.archive);
    if (c.sha256 == "-") src.sha256.clear();
    else if (!c.sha256.empty()) src.sha256 = c.sha256;
    p(server, src);
    EXPECT_FALSE(p.installed);
    EXPECT_TRUE(p.logged(std::string("[ERROR] [录屏] FFmpeg 安装失败: ") + c.failure)) << p.log;
    // Holds for "../x" too, although a good ffmpeg comes before it in the archive: one refused
    // entry means nothing is installed.
    EXPECT_TRUE(fixture::names_in(p.sidecars()).empty());
    EXPECT_FALSE(fs::exists(p.root / "data" / "x"));
  }
}

TEST(Sidecar, AnArchiveOverTheCapIsRefusedWhetherItsLengthIsSaidOrNot) {
  // The padding follows "exit 0", so the script still works and the digest matches. The size limit
  // is then the sole reason to refuse the archive.
  const std::string archive = zip({{"ffmpeg", kScript + std::string(4096, '#')}});
  for (Serve mode : {Serve::Body, Serve::BodyWithoutLength}) {
    SCOPED_TRACE(mode == Serve::Body ? "with a length" : "without a length");
    Server server(mode, archive);
    NoFfmpegOnPath no_path;
    Provision p;
    auto src = source_for(server, archive);
    // One byte below the real size, which tests the limit at its edge.
    src.max_bytes = archive.size() - 1;
    p(server, src);
    EXPECT_FALSE(p.installed);
    EXPECT_TRUE(p.logged("[ERROR] [录屏] FFmpeg 安装失败: Failed to download ffmpeg: the archive is larger than " +
                         std::to_string(src.max_bytes) + " bytes\n"))
        << p.log;
    EXPECT_TRUE(fixture::names_in(p.sidecars()).empty());
  }
}

TEST(Sidecar, ServerFailuresAndStallsEndTheDownload) {
  NoFfmpegOnPath no_path;
  {
    Server server(Serve::NotFound, "");
    Provision p;
    p(server, source_for(server, "anything"));
    EXPECT_FALSE(p.installed);
    // The newline in the expected text shows that the message ends there, with no further cause
    // added.
    EXPECT_TRUE(p.logged("[ERROR] [录屏] FFmpeg 安装失败: Failed to download ffmpeg\n")) << p.log;
    EXPECT_TRUE(fixture::names_in(p.sidecars()).empty());
  }
  {
    Server server(Serve::Stall, "");
    Provision p;
    const auto t0 = std::chrono::steady_clock::now();
    // Provisioning is called twice and each call meets the one-second stall timeout, so about two
    // seconds go to waiting. The limit of 8 leaves room for start-up on a slow machine.
    p(server, source_for(server, "anything"));
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_FALSE(p.installed);
    EXPECT_TRUE(p.logged("[ERROR] [录屏] FFmpeg 安装失败: Failed to download ffmpeg\n")) << p.log;
    EXPECT_LT(took, 8.0);  // two stalled attempts of about a second each, and the start-up
    EXPECT_TRUE(fixture::names_in(p.sidecars()).empty());
  }
}

}  // namespace
