// The HTTPS transport now lives in desktop-app/internal/net; this name stays for the backend's
// files.
#include "desktop-app/internal/net/https.h"  // IWYU pragma: export
