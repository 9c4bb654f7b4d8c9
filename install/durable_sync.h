// Flushing a file or directory to stable storage before an install step
// moves on, so that a crash never leaves a later step on disk without an
// earlier one.
#ifndef INSTALLER_INSTALL_DURABLE_SYNC_H_
#define INSTALLER_INSTALL_DURABLE_SYNC_H_

namespace installer {

// fsync, then the full sync where the file system has one (here fsync
// already is the full sync). Throws "install-sync".
void DurableSync(int fd);

}  // namespace installer

#endif  // INSTALLER_INSTALL_DURABLE_SYNC_H_
