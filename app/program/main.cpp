// The program's entry: the toolkit creates the application object, checking
// that it was built against the same toolkit configuration, and runs it.
#include "app/program/installer_app.h"

wxIMPLEMENT_APP(InstallerApp);
