// One routing pass over a prepared inbox, for router_bench.sh. Usage: router_bench_pass INBOX
// FILTERS. Prints the number of notes moved; the pass's log goes to standard error.
#include <cstdio>

#include "router/inbox_router.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s INBOX FILTERS\n", argv[0]);
    return 2;
  }
  ostrel::ojson config = {
      {"inbox_routing", {{"enabled", true}, {"inbox_dir", argv[1]}, {"filters_path", argv[2]}}}};
  // Rules only: the fallbacks are measured on their own.
  ostrel::InboxRouter router(config, nullptr, ostrel::RouterFallbacks{});
  ostrel::FileRouteResult result = router.route_files();
  std::printf("%d\n", result.moved);
  return result.errors == 0 ? 0 : 1;
}
