// pidfd_open and pidfd_send_signal: a descriptor that names one process for
// good, so a signal never reaches a later process that reuses its number.
// glibc 2.36's <sys/pidfd.h> declares them without C linkage for C++, so it
// is included here, once, inside extern "C".
#ifndef INSTALLER_PLATFORM_PIDFD_H_
#define INSTALLER_PLATFORM_PIDFD_H_

#include <signal.h>

extern "C" {
#include <sys/pidfd.h>
}

#endif  // INSTALLER_PLATFORM_PIDFD_H_
