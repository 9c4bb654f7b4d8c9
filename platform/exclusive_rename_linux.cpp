#include "platform/exclusive_rename.h"

#include <fcntl.h>
#include <stdio.h>

namespace installer::platform {

int RenameExclusiveAt(int from_dir, const char* from_name, int to_dir, const char* to_name) {
  return ::renameat2(from_dir, from_name, to_dir, to_name, RENAME_NOREPLACE);
}

}  // namespace installer::platform
