#pragma once
// Proxy sign-in with the account the user is logged in with (Windows: Negotiate or NTLM through
// SSPI, without a password of the installer's own); nothing elsewhere. Takes a libcurl handle.
void applyProxySignIn(void *curlHandle);
