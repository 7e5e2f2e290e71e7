// The request Context now lives in desktop-app/internal/net; this name stays for the backend's
// files.
#include "desktop-app/internal/net/context.h"  // IWYU pragma: export
