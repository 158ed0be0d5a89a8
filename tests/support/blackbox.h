#pragma once
// Support for black-box tests: a temporary home folder, a built program started in it with its
// output captured, and small HTTP and WebSocket clients that talk to it on 127.0.0.1.
//
//   TempHome home;
//   int port = free_port();
//   home.write(".varnholt-config.json", R"({"websocket_port": )" + std::to_string(port) + "}");
//   auto service = RunningProgram::start(built_program("watcher/varnholt-service"), home);
//   ASSERT_TRUE(service->wait_for_port(port));
//   WsClient client;
//   ASSERT_TRUE(client.connect(port));
//   auto initial = client.receive_json();            // the next message, parsed
//   client.send_json({{"type", "rescan"}});
//   auto update = client.receive_type("update");      // skips other messages
//
// Everything waits on a condition with a time limit; nothing sleeps a fixed time.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json.h"

namespace ostrel {
class ChildProcess;
}

namespace ostrel::test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds kDefaultWait = 15s;

// A whole file as bytes; "" when it is missing.
std::string read_file(const fs::path& path);
// Writes a whole file, creating its folders as needed.
void write_file(const fs::path& path, std::string_view content);

// A fresh folder under the system's temporary folder, removed with everything in it at the end.
class TempHome {
 public:
  TempHome();
  ~TempHome();
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  const fs::path& path() const { return path_; }
  // Writes a file below the home (folders created as needed); returns its path.
  fs::path write(const fs::path& relative, std::string_view content) const;
  std::string read(const fs::path& relative) const;  // "" when missing

 private:
  fs::path path_;
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int free_port();

// A program of the build: $OSTREL_BUILD_DIR/<relative> (CTest sets the variable).
fs::path built_program(const std::string& relative);

// Polls `condition` every 20 ms until it holds or `limit` passes.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = kDefaultWait);

// A started program with HOME set to a temporary home and its standard output and error captured
// in one file. Killed (its whole process group) at the end if it still runs.
class RunningProgram {
 public:
  struct Options {
    fs::path program;
    fs::path home;
    std::vector<std::pair<std::string, std::string>> env;  // set besides HOME
  };
  // `args` follow the program's name.
  static std::unique_ptr<RunningProgram> start(const Options& options,
                                               const std::vector<std::string>& args = {});
  static std::unique_ptr<RunningProgram> start(const fs::path& program, const TempHome& home) {
    return start(Options{program, home.path(), {}});
  }
  ~RunningProgram();

  pid_t pid() const;
  std::string log() const;                             // everything written so far
  std::size_t log_count(std::string_view text) const;  // lines containing `text`
  bool wait_for_log(std::string_view text, std::chrono::milliseconds limit = kDefaultWait) const;
  bool wait_for_port(int port, std::chrono::milliseconds limit = kDefaultWait) const;
  void signal(int sig) const;
  // The exit status (or minus the signal number), nullopt when it still runs after `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = kDefaultWait);

 private:
  RunningProgram(std::unique_ptr<ChildProcess> child, fs::path log_file);
  std::unique_ptr<ChildProcess> child_;
  fs::path log_file_;
  std::optional<int> status_;
};

struct HttpResult {
  int status = 0;                              // 0: no answer
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};
// GET http://127.0.0.1:<port><target>; `host` replaces the Host header ("127.0.0.1:<port>").
HttpResult http_get(int port, const std::string& target, const std::string& host = "");

// A WebSocket client on ws://127.0.0.1:<port><target>.
class WsClient {
 public:
  WsClient();
  ~WsClient();
  WsClient(const WsClient&) = delete;
  WsClient& operator=(const WsClient&) = delete;

  // Opens the connection, sending `origin` when not empty. When the server refuses the upgrade,
  // false and its HTTP status in *refused_status.
  bool connect(int port, const std::string& origin = "", int* refused_status = nullptr,
               const std::string& target = "/");
  bool send(const std::string& text);
  bool send_json(const ojson& message) { return send(message.dump()); }
  // The next message, or nullopt when none comes within `limit` or the connection ended.
  std::optional<std::string> receive(std::chrono::milliseconds limit = kDefaultWait);
  std::optional<ojson> receive_json(std::chrono::milliseconds limit = kDefaultWait);
  // The next message of that type; messages of other types are passed over.
  std::optional<ojson> receive_type(const std::string& type,
                                    std::chrono::milliseconds limit = kDefaultWait);
  bool closed() const;  // the server ended the connection
  void close();         // close handshake
  void drop();          // ends the TCP connection without a close handshake

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ostrel::test
