// The HTTPS test fixture now lives in desktop-app/internal/net; this name stays for the backend's tests.
#include "desktop-app/internal/net/https_fixture.h"  // IWYU pragma: export
