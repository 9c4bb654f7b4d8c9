// Copying one open file or directory onto another: the stand-in for
// fcopyfile with COPYFILE_DATA, COPYFILE_STAT and COPYFILE_XATTR. Data goes
// through copy_file_range (the kernel copies, or shares extents where the
// file system can), falling back to fixed 256 KiB blocks; the "stat" part is
// the permission bits and the access and modification times; the attribute
// part is the "user." extended attributes, where this system keeps what
// macOS keeps in extended attributes. ACLs are never copied.
#ifndef INSTALLER_PLATFORM_FILE_COPY_H_
#define INSTALLER_PLATFORM_FILE_COPY_H_

namespace installer::platform {

enum CopyFileFlags : unsigned {
  kCopyFileData = 1u << 0,   // the bytes (regular files only)
  kCopyFileStat = 1u << 1,   // permission bits, access and modification times
  kCopyFileXattr = 1u << 2,  // "user." extended attributes
};

// Copies the parts named by `flags` from `from_fd` to `to_fd`, which must be
// open for writing when data is copied. Owners are not copied. False (errno
// set) when any part fails; the destination may then be partly written.
bool CopyFileContents(int from_fd, int to_fd, unsigned flags);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_FILE_COPY_H_
