// Systems other than Windows keep their proxy in the environment, which libcurl's variables
// already cover: there is nothing more to ask, and no sign-in of the system's user to give.
#include "pipeline/system/proxy_settings.h"
#include "pipeline/system/proxy_sign_in.h"

std::optional<QString> querySystemProxy(const QUrl &, const std::atomic<bool> &) { return std::nullopt; }

void applyProxySignIn(void *, bool) {}
