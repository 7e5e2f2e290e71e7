// The storage receiver: an HTTPS server on 127.0.0.1 that accepts the
// presigned PUTs of FileService upload addresses and serves stored files.
//
//   PUT /uploads/<file id>?X-Amz-Signature=<secret>  stores the body: 200;
//       403 for an unknown file or a wrong signature; a scripted failure
//       status from Core::storage_failures otherwise.
//   GET /files/<file id>  the completed file's bytes with its content type.
//
// Every PUT is logged in Core's request log. Handlers take Core::mu briefly.
// The same server also answers the bots HTTPS API (bots_http.h) when given
// one.
#ifndef CORVA_TESTING_LOCALSERVICE_STORAGE_H_
#define CORVA_TESTING_LOCALSERVICE_STORAGE_H_

#include <expected>
#include <memory>
#include <string>
#include <thread>

#include "internal/status/status.h"
#include "testing/localservice/core.h"
#include "testing/localservice/test_ca.h"

namespace httplib {
class SSLServer;
}

namespace corva::localservice {

class BotsHttp;

class StorageServer {
 public:
  // `bots` (may be null) must outlive the server.
  explicit StorageServer(Core* core, BotsHttp* bots = nullptr);
  ~StorageServer();  // Stops.
  StorageServer(const StorageServer&) = delete;
  StorageServer& operator=(const StorageServer&) = delete;

  // Listens on 127.0.0.1:`port` (0: any free port); returns the port.
  [[nodiscard]] corva::Result<int> Start(const TestCa& ca, int port);
  void Stop();

 private:
  Core* core_;
  BotsHttp* bots_;
  std::unique_ptr<httplib::SSLServer> server_;
  std::thread thread_;
};

}  // namespace corva::localservice

#endif  // CORVA_TESTING_LOCALSERVICE_STORAGE_H_
