#!/usr/bin/python3
"""A headless browser loads the edit page of the pump's label, holding markup, from the object server.

Usage: objserver_browser.py HOST PORT WORKDIR. The page's title and heading must be the object
name and the element, its textarea the reply text of the same GET, and the label's markup
must show as text: its script would rename the document, and the title must stay. Exits 77
when no browser can start here, 1 on a failed check.
"""
import html.parser
import http.client
import os
import shutil
import signal
import subprocess
import sys

HOST, PORT, WORK = sys.argv[1], int(sys.argv[2]), sys.argv[3]
SERVER = f"{HOST}:{PORT}"
PUMP = f"{SERVER}/resources/root/pump"
HOSTILE = "</textarea><script>document.title='owned'</script><b>bold</b>"
NO_BROWSER = 77
for variable in ("http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"):
    os.environ.pop(variable, None)


def request(method, url, body=None):
    conn = http.client.HTTPConnection(HOST, PORT, timeout=20)
    try:
        conn.request(method, url, body=body)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def dump_dom(url):
    """(exit status, DOM text) of one headless load; the browser's processes end with it."""
    browser = shutil.which("chromium")
    if not browser:
        return None, ""
    profile = os.path.join(WORK, "browser-profile")
    cmd = [browser, "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
           "--no-proxy-server", "--no-first-run", "--disable-extensions", f"--user-data-dir={profile}",
           "--dump-dom", url]
    proc = subprocess.Popen(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=120)
    except subprocess.TimeoutExpired:
        out, err = b"", b"timed out"
    finally:
        # Helper processes the browser started live in its session; none outlives the load.
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        shutil.rmtree(profile, ignore_errors=True)
    if proc.returncode != 0:
        sys.stderr.write(err.decode("utf-8", "replace")[-2000:])
    return proc.returncode, out.decode("utf-8", "replace")


class Page(html.parser.HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.texts = {"title": "", "h1": "", "textarea": "", "script": "", "b": ""}
        self.counts = {}
        self.open = []

    def handle_starttag(self, tag, attrs):
        self.counts[tag] = self.counts.get(tag, 0) + 1
        self.open.append(tag)

    def handle_endtag(self, tag):
        if tag in self.open:
            del self.open[len(self.open) - 1 - self.open[::-1].index(tag):]

    def handle_data(self, data):
        for tag in self.open:
            if tag in self.texts:
                self.texts[tag] += data


def main():
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)
            print("FAIL:", what, flush=True)

    status, _ = request("PUT", "/resources/root/pump&label", HOSTILE.encode())
    check(status == 200, f"PUT of the label: {status}")
    query = "?format=json&edit="
    status, reply = request("GET", "/resources/root/pump&label?format=json")
    check(status == 200, f"GET of the label: {status}")
    expected_text = reply.decode("latin-1").replace("\r\n", "\n")
    check(HOSTILE.replace('"', '\\"') in expected_text, f"label not in the reply: {expected_text!r}")

    code, dom = dump_dom(f"http://{SERVER}/resources/root/pump&label{query}")
    if code != 0 or "<html" not in dom.lower():
        probe, probe_dom = dump_dom("data:text/html,<title>up</title>")
        if probe != 0 or "up" not in probe_dom:
            print(f"the browser does not start (exit {probe})")
            sys.exit(NO_BROWSER)
        check(False, f"the browser could not load the edit page (exit {code}): {dom[:300]!r}")
    else:
        page = Page()
        page.feed(dom)
        title = f"{PUMP} label"
        check(page.texts["title"] == title, f"title {page.texts['title']!r} != {title!r}")
        check(page.texts["h1"].strip() == title, f"heading {page.texts['h1']!r} != {title!r}")
        check(page.counts.get("textarea") == 1, f"textareas: {page.counts.get('textarea')}")
        check(page.texts["textarea"] == expected_text,
              f"textarea {page.texts['textarea']!r} != reply text {expected_text!r}")
        # The label's markup made no element: one script (the page's own), no bold text.
        check(page.counts.get("script") == 1, f"scripts in the page: {page.counts.get('script')}")
        check(page.counts.get("b", 0) == 0, "the label's <b> became an element")
        check("owned" not in page.texts["title"], "the label's script ran")
        check("/commands/edit/" in page.texts["script"], "the save script does not post to /commands/edit/")

    status, _ = request("PUT", "/resources/root/pump&label", b"abc")
    check(status == 200, f"label restored: {status}")
    print(f"{len(failures)} failed checks" if failures else "all checks passed")
    sys.exit(1 if failures else 0)


main()
