// Moving an entry to a name that must not exist yet, atomically: the
// stand-in for renameatx_np(…, RENAME_EXCL). Unlike a look followed by a
// plain rename, nothing can take the name in between.
#ifndef INSTALLER_PLATFORM_EXCLUSIVE_RENAME_H_
#define INSTALLER_PLATFORM_EXCLUSIVE_RENAME_H_

namespace installer::platform {

// Renames `from_name` in directory `from_dir` to `to_name` in `to_dir`
// (both descriptors of directories). Returns 0, or -1 with errno set
// (EEXIST when the destination exists).
int RenameExclusiveAt(int from_dir, const char* from_name, int to_dir, const char* to_name);

}  // namespace installer::platform

#endif  // INSTALLER_PLATFORM_EXCLUSIVE_RENAME_H_
