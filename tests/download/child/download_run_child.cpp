// A download run in a process of its own, for the test that kills a run in
// the middle of a file: runs the download service once for the release whose
// manifest is in the file `argv[1]`, with the cache under `argv[2]` and the
// authorization service at `argv[3]`, and exits 0 when the files are ready,
// 1 otherwise.
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/installer_state.h"
#include "download/download_service.h"
#include "release_preflight.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s MANIFEST ROOT ORIGIN\n", argv[0]);
    return 2;
  }
  using namespace installer;
  testing::InitializeToolkit();
  const std::string manifest = testing::ReadFile(argv[1]);
  InstallerState state;
  DownloadOptions options;
  options.test_mode = true;
  options.api_origin = argv[3];
  DownloadService service(state, std::move(options));
  bool finished = false;
  service.on_finished = [&] { finished = true; };
  service.Start(testing_support::PreflightFromManifest(manifest, argv[2]));
  testing::RunEventLoopUntil([&] { return finished; }, std::chrono::minutes(5));
  return state.status.stage == Stage::DownloadReady ? 0 : 1;
}
