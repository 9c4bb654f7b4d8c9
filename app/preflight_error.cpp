#include "app/preflight_error.h"

namespace installer {

void Require(bool condition, const char* code, const char* message) {
  if (!condition) throw PreflightError(code, message, true);
}

void RequireContract(bool condition) {
  if (!condition) {
    throw PreflightError("install-contract", "安装包产品、版本或文件合同无效。", false);
  }
}

}  // namespace installer
