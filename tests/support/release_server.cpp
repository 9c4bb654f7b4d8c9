#include "support/release_server.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

extern char** environ;

namespace installer::testing {
namespace {

std::filesystem::path MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "release-server-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

size_t AppendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

size_t AppendHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
      value.pop_back();
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

// Runs a command to completion; true when it exited with 0.
bool RunCommand(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

void WriteTestFile(const std::filesystem::path& path, uint64_t bytes, uint32_t seed) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  uint64_t state = 0x9E3779B97F4A7C15ull * (seed + 1);
  uint64_t left = bytes;
  while (left > 0) {
    size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
    for (size_t i = 0; i < n; i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (size_t j = 0; j < 8 && i + j < n; ++j) block[i + j] = static_cast<char>(state >> (8 * j));
    }
    out.write(block.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
  out.close();
  if (!out) ADD_FAILURE() << "cannot write test file " << path;
}

ReleaseServer::ReleaseServer(Options options) : version_(options.version) {
  temp_dir_ = MakeTempDir();
  if (temp_dir_.empty()) {
    ADD_FAILURE() << "cannot create a temporary directory for the release server";
    return;
  }
  files_dir_ = options.files_dir.empty() ? temp_dir_ / "files" : options.files_dir;
  std::filesystem::create_directories(files_dir_);
  std::filesystem::path port_file = temp_dir_ / "port";

  std::string script = std::string(INSTALLER_SOURCE_DIR) + "/tools/release-server/release_server.py";
  std::vector<std::string> args = {"python3",
                                   script,
                                   "--files",
                                   files_dir_.string(),
                                   "--port",
                                   "0",
                                   "--port-file",
                                   port_file.string(),
                                   "--version",
                                   options.version,
                                   "--product",
                                   options.product,
                                   "--minimum-installer-version",
                                   options.minimum_installer_version,
                                   "--exit-with-stdin"};
  if (options.tls) {
    std::string cert = (temp_dir_ / "cert.pem").string();
    std::string key = (temp_dir_ / "key.pem").string();
    if (!RunCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                     "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                     "-keyout", key, "-out", cert})) {
      ADD_FAILURE() << "cannot make a test certificate with openssl";
      return;
    }
    args.insert(args.end(), {"--tls-cert", cert, "--tls-key", key});
    scheme_ = "https";
    certificate_ = cert;
  }
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  int rc = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[0]);
  stdin_pipe_ = fds[1];
  if (rc != 0) {
    pid_ = -1;
    ADD_FAILURE() << "cannot start python3 for the release server";
    return;
  }

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(port_file);
    int port = 0;
    if (in >> port && port > 0) {
      port_ = port;
      return;
    }
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ADD_FAILURE() << "the release server did not start";
}

ReleaseServer::~ReleaseServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  if (stdin_pipe_ >= 0) close(stdin_pipe_);
  std::error_code ignored;
  if (!temp_dir_.empty()) std::filesystem::remove_all(temp_dir_, ignored);
}

std::string ReleaseServer::Origin() const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_);
}

std::string ReleaseServer::PackagePath(const std::string& platform, const std::string& arch,
                                       const std::string& name) const {
  return "/packages/" + platform + "/" + arch + "/" + version_ + "/" + name;
}

std::filesystem::path ReleaseServer::AddPackageFile(const std::string& platform,
                                                    const std::string& arch,
                                                    const std::string& name, uint64_t bytes,
                                                    uint32_t seed) {
  std::filesystem::path path = files_dir_ / platform / arch / name;
  WriteTestFile(path, bytes, seed);
  return path;
}

void ReleaseServer::AddFault(const std::string& path, nlohmann::json fault) {
  fault["action"] = "fault";
  fault["path"] = path;
  Control(fault);
}

void ReleaseServer::ClearFaults() { Control({{"action", "clear_faults"}}); }

void ReleaseServer::Configure(nlohmann::json settings) {
  // Package paths carry the release version, so follow a change of it.
  if (settings.contains("version")) version_ = settings["version"].get<std::string>();
  settings["action"] = "config";
  Control(settings);
}

void ReleaseServer::ClearLog() { Control({{"action", "clear_log"}}); }

nlohmann::json ReleaseServer::RequestLog() const {
  Reply reply = Fetch("/_control/log");
  if (reply.status != 200) {
    ADD_FAILURE() << "cannot read the release server's log";
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(reply.body)["requests"];
}

int ReleaseServer::CountRequests(const std::string& path) const {
  int count = 0;
  for (const auto& entry : RequestLog()) {
    if (entry["path"] == path) ++count;
  }
  return count;
}

nlohmann::json ReleaseServer::Control(const nlohmann::json& command) const {
  Reply reply = Fetch("/_control", {"Content-Type: application/json"}, "POST", command.dump());
  if (reply.status != 200) {
    ADD_FAILURE() << "release server refused " << command.dump() << ": " << reply.status << " "
                  << reply.body;
  }
  return reply.body.empty() ? nlohmann::json() : nlohmann::json::parse(reply.body, nullptr, false);
}

ReleaseServer::Reply ReleaseServer::Fetch(const std::string& path,
                                          const std::vector<std::string>& headers,
                                          const std::string& method,
                                          const std::string& body) const {
  Reply reply;
  CURL* curl = curl_easy_init();
  if (curl == nullptr) return reply;
  std::string url = Url(path);
  curl_slist* list = nullptr;
  for (const auto& header : headers) list = curl_slist_append(list, header.c_str());
  if (!body.empty() || method == "POST") list = curl_slist_append(list, "Expect:");
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  if (!certificate_.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, certificate_.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &AppendBody);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &AppendHeader);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
  if (method == "POST") {
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  } else if (method == "HEAD") {
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else if (method != "GET") {
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (curl_easy_perform(curl) == CURLE_OK || !reply.headers.empty()) {
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
  }
  curl_slist_free_all(list);
  curl_easy_cleanup(curl);
  return reply;
}

}  // namespace installer::testing
