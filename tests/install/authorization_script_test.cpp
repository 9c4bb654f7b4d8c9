// The administrator script runner: it accepts only the five-line script the
// installer writes, runs its command line as root through the authorization
// tool and answers in the script's own result form. The runs go through the
// real sudo with the rule scripts/test-env writes, as the test account.
#include "platform/authorization_script.h"

#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/build_config.h"
#include "support/disk_image.h"
#include "support/temp_dir.h"
#include "support/test_account.h"
#include "support/tmpfs_mount.h"

namespace installer {
namespace {
namespace fs = std::filesystem;
using platform::AdministratorCommand;
using platform::ParseAdministratorScript;
using testing::WriteFile;

// The script around a command line written out by hand, as the installer's
// script has it: the command line escaped for an AppleScript string.
std::string Script(const std::string& command_line) {
  std::string escaped;
  for (char c : command_line) {
    if (c == '\\' || c == '"') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return "try\nreturn \"OK:\" & (do shell script \"" + escaped +
         "\" with administrator privileges)\non error messageText number errorNumber\n"
         "return \"ERROR:\" & (errorNumber as string) & \" \" & messageText\nend try";
}

const std::string kHead =
    "cd /; set -eu; umask 077; task_tmp=$(/usr/bin/mktemp -d /private/tmp/velora-helper-XXXXXX); "
    "trap '/bin/rm -rf \"$task_tmp\"' EXIT; /bin/cp ";
const std::string kMiddle =
    " \"$task_tmp/helper\"; /bin/chmod 500 \"$task_tmp/helper\"; /usr/bin/codesign --verify "
    "--strict -R ";
const std::string kRun = " \"$task_tmp/helper\"; \"$task_tmp/helper\"";
const std::string kRequirement =
    "'=anchor apple generic and certificate leaf[subject.OU] = \"Q7TQ4C2P8M\" and identifier "
    "\"com.velora-cindral.pelmark.installer-test.helper\"'";

std::string CommandLine(const std::string& staged, const std::string& arguments) {
  return kHead + staged + kMiddle + kRequirement + kRun + arguments;
}

TEST(AuthorizationScript, ParsesTheInstallersScriptIntoItsFields) {
  const std::string script = Script(CommandLine(
      "'/tmp/velora-helper-stage-Ab12Cd/o'\\''neil \"x\"\\y'",
      " 'install' '/Users/a b/p.dmg' '/Apps/VeloraInstallerTest/VeloraInstallerTest.app' '2.1.0' "
      "'abc' ''"));
  const auto command = ParseAdministratorScript(script);
  ASSERT_TRUE(command);
  EXPECT_EQ(command->staged_helper, "/tmp/velora-helper-stage-Ab12Cd/o'neil \"x\"\\y");
  EXPECT_EQ(command->requirement,
            "=anchor apple generic and certificate leaf[subject.OU] = \"Q7TQ4C2P8M\" and "
            "identifier \"com.velora-cindral.pelmark.installer-test.helper\"");
  EXPECT_EQ(command->arguments,
            (std::vector<std::string>{"install", "/Users/a b/p.dmg",
                                      "/Apps/VeloraInstallerTest/VeloraInstallerTest.app", "2.1.0",
                                      "abc", ""}));
  // Here the same shape runs with this system's temporary directory and
  // signature tool, every field quoted again.
  EXPECT_EQ(platform::LinuxAdministratorCommandLine(*command),
            "cd /; set -eu; umask 077; task_tmp=$(/usr/bin/mktemp -d "
            "/tmp/velora-helper-XXXXXX); trap '/bin/rm -rf \"$task_tmp\"' EXIT; /bin/cp "
            "'/tmp/velora-helper-stage-Ab12Cd/o'\\''neil \"x\"\\y' \"$task_tmp/helper\"; "
            "/bin/chmod 500 \"$task_tmp/helper\"; " +
                std::string(config::kSignatureToolPath) + " --verify --strict -R " +
                kRequirement +
                " \"$task_tmp/helper\"; \"$task_tmp/helper\" 'install' '/Users/a b/p.dmg' "
                "'/Apps/VeloraInstallerTest/VeloraInstallerTest.app' '2.1.0' 'abc' ''");
}

TEST(AuthorizationScript, AnyOtherScriptIsRefused) {
  const std::string good_line = CommandLine("'/tmp/s/helper'", " 'install'");
  const std::string good = Script(good_line);
  ASSERT_TRUE(ParseAdministratorScript(good));
  struct Case {
    const char* name;
    std::string script;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"a final line feed", good + "\n"},
      {"a line before", "-- note\n" + good},
      {"without the try block", good.substr(4)},
      {"another error line",
       Script(good_line).replace(good.find("messageText\nend"), 11, "errorNumber")},
      {"a bare double quote", Script(good_line + "\"")},
      {"an unknown escape",
       "try\nreturn \"OK:\" & (do shell script \"" + good_line + "\\n" +
           good.substr(good.find("\" with administrator"))},
      {"a command appended", Script(good_line + "; id")},
      {"an unquoted argument", Script(good_line + " install")},
      {"an argument quoted with double quotes", Script(good_line + " \"x\"")},
      {"an argument whose quote is not closed", Script(good_line + " 'x")},
      {"a quote escaped another way", Script(good_line + " 'a'\\'b'")},
      {"two spaces before an argument", Script(good_line + "  'x'")},
      {"the Linux temporary directory", Script(CommandLine("'/tmp/s/helper'", "").replace(
                                            kHead.find("/private/tmp"), 12, "/tmp"))},
      {"another verifier", Script(kHead + "'/tmp/s/helper'" +
                                  std::string(kMiddle).replace(kMiddle.find("/usr/bin/codesign"),
                                                               17, "/bin/true") +
                                  kRequirement + kRun)},
      {"an unquoted staged helper", Script(CommandLine("/tmp/s/helper", ""))},
      {"no requirement", Script(kHead + "'/tmp/s/helper'" + kMiddle + kRun)},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_FALSE(ParseAdministratorScript(test.script));
    EXPECT_FALSE(platform::RunAuthorizationScriptWithTool(test.script, "/bin/false"));
  }
}

// The answer the runner gives for what the authorization tool does,
// through small tools written for the purpose.
TEST(AuthorizationScript, AnswersInTheScriptsResultForm) {
  testing::TempDir dir;
  const std::string script = Script(CommandLine("'/tmp/s/helper'", " 'install' 'it'\\''s'"));
  const auto command = ParseAdministratorScript(script);
  ASSERT_TRUE(command);
  const std::string line = platform::LinuxAdministratorCommandLine(*command);
  auto tool = [&](const std::string& name, const std::string& body) {
    const fs::path path = dir / name;
    WriteFile(path, "#!/bin/sh\n" + body);
    fs::permissions(path, fs::perms(0755));
    return path.string();
  };
  struct Case {
    const char* name;
    std::string tool;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"the tool runs the command line through the shell",
       tool("echoes", "printf '%s|%s|%s\\n' \"$1\" \"$2\" \"$3\"\n"), "OK:/bin/sh|-c|" + line},
      {"fixed arguments of the tool come first",
       tool("first", "printf '%s\\n' \"$1\"\n") + " --fixed", "OK:--fixed"},
      {"a dismissed dialog", tool("pkexec", "exit 126\n"), "ERROR:-128 User canceled."},
      {"a failing command gives its status and its last words",
       tool("fails", "echo 'line one' >&2; echo 'helper-arguments bad' >&2; exit 3\n"),
       "ERROR:3 line one\nhelper-arguments bad"},
      {"a failing command that says nothing", tool("silent", "exit 5\n"),
       "ERROR:5 The command exited with a non-zero status."},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    const auto answer = platform::RunAuthorizationScriptWithTool(script, test.tool);
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, test.answer);
  }
  const auto missing = platform::RunAuthorizationScriptWithTool(script, "/nonexistent/pkexec");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->rfind("ERROR:", 0), 0u) << *missing;
  EXPECT_NE(missing->rfind("ERROR:-128", 0), 0u) << *missing;
}

// Runs `body` in a child process with a /tmp of its own: a fresh tmpfs in a
// private mount namespace, seen by the processes it starts (sudo and the
// command line it runs as root included). The root directory the command
// line makes is named at random in /tmp, where the helper runs of tests
// beside this one, and of other test runs on the machine, make and remove
// theirs too; in a /tmp of its own, an entry left is this test's.
void WithPrivateTmp(const std::function<void()>& body) {
  const pid_t child = fork();
  ASSERT_GE(child, 0) << std::strerror(errno);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("tmpfs", "/tmp", "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777,size=16m") != 0) {
      std::fprintf(stderr, "no private /tmp: %s\n", std::strerror(errno));
      _exit(3);
    }
    body();
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the run with a private /tmp failed (status " << status << ")";
}

// Through the configured tool (sudo -n for the tests): a user without a
// rule is refused as a dismissed dialog would be; for the test account the
// command line runs as root, and a staged program that fails the signature
// check never runs. The root directory it made is gone afterwards.
TEST(AuthorizationScript, RunsAsRootThroughTheConfiguredToolAndChecksTheHelperFirst) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  INSTALLER_SKIP_UNLESS_MOUNTS_ALLOWED();
  WithPrivateTmp([] {
    testing::TempDir dir;
    fs::permissions(dir.path(), fs::perms(0755));
    const fs::path marker = dir / "helper-ran";
    const fs::path staged = dir / "helper";
    WriteFile(staged, "#!/bin/sh\ntouch '" + marker.string() + "'\necho installed\n");
    fs::permissions(staged, fs::perms(0755));
    const std::string script =
        Script(CommandLine("'" + staged.string() + "'", " 'install' '/tmp/x.dmg'"));
    ASSERT_TRUE(ParseAdministratorScript(script));

    testing::RunAsUser("nobody", [&] {
      const auto answer = platform::RunAuthorizationScript(script);
      ASSERT_TRUE(answer);
      EXPECT_EQ(*answer, "ERROR:-128 User canceled.");
    });
    testing::RunAsTestAccount([&] {
      const auto answer = platform::RunAuthorizationScript(script);
      ASSERT_TRUE(answer);
      EXPECT_EQ(answer->rfind("ERROR:", 0), 0u) << *answer;
      EXPECT_NE(answer->rfind("ERROR:-128", 0), 0u) << *answer;
    });
    EXPECT_FALSE(fs::exists(marker)) << "an unverified helper ran as root";
    // sudo has returned, so the command line and its exit trap are done.
    EXPECT_TRUE(testing::TempEntriesStartingWith("velora-helper-").empty());
  });
}

// The sudo rule of the test machine admits the installer's command line and
// nothing else: a command line bent in any way is refused by sudo itself.
TEST(AuthorizationScript, TheTestMachinesRuleAdmitsOnlyTheCommandLinesShape) {
  INSTALLER_SKIP_UNLESS_TEST_ACCOUNT();
  const auto command = ParseAdministratorScript(
      Script(CommandLine("'/tmp/s/o'\\''k'", " 'install' '/a;b' '$(id)' 'x'\\'' y'")));
  ASSERT_TRUE(command);
  const std::string line = platform::LinuxAdministratorCommandLine(*command);
  auto allowed = [](const std::string& candidate) {
    return testing::RunProgramAsTestAccount(
               {"/usr/bin/sudo", "-n", "-l", "/bin/sh", "-c", candidate})
               .status == 0;
  };
  EXPECT_TRUE(allowed(line)) << line;
  const std::string verifier(config::kSignatureToolPath);
  struct Case {
    const char* name;
    std::string line;
  };
  std::string broken_field = line;
  broken_field.replace(broken_field.find("'install'"), 9, "'install' ; id ; 'x'");
  std::string other_verifier = line;
  other_verifier.replace(other_verifier.find(verifier), verifier.size(), "id; " + verifier);
  const std::vector<Case> cases = {
      {"a command appended", line + "; id"},
      {"a command in front", "id; " + line},
      {"a word outside quotes", line + " x"},
      {"a field broken open", broken_field},
      {"a command before the verifier", other_verifier},
      {"a line feed appended", line + "\nid"},
      {"another temporary directory",
       std::string(line).replace(line.find("/tmp/velora-helper-"), 5, "/var/")},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    EXPECT_FALSE(allowed(test.line));
  }
}

}  // namespace
}  // namespace installer
