// The stand-in for macOS's hdiutil: the two command lines the installer uses,
// and nothing else.
//
//   hdiutil attach -readonly -nobrowse -noautoopen -noautofsck -plist -mountpoint V IMG
//   hdiutil detach V
//
// A disk image here is a squashfs image; attach mounts it read-only with
// squashfuse at V and prints a property list like hdiutil's, detach unmounts
// it with fusermount3. The privileged helper runs this tool as root, so it
// runs only tools at fixed system paths, accepts only absolute paths (a path
// cannot be read as an option) and mounts without set-user-id programs or
// device files. Exit status: 0 done, 1 refused command line, 16 busy or
// failed detach, 2 failed attach.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* kSquashfuse = "/usr/bin/squashfuse";
constexpr const char* kFusermount = "/usr/bin/fusermount3";

// Runs `argv` with standard input and output on /dev/null and standard
// error passed through; returns its exit status (-1 when it did not run).
int Run(const std::vector<std::string>& argv) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  char path_variable[] = "PATH=/usr/bin:/bin:/usr/sbin:/sbin";
  char locale_variable[] = "LC_ALL=C";
  char* environment[] = {path_variable, locale_variable, nullptr};
  pid_t child = -1;
  const int error = posix_spawn(&child, args[0], &actions, nullptr, args.data(), environment);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    std::fprintf(stderr, "hdiutil: cannot run %s: %s\n", args[0], std::strerror(error));
    return -1;
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string XmlText(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

bool Absolute(const std::string& path) { return path.size() > 1 && path[0] == '/'; }

int Attach(const std::string& mount_point, const std::string& image) {
  // kernel_cache keeps the volume's pages in the page cache across opens:
  // the image never changes while attached (the installer attaches its own
  // private snapshot), and the bundle on it is read several times over.
  if (Run({kSquashfuse, "-o", "ro,nosuid,nodev,kernel_cache", image, mount_point}) != 0) {
    std::fprintf(stderr, "hdiutil: attach failed - image not recognized\n");
    return 2;
  }
  std::printf(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n"
      "\t<key>system-entities</key>\n\t<array>\n\t\t<dict>\n"
      "\t\t\t<key>content-hint</key>\n\t\t\t<string>squashfs</string>\n"
      "\t\t\t<key>dev-entry</key>\n\t\t\t<string>/dev/fuse</string>\n"
      "\t\t\t<key>mount-point</key>\n\t\t\t<string>%s</string>\n"
      "\t\t\t<key>potentially-mountable</key>\n\t\t\t<true/>\n"
      "\t\t\t<key>volume-kind</key>\n\t\t\t<string>squashfs</string>\n"
      "\t\t</dict>\n\t</array>\n</dict>\n</plist>\n",
      XmlText(mount_point).c_str());
  return 0;
}

int Detach(const std::string& mount_point) {
  if (Run({kFusermount, "-u", mount_point}) != 0) {
    std::fprintf(stderr, "hdiutil: detach failed - Resource busy\n");
    return 16;
  }
  std::printf("\"%s\" ejected.\n", mount_point.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const std::vector<std::string> attach_options = {"-readonly",   "-nobrowse", "-noautoopen",
                                                   "-noautofsck", "-plist",    "-mountpoint"};
  if (args.size() == 9 && args[0] == "attach" &&
      std::vector<std::string>(args.begin() + 1, args.begin() + 7) == attach_options &&
      Absolute(args[7]) && Absolute(args[8])) {
    return Attach(args[7], args[8]);
  }
  if (args.size() == 2 && args[0] == "detach" && Absolute(args[1])) return Detach(args[1]);
  std::fprintf(stderr,
               "usage: hdiutil attach -readonly -nobrowse -noautoopen -noautofsck -plist "
               "-mountpoint /VOLUME /IMAGE\n       hdiutil detach /VOLUME\n");
  return 1;
}
