#pragma once
// Proxy sign-in for a libcurl handle. A proxy address with a name and password of its own signs
// in with those, by whatever scheme the proxy asks for. Without one, on Windows: the account the
// user is logged in with (Negotiate or NTLM through SSPI, no password of the installer's own);
// nothing elsewhere.
void applyProxySignIn(void *curlHandle, bool proxyHasCredentials);
