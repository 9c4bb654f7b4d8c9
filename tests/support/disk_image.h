// Disk images for tests: squashfs images made with mksquashfs (named ".dmg"
// as the installer expects, user attributes kept), and the checks that a
// test left no private image directory and no mounted volume behind.
#ifndef INSTALLER_TESTS_SUPPORT_DISK_IMAGE_H_
#define INSTALLER_TESTS_SUPPORT_DISK_IMAGE_H_

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace installer::testing {

// Packs the tree at `source` into the squashfs image `image` (replacing
// it). Throws with mksquashfs' own words when it fails.
void MakeDiskImage(const std::filesystem::path& source, const std::filesystem::path& image);

// The mount points this process can see that start with `prefix` (text
// comparison, so a directory-name prefix works).
std::vector<std::string> MountPointsStartingWith(const std::string& prefix);

// The entries of /tmp whose names start with `name_prefix`.
std::vector<std::string> TempEntriesStartingWith(const std::string& name_prefix);

// The entries of /tmp starting with `name_prefix` that are not in `before`
// and are still there after up to `patience`: what a test left behind.
// Tests running beside it make and remove such entries too, so a new one
// counts only when it stays.
std::vector<std::string> LingeringTempEntries(const std::string& name_prefix,
                                              const std::vector<std::string>& before,
                                              std::chrono::milliseconds patience =
                                                  std::chrono::milliseconds(10000));

// Runs `argv` (argv[0] a path) with this process's rights and environment;
// returns the exit status (128 + signal for a signal) and, in `output`,
// what it printed on both streams.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

}  // namespace installer::testing

#endif  // INSTALLER_TESTS_SUPPORT_DISK_IMAGE_H_
