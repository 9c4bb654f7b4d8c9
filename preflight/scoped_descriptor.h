// ScopedDescriptor lives in the platform layer, the lowest one that opens
// files; this header keeps the preflight spelling working.
#ifndef INSTALLER_PREFLIGHT_SCOPED_DESCRIPTOR_H_
#define INSTALLER_PREFLIGHT_SCOPED_DESCRIPTOR_H_

#include "platform/scoped_descriptor.h"

#endif  // INSTALLER_PREFLIGHT_SCOPED_DESCRIPTOR_H_
