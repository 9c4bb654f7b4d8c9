#include "platform/private_tmp.h"

namespace installer::platform {

std::filesystem::path PrivateTmpDirectory() { return "/tmp"; }

}  // namespace installer::platform
