#!/usr/bin/python3
# A stand-in for the watcher service: listens on 127.0.0.1:8765, answers HTTP with a short page,
# accepts WebSocket upgrades, and records each request's Origin and each text message it gets,
# one line each, in files under $HOME. Its pid goes to $HOME/watcher-pids. Each connection gets
# an "initial" snapshot with reminders importing paused and inbox routing running, and the two
# pause switches are answered as the watcher answers them.
import base64, hashlib, json, os, signal, socket, struct, sys, threading

home = os.environ["HOME"]
port = int(os.environ.get("STAND_IN_PORT", "8765"))
lock = threading.Lock()


def record(name, line):
    with lock, open(os.path.join(home, name), "a") as f:
        f.write(line + "\n")


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def send_text(conn, text):
    data = text.encode()
    if len(data) < 126:
        head = struct.pack(">BB", 0x81, len(data))
    elif len(data) < 65536:
        head = struct.pack(">BBH", 0x81, 126, len(data))
    else:
        head = struct.pack(">BBQ", 0x81, 127, len(data))
    conn.sendall(head + data)


PAUSE_REPLIES = {"set_pause_reminders": "pause_state_reminders",
                 "set_pause_inbox_routing": "pause_state_inbox_routing"}


def answer(conn, text):
    try:
        message = json.loads(text)
    except ValueError:
        return
    reply = PAUSE_REPLIES.get(message.get("type")) if isinstance(message, dict) else None
    if reply:
        send_text(conn, json.dumps({"type": reply, "timestamp": "2026-01-01T00:00:00+00:00",
                                    "paused": message.get("paused") is True}))


def serve_websocket(conn):
    send_text(conn, json.dumps({"type": "initial", "timestamp": "2026-01-01T00:00:00+00:00",
                                "projects": [], "paused_reminders": True,
                                "paused_inbox_routing": False, "reminder_count": 0}))
    while True:
        head = read_exact(conn, 2)
        opcode, length = head[0] & 0x0F, head[1] & 0x7F
        if length == 126:
            length = struct.unpack(">H", read_exact(conn, 2))[0]
        elif length == 127:
            length = struct.unpack(">Q", read_exact(conn, 8))[0]
        mask = read_exact(conn, 4) if head[1] & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(read_exact(conn, length)))
        if opcode == 8:
            return
        if opcode == 1:
            text = payload.decode("utf-8", "replace")
            record("ws-messages", text)
            answer(conn, text)


def handle(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        lines = request.split(b"\r\n\r\n")[0].decode("latin-1").split("\r\n")
        headers = {}
        for line in lines[1:]:
            key, _, value = line.partition(":")
            headers[key.strip().lower()] = value.strip()
        record("origins", headers.get("origin", "(none)"))
        if headers.get("upgrade", "").lower() == "websocket":
            accept = base64.b64encode(hashlib.sha1(
                (headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()
            ).digest()).decode()
            conn.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                          "Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept +
                          "\r\n\r\n").encode())
            serve_websocket(conn)
        else:
            body = b"stand-in watcher"
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n%s"
                         % (len(body), body))
    except (OSError, EOFError, KeyError):
        pass
    finally:
        conn.close()


def main():
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind(("127.0.0.1", port))
    server.listen(16)
    record("watcher-pids", str(os.getpid()))
    while True:
        conn, _ = server.accept()
        threading.Thread(target=handle, args=(conn,), daemon=True).start()


main()
