// The shared path and digest primitives in one include: link tests, nearest
// existing directory and writability, the preflight's cancellation point,
// the install decision and workspace name, and SHA-256.
#ifndef INSTALLER_PREFLIGHT_PATH_PRIMITIVES_H_
#define INSTALLER_PREFLIGHT_PATH_PRIMITIVES_H_

#include "preflight/cancel_check.h"
#include "preflight/digest.h"
#include "preflight/install_target.h"
#include "preflight/path_directories.h"
#include "preflight/path_links.h"

#endif  // INSTALLER_PREFLIGHT_PATH_PRIMITIVES_H_
