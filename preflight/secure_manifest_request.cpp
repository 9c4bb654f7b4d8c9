#include "preflight/secure_manifest_request.h"

namespace installer {

// Redirects are refused by the HTTP layer itself: every transfer it runs is
// configured never to follow one, so a 3xx answer completes the request. What
// remains here is to make sure there is a real transfer that this holds for;
// a request without one must not be trusted. The state is not checked: a fast
// transfer may already have ended when its active event is handled.
bool SecureManifestRequest(WebRequest& request) {
  return request.IsOk() && request.GetNativeHandle() != nullptr;
}

}  // namespace installer
