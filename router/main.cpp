// ostrel-service: routes the primary inbox into project inboxes. Takes no arguments.
#include "router/ostrel_service.h"

int main() {
  ostrel::OstrelService service;
  return service.run();
}
