// Makes an HTTP request refuse redirects, so that a 3xx answer completes the
// request instead of being followed. Every request of the installer goes
// through it before any answer is accepted.
#ifndef INSTALLER_PREFLIGHT_SECURE_MANIFEST_REQUEST_H_
#define INSTALLER_PREFLIGHT_SECURE_MANIFEST_REQUEST_H_

#include "platform/web_request.h"

namespace installer {

// True when `request` is a running transfer whose redirects are refused;
// false when it has no native transfer to apply the policy to, in which case
// the caller must not trust the request.
bool SecureManifestRequest(WebRequest& request);

}  // namespace installer

#endif  // INSTALLER_PREFLIGHT_SECURE_MANIFEST_REQUEST_H_
