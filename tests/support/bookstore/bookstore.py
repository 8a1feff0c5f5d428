#!/usr/bin/env python3
"""A fake bookstore service for the tests, over HTTPS on loopback.

    bookstore.py --port N --cert C --key K --folder F --aes-key B64 --aes-iv B64
                 [--page-port N] [--http-page-port N]

Serves "<any base>/AccessPointAsk2.aspx?service=NAME", which answers the
coded address of NAME's handler (services.py), the sign-in page,
"/GlobalAPIs/ViewerVersion2.aspx" with its installer,
"/GlobalAPIs/InstitutionLibraryAsk.aspx", the dictionary's search page
"/dict/search.aspx?q=WORD", and the page files of online books,
F/pages/<book>/<name>, as "/pages/<book>/<name>" (GETPAGE lists them).
Page servers of their own serve the same page files and nothing else:
--page-port over HTTPS (the same certificate), --http-page-port over plain
HTTP; a book's pages come from one when control "page_base" names it.
Writes its port to F/bookstore.port (--port 0: a free one) and its pid to
F/bookstore.pid once every server listens, and one line per request, of
any of its servers, to F/requests.log ("METHOD path?query") and to
F/served.log ("METHOD scheme://host:port/path?query", the host and port
the request's Host names); received usage records go to
F/log.log, keep-alive calls to F/keepalive.log ("otp bookid user") and the
dictionary's words to F/dict.log.

F/control.json, read on every request, sets the modes of the answers:
  {"error": {"SIGNIN": "9001"}}        the service answers "ERROR 9001 ..."
  {"entry_error": {"SIGNIN": "0003"}}  the entry point answers the error
                                       (coded, plain for GETUSER)
  {"entry_down": ["/book1/"]}          bases whose entry point gives nothing
  {"slow": {"SIGNIN": 1.5}}            seconds to wait before answering
  {"broken": {"SIGNIN": "garbage"}}    "garbage" (not Base64), "close" (no
                                       answer), "status500"
  {"slow": {"PAGE": 0.5}}, {"broken": {"PAGE": "status500"}}
                                       the same for every page file
  {"hold": ["PAGE"]}, {"hold": ["P0001.tmb"]}
                                       the answers of that service, or of
                                       that file, wait (the request is in
                                       requests.log) until the control no
                                       longer names them (twenty minutes at most)
  {"page_fail": {"P0002.tmb": 2}}      the first 2 requests of that page
                                       file answer 500 (-1: every one)
  {"redirects": {"https://127.0.0.1:P/files/TamsoSetup.exe":
                 "https://localhost:P/files/TamsoSetup.exe"}}
                                       a request of that address (the Host
                                       it names, the path without query)
                                       answers 302 to the location
                                       ("redirect_status" sets another 3xx)
  {"trickle": {"VERSION": 0.2}}        the head (with the service's status)
                                       at once, then a body that never
                                       ends, one byte every 0.2 s (a page's
                                       head gives the page's length)
  {"trickle_all": {"VERSION": 0.2}}    the same from the first byte of the
                                       status line on
  {"endless": ["VERSION"]}             a gigabyte's Content-Length and a body
                                       sent as fast as the client takes it,
                                       until it goes
  {"unsized": ["P0004.tmb"]}           the same without a Content-Length (the
                                       body ends only with the connection)
  {"huge": {"P0004.tmb": 2147483648}}  that Content-Length, and a body sent
                                       as fast as the client takes it
  {"page_body": {"P0004.tmb": "<html>..."}}
                                       that text (text/html) in place of the
                                       page file
  {"broken": {"P0004.tmb": "truncate"}}
                                       the page's Content-Length, half its
                                       bytes, and the connection closed
Every mode keyed by a service ("slow", "broken", "hold", "trickle",
"trickle_all", "endless", "unsized", "huge") also takes a page file's name,
so one page of a book answers badly while the others are good.
and the values the handlers use (see services.py): "user", "merchant",
"mute_token", "empty_session", "sessions" (further sessions GETUSER knows),
"signin_origin" (the sign-in page's scheme and host), "log_status",
"version", "version_answer", "page_list" ({book: "a|b"}, the GETPAGE list),
"page_base" (the GETPAGE address base), "no_dict" (books without a
dictionary), "dict_template" (the search address template), "dict_size"
([width, height], or null for none), "library_answer" (the whole
institution-library answer), and for the library search page
(/search/LibrarySearch.aspx, its requests in F/search.log) "search_book",
"search_page", "search_title", "search_wait".
"""

import argparse
import json
import os
import ssl
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import coding
import services


class State:
    """What the service remembers between requests."""

    def __init__(self, folder):
        self.folder = folder
        self.lock = threading.Lock()
        self.sessions = set()
        self.counter = 0
        self.mute_token = "MUTE-0"
        self.page_hits = {}
        self.last_control = None

    def read_control(self):
        try:
            with open(os.path.join(self.folder, "control.json"), encoding="utf-8") as f:
                return json.load(f)
        except (OSError, ValueError):
            return {}

    def control(self):
        data = self.read_control()
        with self.lock:
            # "page_fail" counts the requests made since the control changed.
            if data != self.last_control:
                self.last_control = data
                self.page_hits = {}
        if "mute_token" in data:
            self.mute_token = data["mute_token"]
        return data

    def next_tokens(self):
        with self.lock:
            self.counter += 1
            session = "SESSION-%d" % self.counter
            self.mute_token = "MUTE-%d" % self.counter
            self.sessions.add(session)
            return session, self.mute_token

    def hold(self, service, path):
        """Waits while "hold" in the control names the service or the file
        the path ends with; the test lets the answer go by changing the
        control. Twenty minutes at most (a test's own limit), so that no
        answer waits for good."""
        keys = {service, path.rsplit("/", 1)[-1]}
        end = time.monotonic() + 1200
        while time.monotonic() < end and keys & set(self.read_control().get("hold", [])):
            time.sleep(0.01)

    def count_page_hit(self, name):
        """How many times the page file was asked for, this one included."""
        with self.lock:
            self.page_hits[name] = self.page_hits.get(name, 0) + 1
            return self.page_hits[name]

    def record(self, name, line):
        with self.lock, open(os.path.join(self.folder, name + ".log"), "a", encoding="utf-8") as f:
            f.write(line + "\n")


class Request:
    def __init__(self, handler, state, code):
        parts = urllib.parse.urlsplit(handler.path)
        self.method = handler.command
        self.path = parts.path
        self.raw_query = parts.query
        self.query = {k: v[0] for k, v in urllib.parse.parse_qs(parts.query, keep_blank_values=True).items()}
        length = int(handler.headers.get("Content-Length") or 0)
        self.body = handler.rfile.read(length) if length else b""
        self.content_type = handler.headers.get("Content-Type", "")
        self.origin = "%s://%s" % (handler.server.scheme, handler.headers.get("Host") or "127.0.0.1")
        self.state = state
        self.control = state.control()
        self.coding = code


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def do_GET(self):
        self.answer()

    def do_POST(self):
        self.answer()

    def answer(self):
        req = Request(self, self.server.state, self.server.coding)
        self.server.state.record("requests", "%s %s" % (req.method, self.path))
        self.server.state.record("served", "%s %s%s" % (req.method, req.origin, self.path))
        location = req.control.get("redirects", {}).get(req.origin + req.path)
        if location:
            self.send_response(int(req.control.get("redirect_status", 302)))
            self.send_header("Location", location)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        service, result = self.route(req)
        self.server.state.hold(service, req.path)
        # A mode names the service, or (for a page) the page file.
        keys = [k for k in (service, req.path.rsplit("/", 1)[-1] if service == "PAGE" else None) if k]

        def setting(mode):
            table = req.control.get(mode, {})
            for key in keys:
                if isinstance(table, dict) and key in table:
                    return table[key]
                if isinstance(table, list) and key in table:
                    return True
            return None

        # The head of an answer that never ends has the service's status; a
        # page's has its own length (a page that trickles is a page).
        head = self.endless_head(result[0] if result else 404,
                                 len(result[2]) if result and service == "PAGE" else 1073741824)
        for mode, whole in (("trickle", False), ("trickle_all", True)):
            interval = setting(mode)
            if interval:
                self.trickle(head, float(interval), whole)
                return
        if setting("endless"):
            self.endless(head)
            return
        if setting("unsized"):
            self.endless(b"HTTP/1.1 200 Answer\r\nContent-Type: application/octet-stream\r\n"
                         b"Connection: close\r\n\r\n")
            return
        huge = setting("huge")
        if huge:
            self.endless(b"HTTP/1.1 200 Answer\r\nContent-Type: application/octet-stream\r\n"
                         b"Content-Length: %d\r\n\r\n" % int(huge))
            return
        body = setting("page_body")
        if body is not None:
            result = 200, "text/html; charset=utf-8", str(body).encode("utf-8")
        mode = setting("broken")
        delay = setting("slow")
        if delay:
            time.sleep(float(delay))
        if mode == "close":
            self.close_connection = True
            self.connection.shutdown(2)
            return
        if mode == "truncate" and result:
            status, ctype, whole = result
            self.close_connection = True
            self.send_response(status)
            self.send_header("Content-Type", ctype)
            self.send_header("Content-Length", str(len(whole)))
            self.end_headers()
            self.wfile.write(whole[: len(whole) // 2])
            self.wfile.flush()
            self.connection.shutdown(2)
            return
        if mode == "garbage":
            result = services.text("220 OK !!not*base64!!")
        elif mode == "status500":
            result = services.text("server failure", 500)
        if result is None:
            result = services.text("not found", 404)
        status, ctype, body = result
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    @staticmethod
    def endless_head(status, length):
        """The head of an answer whose body has that length."""
        return (b"HTTP/1.1 %d Answer\r\nContent-Type: text/plain\r\n"
                b"Content-Length: %d\r\n\r\n" % (status, length))

    def trickle(self, head, interval, whole):
        """One byte every `interval` seconds, until the client goes."""
        self.close_connection = True
        try:
            if not whole:
                self.wfile.write(head)
                head = b""
            sent = 0
            while True:
                self.wfile.write(head[sent:sent + 1] if sent < len(head) else b"2")
                sent += 1
                time.sleep(interval)
        except (OSError, ValueError):
            pass

    def endless(self, head):
        """Bytes as fast as the client takes them, until it goes."""
        self.close_connection = True
        block = b"220 OK " * 9362
        try:
            self.wfile.write(head)
            while True:
                self.wfile.write(block)
        except (OSError, ValueError):
            pass

    def route(self, req):
        """(service name for the modes, answer)."""
        if self.server.pages_only and not req.path.startswith("/pages/"):
            return None, None
        if req.path.endswith("/AccessPointAsk2.aspx"):
            name = req.query.get("service", "")
            base = req.path[: -len("AccessPointAsk2.aspx")]
            if base in req.control.get("entry_down", []):
                return "entry:" + name, services.text("")
            error = req.control.get("entry_error", {}).get(name)
            if error:
                answer = "ERROR %s" % error
                return "entry:" + name, services.text(answer if name == "GETUSER" else req.coding.value(answer))
            if name not in services.SERVICES:
                return "entry:" + name, None
            return "entry:" + name, services.text(req.coding.value(services.service_address(req, name)))
        if req.path.startswith("/svc/") and req.path.endswith(".aspx"):
            name = req.path[len("/svc/"):-len(".aspx")]
            handler = services.SERVICES.get(name)
            if handler is None:
                return name, None
            error = req.control.get("error", {}).get(name)
            if error:
                return name, services.text("ERROR %s answer code" % error)
            return name, handler(req)
        if req.path == "/signin/page":
            return "SIGNINPAGE", services.signin_page(req)
        if req.path.endswith("/InstitutionLibraryAsk.aspx"):
            return "LIBRARY", services.institution_library(req)
        if req.path == "/dict/search.aspx":
            return "DICT", services.dict_search(req)
        if req.path == "/search/LibrarySearch.aspx":
            return "SEARCHPAGE", services.search_page(req)
        if req.path.endswith("/ViewerVersion2.aspx"):
            return "VERSION", services.viewer_version(req)
        if req.path.startswith("/pages/"):
            return "PAGE", services.page_file(req)
        if req.path == "/files/TamsoSetup.exe":
            return "INSTALLER", services.installer(req)
        return None, None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--folder", required=True)
    parser.add_argument("--aes-key", required=True)
    parser.add_argument("--aes-iv", required=True)
    parser.add_argument("--page-port", type=int)
    parser.add_argument("--http-page-port", type=int)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    state = State(args.folder)
    code = coding.Coding(args.aes_key, args.aes_iv)

    def listen(port, scheme, pages_only):
        server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
        server.daemon_threads = True
        if scheme == "https":
            server.socket = context.wrap_socket(server.socket, server_side=True)
        server.scheme = scheme
        server.pages_only = pages_only
        server.state = state
        server.coding = code
        return server

    server = listen(args.port, "https", False)
    pages = [listen(port, scheme, True)
             for port, scheme in ((args.page_port, "https"), (args.http_page_port, "http")) if port is not None]
    for page_server in pages:
        threading.Thread(target=page_server.serve_forever, daemon=True).start()
    # The port (chosen by the system for --port 0), then the pid: once the
    # pid is there every server listens.
    with open(os.path.join(args.folder, "bookstore.port"), "w") as f:
        f.write(str(server.server_address[1]))
    with open(os.path.join(args.folder, "bookstore.pid"), "w") as f:
        f.write(str(os.getpid()))
    server.serve_forever()


if __name__ == "__main__":
    main()
