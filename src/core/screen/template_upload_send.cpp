// The upload worker's destination in the program: the release server, through the
// process-wide server client. Only reached with ENABLE_CLOUD_TEMPLATE_SYNC on.
#include "core/screen/template_uploader.hpp"
#include "core/update/server_client.hpp"

namespace kvaro {

void send_template_to_server(const TemplateUploadItem& item) {
  (void)update::get_server_client()->upload_template(item.number, item.png, item.confidence, item.method);
}

}  // namespace kvaro
