// Opens the watcher connection while the app's script is still on its way, and keeps what arrives
// until the app takes the socket over (takeEarlySocket in src/api/ws_client.ts), so the first
// snapshot is not held back by the download and start of the app. The address follows
// websocketUrl in that file; its tests hold the two together. A classic script file (not inline)
// keeps it within a strict content security policy.
(function () {
  var loc = window.location;
  var ask = '/?task_history=changed';
  var url =
    window.__OSTREL__ || !/^https?:$/.test(loc.protocol) || loc.port === '5966'
      ? 'ws://localhost:8765' + ask
      : (loc.protocol === 'https:' ? 'wss:' : 'ws:') + '//' + loc.host + ask;
  var socket;
  try {
    socket = new WebSocket(url);
  } catch (e) {
    return;
  }
  var early = { url: url, socket: socket, messages: [] };
  socket.onmessage = function (ev) {
    early.messages.push(ev.data);
  };
  window.__ostrelEarlySocket = early;
})();
