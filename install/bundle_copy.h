// Copying a bundle tree into the transaction's stage, entirely relative to
// held directory descriptors: no path is resolved again while copying, and
// no link in the source is ever followed. Every file and directory of the
// copy reaches stable storage before the call returns.
#ifndef INSTALLER_INSTALL_BUNDLE_COPY_H_
#define INSTALLER_INSTALL_BUNDLE_COPY_H_

#include <string>

namespace installer {

// Copies the directory open as `source` to a new directory `name` in the
// directory `destination_parent`: directories, regular files with one link
// (bytes, permission bits, times and "user." attributes, owned by the
// effective user) and symbolic links (their text, as it is). Anything else
// in the source fails the copy. Throws "bundle-copy" or "install-sync"; a
// failed copy leaves what it had made for the caller to remove.
void CopyBundleTree(int source, int destination_parent, const std::string& name);

}  // namespace installer

#endif  // INSTALLER_INSTALL_BUNDLE_COPY_H_
