// Test fixture: the local release server (tools/release-server) in a child
// process on 127.0.0.1, on a free port, for the lifetime of the object.
//
//   installer::testing::ReleaseServer server;          // starts it (empty files dir)
//   server.AddPackageFile("macos", "arm64", "Pelmark-2.1.0.dmg", 100000);
//   std::string feed = server.FeedUrl();               // http://127.0.0.1:PORT/installer/...
//   server.AddFault(server.PackagePath("macos", "arm64", "Pelmark-2.1.0.dmg"),
//                   {{"drop_after", 5000}});           // fields: see the server's --help text
//   ... run the code under test ...
//   EXPECT_EQ(server.CountRequests("/somewhere"), 0);  // the request log
//
// The child is killed when the object is destroyed; it also exits by itself
// when the test process dies (it watches a pipe on its standard input).
#ifndef INSTALLER_TESTS_SUPPORT_RELEASE_SERVER_H_
#define INSTALLER_TESTS_SUPPORT_RELEASE_SERVER_H_

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace installer::testing {

// Writes `bytes` bytes of deterministic content (a function of `seed`) to
// `path`, creating parent directories, in fixed-size blocks.
void WriteTestFile(const std::filesystem::path& path, uint64_t bytes, uint32_t seed = 1);

class ReleaseServer {
 public:
  struct Options {
    // Package files, laid out as <platform>/<arch>/<name>. Empty: a fresh
    // directory inside the fixture's own temporary directory.
    std::filesystem::path files_dir;
    std::string version = "2.1.0";
    std::string product = "velora-cindral-pelmark";
    std::string minimum_installer_version = "0.1.0";
    // Serve HTTPS with a freshly made self-signed certificate that no client
    // trusts (for checking that certificates are verified).
    bool tls = false;
  };

  ReleaseServer() : ReleaseServer(Options()) {}
  explicit ReleaseServer(Options options);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // False when the server did not come up (the constructor has already
  // reported a test failure then).
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  const std::filesystem::path& files_dir() const { return files_dir_; }

  std::string Origin() const;  // "http://127.0.0.1:PORT"
  std::string Url(const std::string& path) const { return Origin() + path; }
  std::string FeedUrl() const { return Url(kFeedPath); }
  // The path and URL under which the manifest lists a package file.
  std::string PackagePath(const std::string& platform, const std::string& arch,
                          const std::string& name) const;
  std::string PackageUrl(const std::string& platform, const std::string& arch,
                         const std::string& name) const {
    return Url(PackagePath(platform, arch, name));
  }
  // Writes a package file of `bytes` deterministic bytes and returns its path.
  std::filesystem::path AddPackageFile(const std::string& platform, const std::string& arch,
                                       const std::string& name, uint64_t bytes,
                                       uint32_t seed = 1);

  // Control: each call returns once the server has applied it.
  void AddFault(const std::string& path, nlohmann::json fault);
  void ClearFaults();
  void Configure(nlohmann::json settings);  // the "config" action's members
  void ClearLog();
  nlohmann::json RequestLog() const;        // array of request entries
  int CountRequests(const std::string& path) const;

  // A plain blocking request (libcurl easy, no redirects), for checking the
  // server itself without the code under test.
  struct Reply {
    long status = 0;                            // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  Reply Fetch(const std::string& path, const std::vector<std::string>& headers = {},
              const std::string& method = "GET", const std::string& body = "") const;

  static constexpr const char* kFeedPath = "/installer/tq-pelmark/stable.json";
  static constexpr const char* kAuthorizationPath = "/installer/v1/download-url";

 private:
  nlohmann::json Control(const nlohmann::json& command) const;

  std::string scheme_ = "http";
  std::string certificate_;  // the self-signed certificate in TLS mode
  std::string version_;
  std::filesystem::path temp_dir_;
  std::filesystem::path files_dir_;
  pid_t pid_ = -1;
  int stdin_pipe_ = -1;
  int port_ = 0;
};

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_RELEASE_SERVER_H_
