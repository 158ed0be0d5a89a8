// The message socket on libsoup's WebSocket client, in the main thread's event loop.
#include <libsoup/soup.h>

#include "platform/message_socket.h"

namespace ostrel {

namespace {

// Delay before reconnecting after a failed connect or a closed connection.
constexpr guint kRetrySeconds = 3;
// Snapshots list every project with its tasks; libsoup's default limit is 128 KiB.
constexpr guint64 kMaxMessageBytes = 64ull << 20;

class SoupMessageSocket : public MessageSocket {
 public:
  explicit SoupMessageSocket(std::string url) : url_(std::move(url)) {
    session_ = soup_session_new();
    cancellable_ = g_cancellable_new();
  }

  // Cancelling first makes a pending connect finish as G_IO_ERROR_CANCELLED, so on_connected never
  // touches `this` after destruction. The retry timer is removed for the same reason.
  ~SoupMessageSocket() override {
    g_cancellable_cancel(cancellable_);
    if (retry_) g_source_remove(retry_);
    drop_connection();
    g_object_unref(cancellable_);
    g_object_unref(session_);
  }

  void start(Handlers handlers) override {
    handlers_ = std::move(handlers);
    connect();
  }

  bool send(const std::string& text) override {
    // Nothing is queued: with no open connection the text is dropped, and false tells the caller.
    if (!connected()) return false;
    soup_websocket_connection_send_text(connection_, text.c_str());
    return true;
  }

  bool connected() const override {
    return connection_ &&
           soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN;
  }

 private:
  void connect() {
    SoupMessage* message = soup_message_new("GET", url_.c_str());
    if (!message) return;  // not a valid address: nothing to connect to
    // Finishes in on_connected on the main loop, with `this` as user data.
    soup_session_websocket_connect_async(session_, message, nullptr, nullptr, G_PRIORITY_DEFAULT,
                                         cancellable_, on_connected, this);
    g_object_unref(message);
  }

  static void on_connected(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    SoupWebsocketConnection* connection =
        soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
    if (!connection) {
      // Cancelled: the socket is being destroyed and `data` may be gone.
      bool cancelled = g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED);
      g_error_free(error);
      // Other failures schedule another attempt. handlers_.closed is not called, because no
      // connection ever opened.
      if (!cancelled) static_cast<SoupMessageSocket*>(data)->retry_later();
      return;
    }
    auto* self = static_cast<SoupMessageSocket*>(data);
    self->connection_ = connection;
    // Lifts libsoup's incoming limit to kMaxMessageBytes (64 MiB).
    soup_websocket_connection_set_max_incoming_payload_size(connection, kMaxMessageBytes);
    g_signal_connect(connection, "message", G_CALLBACK(on_message), self);
    g_signal_connect(connection, "closed", G_CALLBACK(on_closed), self);
    if (self->handlers_.opened) self->handlers_.opened();
  }

  static void on_message(SoupWebsocketConnection*, gint type, GBytes* bytes, gpointer data) {
    auto* self = static_cast<SoupMessageSocket*>(data);
    if (type != SOUP_WEBSOCKET_DATA_TEXT || !self->handlers_.message) return;
    gsize size = 0;
    const char* text = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The GBytes length is used, so the text need not be terminated, and a null pointer becomes an
    // empty string.
    self->handlers_.message(std::string(text ? text : "", size));
  }

  static void on_closed(SoupWebsocketConnection*, gpointer data) {
    auto* self = static_cast<SoupMessageSocket*>(data);
    // Dropped before the closed handler runs, so connected() is already false inside it.
    self->drop_connection();
    if (self->handlers_.closed) self->handlers_.closed();
    self->retry_later();
  }

  void drop_connection() {
    if (!connection_) return;
    // Our handlers are detached first, so the close requested next does not call on_closed again.
    g_signal_handlers_disconnect_by_data(connection_, this);
    if (soup_websocket_connection_get_state(connection_) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection_, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    // Not released while it may still be emitting the signal that brought us here.
    g_idle_add_full(
        G_PRIORITY_DEFAULT_IDLE,
        [](gpointer c) -> gboolean {
          g_object_unref(c);
          return G_SOURCE_REMOVE;
        },
        connection_, nullptr);
    connection_ = nullptr;
  }

  void retry_later() {
    // At most one reconnect timer is pending, even if a failure and a close both ask for one.
    if (retry_) return;
    retry_ = g_timeout_add_seconds(
        kRetrySeconds,
        [](gpointer data) -> gboolean {
          auto* self = static_cast<SoupMessageSocket*>(data);
          // Cleared before reconnecting so that a later failure can schedule a new timer.
          self->retry_ = 0;
          self->connect();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  std::string url_;
  Handlers handlers_;
  SoupSession* session_ = nullptr;
  GCancellable* cancellable_ = nullptr;
  SoupWebsocketConnection* connection_ = nullptr;
  // Id of the pending reconnect timer, or 0 when none is pending.
  guint retry_ = 0;
};

}  // namespace

std::unique_ptr<MessageSocket> make_message_socket(const std::string& url) {
  return std::make_unique<SoupMessageSocket>(url);
}

}  // namespace ostrel
