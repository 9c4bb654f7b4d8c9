#include "platform/authorization_script.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "app/build_config.h"
#include "platform/private_tmp.h"
#include "platform/system_tool.h"

namespace installer::platform {
namespace {

// The script around the command line, as the installer writes it.
constexpr std::string_view kScriptHead = "try\nreturn \"OK:\" & (do shell script \"";
constexpr std::string_view kScriptTail =
    "\" with administrator privileges)\n"
    "on error messageText number errorNumber\n"
    "return \"ERROR:\" & (errorNumber as string) & \" \" & messageText\n"
    "end try";

// The fixed pieces of the command line between its quoted fields.
constexpr std::string_view kMacTempDirectory = "/private/tmp";
constexpr std::string_view kMacVerifier = "/usr/bin/codesign";
std::string CommandHead(std::string_view temp) {
  return "cd /; set -eu; umask 077; task_tmp=$(/usr/bin/mktemp -d " + std::string(temp) +
         "/velora-helper-XXXXXX); trap '/bin/rm -rf \"$task_tmp\"' EXIT; /bin/cp ";
}
std::string CommandMiddle(std::string_view verifier) {
  return " \"$task_tmp/helper\"; /bin/chmod 500 \"$task_tmp/helper\"; " + std::string(verifier) +
         " --verify --strict -R ";
}
constexpr std::string_view kCommandRun = " \"$task_tmp/helper\"; \"$task_tmp/helper\"";

constexpr std::string_view kCancelled = "ERROR:-128 User canceled.";

bool ConsumeLiteral(std::string_view& text, std::string_view literal) {
  if (text.substr(0, literal.size()) != literal) return false;
  text.remove_prefix(literal.size());
  return true;
}

// One single-quoted word as QuoteShellWord writes it: '…' with a quote
// inside only as '\''.
bool ConsumeQuotedWord(std::string_view& text, std::string& word) {
  if (!ConsumeLiteral(text, "'")) return false;
  word.clear();
  for (;;) {
    const std::size_t quote = text.find('\'');
    if (quote == std::string_view::npos) return false;
    word.append(text.substr(0, quote));
    text.remove_prefix(quote);
    if (text.substr(0, 4) == "'\\''") {
      word.push_back('\'');
      text.remove_prefix(4);
      continue;
    }
    text.remove_prefix(1);
    return true;
  }
}

// The AppleScript string literal's body: a backslash escapes only a
// backslash or a double quote, and no bare double quote may appear.
std::optional<std::string> UnescapeScriptString(std::string_view body) {
  std::string out;
  for (std::size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '"') return std::nullopt;
    if (body[i] == '\\') {
      if (i + 1 >= body.size() || (body[i + 1] != '\\' && body[i + 1] != '"')) return std::nullopt;
      ++i;
    }
    out.push_back(body[i]);
  }
  return out;
}

std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find(' ', start);
    const std::size_t stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) words.emplace_back(text.substr(start, stop - start));
    start = stop + 1;
  }
  return words;
}

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TrimLineEnds(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace

std::string QuoteShellWord(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  quoted.push_back('\'');
  return quoted;
}

std::optional<AdministratorCommand> ParseAdministratorScript(const std::string& source) {
  std::string_view script = source;
  if (!ConsumeLiteral(script, kScriptHead) || script.size() < kScriptTail.size() ||
      script.substr(script.size() - kScriptTail.size()) != kScriptTail) {
    return std::nullopt;
  }
  script.remove_suffix(kScriptTail.size());
  const auto command_line = UnescapeScriptString(script);
  if (!command_line) return std::nullopt;

  std::string_view text = *command_line;
  AdministratorCommand command;
  if (!ConsumeLiteral(text, CommandHead(kMacTempDirectory)) ||
      !ConsumeQuotedWord(text, command.staged_helper) ||
      !ConsumeLiteral(text, CommandMiddle(kMacVerifier)) ||
      !ConsumeQuotedWord(text, command.requirement) || !ConsumeLiteral(text, kCommandRun)) {
    return std::nullopt;
  }
  while (!text.empty()) {
    std::string argument;
    if (!ConsumeLiteral(text, " ") || !ConsumeQuotedWord(text, argument)) return std::nullopt;
    command.arguments.push_back(std::move(argument));
  }
  return command;
}

std::string LinuxAdministratorCommandLine(const AdministratorCommand& command) {
  std::string line = CommandHead(PrivateTmpDirectory().string()) + QuoteShellWord(command.staged_helper) +
                     CommandMiddle(config::kSignatureToolPath) +
                     QuoteShellWord(command.requirement) + std::string(kCommandRun);
  for (const std::string& argument : command.arguments) line += " " + QuoteShellWord(argument);
  return line;
}

std::optional<std::string> RunAuthorizationScript(const std::string& source) {
  return RunAuthorizationScriptWithTool(source, config::kAuthorizationTool);
}

std::optional<std::string> RunAuthorizationScriptWithTool(const std::string& source,
                                                          std::string_view tool_command) {
  const auto command = ParseAdministratorScript(source);
  if (!command) return std::nullopt;
  const std::string line = LinuxAdministratorCommandLine(*command);

  const std::vector<std::string> tool = SplitWords(tool_command);
  if (tool.empty()) return "ERROR:-2700 no authorization tool is configured";
  const std::vector<std::string> environment = {"PATH=/usr/bin:/bin:/usr/sbin:/sbin", "LC_ALL=C"};
  auto with_tool = [&](std::vector<std::string> options) {
    options.insert(options.begin(), tool.begin() + 1, tool.end());
    for (const char* word : {"/bin/sh", "-c"}) options.emplace_back(word);
    options.push_back(line);
    return options;
  };
  const bool is_sudo = BaseName(tool[0]) == "sudo";

  // sudo cannot tell a refusal from a failing command by its exit status, so
  // it is asked first whether it would run the command at all ("-l" lists
  // without running). pkexec tells itself: 126 is a dismissed dialog.
  if (is_sudo) {
    const auto allowed = RunTool(tool[0], with_tool({"-l"}), environment);
    if (!allowed) return "ERROR:-2700 cannot start the authorization tool " + tool[0] + ": " +
                         std::strerror(errno);
    if (allowed->status != 0) return std::string(kCancelled);
  }
  const auto run = RunTool(tool[0], with_tool({}), environment, true);
  if (!run) {
    return "ERROR:-2700 cannot start the authorization tool " + tool[0] + ": " +
           std::strerror(errno);
  }
  if (run->status == 0) {
    std::string output = run->output;
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return "OK:" + output;
  }
  if (!is_sudo && run->status == 126) return std::string(kCancelled);
  std::string text = TrimLineEnds(run->errors);
  if (text.empty()) text = "The command exited with a non-zero status.";
  return "ERROR:" + std::to_string(run->status) + " " + text;
}

}  // namespace installer::platform
