// The dialogs of help and retry: the help dialog offered by the window's
// "安装帮助与完整包" link, the next-step choice after a space or directory
// failure, and the choice of another download directory. Modal, on the GUI
// thread; each returns what the user chose and changes nothing itself.
#ifndef INSTALLER_APP_PROGRAM_HELP_DIALOGS_H_
#define INSTALLER_APP_PROGRAM_HELP_DIALOGS_H_

#include <filesystem>
#include <functional>
#include <optional>

#include <wx/string.h>
#include <wx/window.h>

#include "app/program/retry_routing.h"

namespace installer {

// Opens an address in the user's browser; the default is the toolkit's.
// A browser that cannot be started is not reported.
using UrlOpener = std::function<void(const wxString& url)>;
void OpenInBrowser(const wxString& url);

// The help dialog ("安装帮助"): the diagnostics as its message and three
// choices: "复制诊断信息" puts the diagnostics on the clipboard (nothing
// when the clipboard cannot be opened), "用浏览器获取完整包，可另存到其他磁盘"
// opens `full_package_url`, "打开官网下载页" opens `download_page_url`.
// Dismissing it does nothing.
void ShowHelpDialog(wxWindow* parent, const wxString& diagnostics,
                    const wxString& full_package_url, const wxString& download_page_url,
                    const UrlOpener& open_url = OpenInBrowser);

// The next-step choice ("选择下一步") with `message` as its text; nothing
// when it is dismissed.
std::optional<NextStep> AskNextStep(wxWindow* parent, const wxString& message);

// A directory with free space for the downloads ("选择有可用空间的下载目录");
// nothing when the dialog is not ended with OK.
std::optional<std::filesystem::path> AskDownloadDirectory(wxWindow* parent);

}  // namespace installer

#endif  // INSTALLER_APP_PROGRAM_HELP_DIALOGS_H_
