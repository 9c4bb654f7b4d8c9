#include "app/program/fatal_message.h"

#include <cstdio>

#include <wx/msgdlg.h>

namespace installer {

void ReportFatalMessage(const wxString& message) {
  std::fprintf(stderr, "%s\n", message.utf8_str().data());
  std::fflush(stderr);
  wxMessageBox(message, L"澄岚绘境安装器", wxOK | wxICON_ERROR | wxCENTRE, nullptr);
}

}  // namespace installer
