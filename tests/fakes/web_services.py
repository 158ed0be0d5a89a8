#!/usr/bin/env python3
"""Plays the Notion API, Google's OAuth endpoints and the Gmail API on 127.0.0.1 for tests.

Answers come from the recorded-shape JSON in tests/fixtures. Every request is kept and listed at
GET /_requests (method, path, authorization present or not), so a test can check what was asked.

  web_services.py --port N [--notion-token T] [--tamper-state] [--busy-lists K]
"""
import argparse
import base64
import hashlib
import json
import os
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures")
TASKS = "d1d1d1d1111141118111111111111111"
NOTES = "d2d2d2d2222242228222222222222222"
ACCESS = "ya29.fresh-access"


def fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return f.read()


class State:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.requests = []
        self.challenges = {}  # code -> PKCE challenge
        self.busy_lists = args.busy_lists


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *_):
        pass

    @property
    def state(self):
        return self.server.state

    def reply(self, status, body="", content_type="application/json", headers=()):
        data = body.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(data)
        self.close_connection = True

    def record(self, body):
        with self.state.lock:
            self.state.requests.append({
                "method": self.command,
                "path": self.path,
                "authorization": self.headers.get("Authorization", ""),
                "body": body,
            })

    def do_GET(self):
        self.handle_any("")

    def do_POST(self):
        length = int(self.headers.get("Content-Length") or 0)
        self.handle_any(self.rfile.read(length).decode("utf-8", "replace"))

    def handle_any(self, body):
        path, _, query = self.path.partition("?")
        if path == "/_requests":
            with self.state.lock:
                return self.reply(200, json.dumps(self.state.requests))
        self.record(body)
        if path.startswith("/v1/"):
            return self.notion(path, body)
        if path == "/o/oauth2/auth":
            return self.consent(urllib.parse.parse_qs(query))
        if path == "/token":
            return self.token(urllib.parse.parse_qs(body))
        if path.startswith("/gmail/v1/users/me/"):
            return self.gmail(path[len("/gmail/v1/users/me/"):], urllib.parse.parse_qs(query))
        self.reply(404, "{}")

    def notion(self, path, body):
        if self.headers.get("Authorization") != "Bearer " + self.state.args.notion_token:
            return self.reply(401, fixture("notion/unauthorized.json"))
        if path == "/v1/users/me":
            return self.reply(200, fixture("notion/users_me.json"))
        if path == "/v1/search":
            return self.reply(200, fixture("notion/search_databases.json"))
        if path == "/v1/databases/" + TASKS:
            return self.reply(200, fixture("notion/database_tasks.json"))
        if path == "/v1/databases/" + NOTES:
            return self.reply(200, fixture("notion/database_notes.json"))
        if path == "/v1/databases/" + TASKS + "/query":
            second = json.loads(body or "{}").get("start_cursor") == "cursor-2"
            return self.reply(200, fixture("notion/query_tasks_2.json" if second else "notion/query_tasks_1.json"))
        return self.reply(404, fixture("notion/not_found.json"))

    def consent(self, q):
        one = lambda k: q.get(k, [""])[0]
        code = "code-" + base64.urlsafe_b64encode(os.urandom(6)).decode()
        with self.state.lock:
            self.state.challenges[code] = one("code_challenge")
        state = "forged" if self.state.args.tamper_state else one("state")
        target = one("redirect_uri") + "?" + urllib.parse.urlencode({"state": state, "code": code, "scope": one("scope")})
        self.reply(302, "", "text/plain", [("Location", target)])

    def token(self, form):
        one = lambda k: form.get(k, [""])[0]
        if one("grant_type") == "authorization_code":
            with self.state.lock:
                challenge = self.state.challenges.pop(one("code"), None)
            digest = hashlib.sha256(one("code_verifier").encode()).digest()
            if challenge is None or base64.urlsafe_b64encode(digest).decode().rstrip("=") != challenge:
                return self.reply(400, json.dumps({"error": "invalid_grant", "error_description": "Bad code or verifier"}))
        elif one("grant_type") != "refresh_token" or not one("refresh_token"):
            return self.reply(400, json.dumps({"error": "unsupported_grant_type"}))
        self.reply(200, fixture("gmail/token.json"))

    def gmail(self, rest, q):
        if self.headers.get("Authorization") != "Bearer " + ACCESS:
            return self.reply(401, json.dumps({"error": {"code": 401, "message": "Invalid Credentials"}}))
        if rest == "profile":
            return self.reply(200, fixture("gmail/profile.json"))
        if rest == "messages":
            with self.state.lock:
                busy = self.state.busy_lists > 0
                self.state.busy_lists -= 1 if busy else 0
            if busy:
                return self.reply(429, json.dumps({"error": {"code": 429, "message": "Rate Limit Exceeded"}}), headers=[("Retry-After", "1")])
            return self.reply(200, fixture("gmail/messages.json"))
        if rest.startswith("messages/") and q.get("format") == ["full"]:
            name = "gmail/message_%s.json" % rest[len("messages/"):]
            if os.path.exists(os.path.join(FIXTURES, name)):
                return self.reply(200, fixture(name))
        if rest == "labels":
            return self.reply(200, fixture("gmail/labels.json"))
        self.reply(404, json.dumps({"error": {"code": 404, "message": "Not Found"}}))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--notion-token", default="secret_good")
    parser.add_argument("--tamper-state", action="store_true")
    parser.add_argument("--busy-lists", type=int, default=0)
    args = parser.parse_args()
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.state = State(args)
    print("listening", args.port, flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
