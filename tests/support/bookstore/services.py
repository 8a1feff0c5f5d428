"""One handler per service of the fake bookstore. Each takes the request
(see bookstore.Request) and returns (status, content type, body bytes) or
None for "not found". Later services (pages, search, dictionary) add their
handlers to SERVICES."""

import html
import os
import urllib.parse

ERROR_CODES = ["0003", "0004", "0005", "0006", "0007", "9000", "9001", "9002", "9003", "9900"]


def text(body, status=200):
    return status, "text/plain; charset=utf-8", body.encode("utf-8")


def page(title, body=""):
    return 200, "text/html; charset=utf-8", (
        "<html><head><title>%s</title></head><body>%s</body></html>" % (html.escape(title), body)).encode("utf-8")


def service_address(req, name):
    return "%s/svc/%s.aspx" % (req.origin, name)


# --- the services behind the entry point ---

def signin(req):
    book = req.query.get("bookid", "")
    origin = req.control.get("signin_origin", req.origin)
    return text("220 OK %s/signin/page?bookid=%s" % (origin, urllib.parse.quote(book)))


def mutelogin(req):
    if req.query.get("mlotp", "") != req.state.mute_token:
        return text("ERROR 9001 unknown token")
    session, mute = req.state.next_tokens()
    first = "" if req.control.get("empty_session") else session
    return text("220 OK " + req.coding.pair(first, mute))


def getuser(req):
    if req.query.get("otp", "") not in req.state.sessions | set(req.control.get("sessions", [])):
        return text("ERROR 9002 no session")
    return text("220 OK " + req.coding.value(req.control.get("user", "reader-042")))


def getmerchant(req):
    return text("220 OK " + req.coding.value(req.control.get("merchant", "M-0001")))


def log(req):
    record = req.coding.decode(req.query.get("Log", "")).decode("utf-8", "replace")
    status = int(req.control.get("log_status", 200))
    req.state.record("log", "%s %s %s" % (status, req.query.get("otp", ""), record))
    return text("logged", status)


def keepalive(req):
    return text("220 OK alive")


def getsearch(req):
    # The search page's address, not coded, with filler after "##".
    return text("220 OK %s/search/LibrarySearch.aspx##filler" % req.origin)


SERVICES = {
    "SIGNIN": signin,
    "MUTELOGIN": mutelogin,
    "GETUSER": getuser,
    "GETMERCHANT": getmerchant,
    "LOG": log,
    "KEEPALIVE": keepalive,
    "GETPAGE": keepalive,
    "GETDICT": keepalive,
    "GETSEARCH": getsearch,
}


# --- the sign-in page: a form whose post turns the title into the result ---

def signin_page(req):
    if req.method == "POST":
        form = urllib.parse.parse_qs(req.body.decode("utf-8", "replace"))
        if form.get("user", [""])[0] == "":
            return page("ERROR 9003 no user name")
        session, mute = req.state.next_tokens()
        return page("220 OK " + req.coding.pair(session, mute))
    return page("Sign in to the bookstore",
                '<form method="post" action="/signin/page"><input name="user"><input name="password" '
                'type="password"></form>')


# --- the update check and its installer ---

INSTALLER = b"MZ fake installer \x00\x01\x02" * 64


def viewer_version(req):
    version = req.control.get("version", "3.2.0")
    if req.control.get("version_answer"):
        return text(req.control["version_answer"])
    return text("220 OK %s %s/files/TamsoSetup.exe#ignored" % (version, req.origin))


def installer(req):
    return 200, "application/octet-stream", INSTALLER


# --- the page files of online books ---

def page_file(req):
    parts = req.path[len("/pages/"):].split("/")
    if len(parts) != 2 or any(p in ("", ".", "..") for p in parts):
        return None
    book, name = parts
    failures = int(req.control.get("page_fail", {}).get(name, 0))
    hit = req.state.count_page_hit(book + "/" + name)
    if failures < 0 or hit <= failures:
        return text("page server failure", 500)
    try:
        with open(os.path.join(req.state.folder, "pages", book, name), "rb") as f:
            return 200, "application/octet-stream", f.read()
    except OSError:
        return None


# --- the library search page: the viewer posts its form as UTF-16LE ---

def search_page(req):
    """Records every request (method, Content-Type, body in hex) in
    search.log. A post of the form answers the choice as the title
    "Tamso:<book>::<page>#<rest>": the first book of the form's booklist
    (or control "search_book") and control "search_page" (default 12);
    control "search_title" replaces the whole title, "search_wait" leaves
    the choice to the page's later title."""
    req.state.record("search", "%s %s %s" % (req.method, req.content_type or "-", req.body.hex() or "-"))
    if req.method != "POST":
        return page("Library search")
    try:
        if len(req.body) % 2:
            raise UnicodeDecodeError("utf-16-le", req.body, 0, 1, "odd length")
        form = urllib.parse.parse_qs(req.body.decode("utf-16-le"), keep_blank_values=True)
    except UnicodeDecodeError:
        return page("Tamso:ERROR 9003::#not UTF-16LE")
    if req.control.get("search_wait"):
        return page("Search results")
    if "search_title" in req.control:
        return page(req.control["search_title"])
    books = [b for b in form.get("booklist", [""])[0].split(":") if b]
    book = req.control.get("search_book", books[0] if books else "")
    return page("Tamso:%s::%s#x" % (book, req.control.get("search_page", "12")))
