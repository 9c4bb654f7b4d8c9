// Where a retry goes. The state carries the failed status's code into the
// retry; the code, never the message, decides whether the user first picks
// the next step (space and directory problems), whether the preflight runs
// again (a path to choose anew, a release that vanished), whether the
// download restarts (the file changed on the server), or whether the
// service that was last active simply tries again.
#ifndef INSTALLER_APP_PROGRAM_RETRY_ROUTING_H_
#define INSTALLER_APP_PROGRAM_RETRY_ROUTING_H_

#include <filesystem>
#include <string>
#include <vector>

namespace installer {

// The services by the application's `active_service` number.
inline constexpr int kPreflightService = 0;
inline constexpr int kDownloadService = 1;
inline constexpr int kInstallService = 2;

enum class RetryRoute {
  kNextStep,   // ask: another cache directory, another install directory, or retry in place
  kPreflight,  // PreflightService::Retry
  kDownload,   // DownloadService::Retry
  kInstall,    // InstallService::Retry
};

// The route for a retry of `code` after `active_service` was the last to run.
RetryRoute RouteRetry(const std::string& code, int active_service);

// The service a route starts, which becomes the active one; -1 for the
// next-step choice, which leaves `active_service` to the choice.
int ServiceOf(RetryRoute route);

// The next-step choice, in the order it is offered.
enum class NextStep {
  kChangeCacheDirectory = 0,  // "更换下载缓存目录"
  kChangeInstallDirectory = 1,  // "更换安装目录"
  kRetryInPlace = 2,  // "已释放空间，在原位置重试"
};

// The cache directory for a directory the user picked: a folder of its own
// inside it, named after the product, so that the user's folder itself is
// never treated as the cache.
std::filesystem::path ChosenCacheDirectory(const std::filesystem::path& picked,
                                           const std::string& product_id);

// Makes `next` the cache directory and queues the previous one in `retired`
// (its downloads of this release are removed after the next successful
// preflight). Choosing the current directory again changes nothing.
void SwitchCacheDirectory(std::filesystem::path& cache_dir,
                          std::vector<std::filesystem::path>& retired,
                          const std::filesystem::path& next);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_RETRY_ROUTING_H_
