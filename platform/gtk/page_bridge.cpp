// window.__OSTREL__: the page's calls into the app and the app's events to the page.
#include <memory>

#include "core/paths.h"
#include "core/url_policy.h"
#include "platform/gtk/app_window_gtk.h"

namespace ostrel {

namespace {

// Exists before any page script runs; the page cannot replace it.
constexpr const char* kBridgeScript = R"JS((() => {
  if (window.__OSTREL__ || !window.webkit || !window.webkit.messageHandlers.ostrel) return;
  const handler = window.webkit.messageHandlers.ostrel;
  const post = (message) => handler.postMessage(JSON.stringify(message)).then((text) => {
    const answer = JSON.parse(text);
    if (answer.ok) return answer.value;
    throw answer.error;
  });
  const listeners = new Map();
  const api = {
    invoke: (command, args) =>
      post({ kind: 'invoke', command: String(command), args: args === undefined ? {} : args }),
    listen: (event, handler) => {
      const key = String(event);
      if (!listeners.has(key)) listeners.set(key, new Set());
      listeners.get(key).add(handler);
      return () => { listeners.get(key).delete(handler); };
    },
    openUrl: (url) => post({ kind: 'open_url', url: String(url) }),
    pickFolder: (title) => post({ kind: 'pick_folder', title: title == null ? '' : String(title) }),
  };
  Object.defineProperty(api, '__emit', {
    value: (event, payload) => {
      for (const handler of [...(listeners.get(event) || [])]) {
        try { handler(payload); } catch (error) { console.error(error); }
      }
    },
  });
  Object.freeze(api);
  Object.defineProperty(window, '__OSTREL__', { value: api, writable: false, configurable: false });
})();)JS";

// One page call awaiting its answer; answered once, on the main thread.
struct PendingReply {
  // Referenced for as long as the struct lives, so the page's promise can still be resolved after
  // handle_page_message returns.
  WebKitScriptMessageReply* reply;
  JSCContext* context;
  // Takes its own references. shared_ptr copies held in callbacks keep one PendingReply alive
  // until the last of them runs.
  PendingReply(WebKitScriptMessageReply* r, JSCContext* c)
      : reply(webkit_script_message_reply_ref(r)), context(JSC_CONTEXT(g_object_ref(c))) {}
  ~PendingReply() {
    webkit_script_message_reply_unref(reply);
    g_object_unref(context);
  }
  void answer(const CommandReply& result) {
    ojson text = result.ok ? ojson{{"ok", true}, {"value", result.value}}
                           : ojson{{"ok", false}, {"error", result.error}};
    // Compact output. Invalid UTF-8 in values is replaced, so dump does not throw and an answer is
    // still sent.
    std::string json = text.dump(-1, ' ', false, ojson::error_handler_t::replace);
    JSCValue* value = jsc_value_new_string(context, json.c_str());
    // The page's postMessage promise resolves with this JSON text. The bridge script parses it and
    // throws answer.error when ok is false.
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
  }
};

// Lives on the heap from the dialog's creation until its response, and holds the dialog's
// reference.
struct FolderPick {
  std::shared_ptr<PendingReply> pending;
  GtkFileChooserNative* dialog;
};

void on_folder_chosen(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pick = static_cast<FolderPick*>(data);
  ojson value = nullptr;
  // Cancel or close still answers ok with a null value, so the page's promise resolves to null
  // instead of rejecting.
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      value = std::string(path);
      g_free(path);
    }
  }
  pick->pending->answer({true, value, ""});
  // The response handler is the only place where the dialog and the FolderPick are released.
  g_object_unref(pick->dialog);
  delete pick;
}

}  // namespace

const char* GtkAppWindow::bridge_script() {
  return kBridgeScript;
}

bool GtkAppWindow::showing_own_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  // A view with no URI yet does not count as the app's page.
  return uri && is_page_origin(uri, config_.page_origins);
}

void GtkAppWindow::handle_page_message(JSCValue* value, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
  // Checked on every message, so after the view navigates to another origin the page is refused.
  if (!showing_own_page()) {
    pending->answer({false, nullptr, "This page may not use the app's bridge"});
    return;
  }
  ojson message;
  if (jsc_value_is_string(value)) {
    gchar* text = jsc_value_to_string(value);
    // A message that is not a string or does not parse leaves `message` null, which falls through
    // to "Unknown bridge request".
    message = parse_json(text).value_or(ojson());
    g_free(text);
  }
  std::string kind = message.is_object() ? json_string(message, "kind") : "";
  if (kind == "invoke") {
    std::string command = json_string(message, "command");
    // Missing args become an empty object. The bridge script already sends {} for undefined.
    ojson args = message.contains("args") ? message["args"] : ojson::object();
    if (!command_handler_) {
      pending->answer({false, nullptr, "command " + command + " not found"});
      return;
    }
    // The command handler may call reply_fn at any time. post() moves the answer onto the window's
    // queue, where PendingReply expects to be answered. The lambda captures `this`.
    ReplyFn reply_fn = [this, pending](CommandReply result) {
      post([pending, result] { pending->answer(result); });
    };
    command_handler_(command, args, reply_fn);
  } else if (kind == "open_url") {
    std::string url = json_string(message, "url");
    // The error text echoes the rejected address back to the page.
    if (!is_web_url(url)) {
      pending->answer({false, nullptr, "Only http and https addresses can be opened: " + url});
    } else if (!open_in_browser(url)) {
      pending->answer({false, nullptr, "The browser could not be started"});
    } else {
      pending->answer({true, nullptr, ""});
    }
  } else if (kind == "pick_folder") {
    std::string title = json_string(message, "title");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.empty() ? "Choose a folder" : title.c_str(), GTK_WINDOW(window_),
        GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
    // The dialog starts in the home folder every time.
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), home_dir().c_str());
    // The shared_ptr copy inside keeps the reply alive until on_folder_chosen runs.
    auto* pick = new FolderPick{pending, dialog};
    g_signal_connect(dialog, "response", G_CALLBACK(on_folder_chosen), pick);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  } else {
    pending->answer({false, nullptr, "Unknown bridge request"});
  }
}

}  // namespace ostrel
