// One dashboard client of a running watcher: the size of its "initial" and the time from a task
// edit to the "update" it receives.
// Usage: update_bench PORT TARGET TASK_FILE EDITS SERVICE_PID DEFLATE(0|1)
//   TARGET is the WebSocket address path with its query ("/" for the plain form).
// Prints, one per line: initial_bytes, initial_wire_bytes, update_bytes, update_wire_bytes,
// latency_seconds (median, debounce included), cpu_ms (the service's CPU per edit, median).
// Wire bytes are what the socket received (TCP_INFO), so they count compression.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

double cpu_ms(const std::string& pid) {
  std::ifstream in("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name's closing parenthesis; utime and stime are the 12th and 13th.
  std::istringstream rest(text.substr(text.rfind(')') + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && rest >> field; ++i) {
    if (i == 12 || i == 13) ticks += std::atof(field.c_str());
  }
  return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// The C library's tcp_info stops before the byte counters the kernel appends.
struct TcpInfoWithBytes {
  tcp_info base;
  std::uint64_t pacing_rate, max_pacing_rate, bytes_acked, bytes_received;
};

unsigned long long wire_bytes(tcp::socket& socket) {
  TcpInfoWithBytes info{};
  socklen_t len = sizeof info;
  getsockopt(socket.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &len);
  return info.bytes_received;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: update_bench PORT TARGET TASK_FILE EDITS SERVICE_PID DEFLATE\n");
    return 2;
  }
  const std::string port = argv[1], target = argv[2], task_file = argv[3], pid = argv[5];
  const int edits = std::max(1, std::atoi(argv[4]));
  const bool deflate = std::atoi(argv[6]) != 0;

  asio::io_context io;
  websocket::stream<tcp::socket> ws(io);
  tcp::resolver resolver(io);
  asio::connect(ws.next_layer(), resolver.resolve("127.0.0.1", port));
  if (deflate) {
    websocket::permessage_deflate pmd;
    pmd.client_enable = true;
    ws.set_option(pmd);
  }
  ws.read_message_max(std::uint64_t(1) << 32);  // updates with history are large
  ws.handshake("localhost:" + port, target);

  auto read_message = [&](unsigned long long& wire) {
    beast::flat_buffer buffer;
    const auto before = wire_bytes(ws.next_layer());
    ws.read(buffer);
    wire = wire_bytes(ws.next_layer()) - before;
    return beast::buffers_to_string(buffer.data());
  };
  auto type_of = [](const std::string& m) {
    auto at = m.find("\"type\"");
    if (at == std::string::npos) return std::string();
    auto start = m.find('"', m.find(':', at) + 1) + 1;
    return m.substr(start, m.find('"', start) - start);
  };

  unsigned long long wire = 0;
  std::string initial;
  do {
    initial = read_message(wire);
  } while (type_of(initial) != "initial");
  std::printf("initial_bytes %zu\ninitial_wire_bytes %llu\n", initial.size(), wire);

  std::vector<double> latencies, cpus, sizes, wires;
  for (int i = 0; i < edits; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // let the last edit settle
    const double cpu_before = cpu_ms(pid);
    const auto start = std::chrono::steady_clock::now();
    {
      std::ofstream out(task_file, std::ios::app);
      out << "Edit " << i << ".\n";
    }
    std::string update;
    do {
      update = read_message(wire);
    } while (type_of(update) != "update");
    latencies.push_back(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cpus.push_back(cpu_ms(pid) - cpu_before);
    sizes.push_back(static_cast<double>(update.size()));
    wires.push_back(static_cast<double>(wire));
  }
  std::printf("update_bytes %.0f\nupdate_wire_bytes %.0f\n", median(sizes), median(wires));
  std::printf("latency_seconds %.4f\ncpu_ms %.1f\n", median(latencies), median(cpus));
  beast::error_code ignored;
  ws.close(websocket::close_code::normal, ignored);
  return 0;
}
