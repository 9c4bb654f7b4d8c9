#include "app/program/help_dialogs.h"

#include <wx/choicdlg.h>
#include <wx/clipbrd.h>
#include <wx/dataobj.h>
#include <wx/dirdlg.h>
#include <wx/utils.h>

namespace installer {
namespace {

// Both choices are the toolkit's single-choice dialog, centred on the
// parent at its smallest useful size, the first choice selected.
int Choose(wxWindow* parent, const wxString& message, const wxString& caption,
           const wxArrayString& choices) {
  return wxGetSingleChoiceIndex(message, caption, choices, parent, wxDefaultCoord, wxDefaultCoord,
                                /*centre=*/true, /*width=*/200, /*height=*/150,
                                /*initialSelection=*/0);
}

void CopyToClipboard(const wxString& text) {
  if (!wxTheClipboard->Open()) return;
  wxTheClipboard->SetData(new wxTextDataObject(text));
  wxTheClipboard->Flush();  // stays available after the installer has ended
  wxTheClipboard->Close();
}

}  // namespace

void OpenInBrowser(const wxString& url) { wxLaunchDefaultBrowser(url); }

void ShowHelpDialog(wxWindow* parent, const wxString& diagnostics,
                    const wxString& full_package_url, const wxString& download_page_url,
                    const UrlOpener& open_url) {
  wxArrayString choices;
  choices.Add(L"复制诊断信息");
  choices.Add(L"用浏览器获取完整包，可另存到其他磁盘");
  choices.Add(L"打开官网下载页");
  switch (Choose(parent, diagnostics, L"安装帮助", choices)) {
    case 0:
      CopyToClipboard(diagnostics);
      break;
    case 1:
      open_url(full_package_url);
      break;
    case 2:
      open_url(download_page_url);
      break;
    default:
      break;
  }
}

std::optional<NextStep> AskNextStep(wxWindow* parent, const wxString& message) {
  wxArrayString choices;
  choices.Add(L"更换下载缓存目录");
  choices.Add(L"更换安装目录");
  choices.Add(L"已释放空间，在原位置重试");
  int chosen = Choose(parent, message, L"选择下一步", choices);
  if (chosen < 0 || chosen > 2) return std::nullopt;
  return static_cast<NextStep>(chosen);
}

static_assert(wxDD_DEFAULT_STYLE == 0x20001840);

std::optional<std::filesystem::path> AskDownloadDirectory(wxWindow* parent) {
  wxDirDialog dialog(parent, L"选择有可用空间的下载目录", wxString(), wxDD_DEFAULT_STYLE,
                     wxDefaultPosition, wxDefaultSize, "wxDirCtrl");
  if (dialog.ShowModal() != wxID_OK) return std::nullopt;
  return std::filesystem::path(dialog.GetPath().utf8_string());
}

}  // namespace installer
