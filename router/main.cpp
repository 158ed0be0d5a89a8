// ostrel-service: routes the primary inbox into project inboxes. Takes no arguments.
#include "platform/platform.h"
#include "router/ostrel_service.h"

int main() {
  ostrel::OstrelService service(ostrel::make_platform());
  return service.run();
}
