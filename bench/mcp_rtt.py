#!/usr/bin/env python3
"""Round trip of one call through `brovik mcp` against one line of `brovik batch`.

    bench/mcp_rtt.py BROVIK PORT [--runs N] [--playwright-mcp BIN]

Both run against the browser already listening on PORT, on a small page
with a counter button. For each, one process is started and kept: the
MCP server gets `initialize`, then N `tools/call` of evaluate (1+1) and N
of click (the button) followed by an evaluate that reads the counter; the
batch gets the same as lines, each written when the answer to the one
before has come (a click line prints nothing, so it is always followed
by the evaluate line that reads the counter, in both). Prints the
median and the 90th percentile of each, in milliseconds.

With --playwright-mcp (the playwright-mcp program of npm @playwright/mcp,
connected to the same browser with --cdp-endpoint), both servers also do
N times the same snapshot and click by the button's ref from it.
"""

import argparse
import json
import re
import statistics
import subprocess
import tempfile
import time
import urllib.parse

PAGE = "data:text/html," + urllib.parse.quote(
    '<button id="b" onclick="n++">+</button><script>var n = 0</script>')


class Mcp:
    def __init__(self, command, cwd=None):
        self.p = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True, bufsize=1, cwd=cwd)
        self.id = 0
        self.request("initialize", {"protocolVersion": "2025-06-18", "capabilities": {},
                                    "clientInfo": {"name": "bench", "version": "1"}})

    def request(self, method, params):
        self.id += 1
        self.p.stdin.write(json.dumps({"jsonrpc": "2.0", "id": self.id, "method": method, "params": params}) + "\n")
        self.p.stdin.flush()
        while True:
            answer = json.loads(self.p.stdout.readline())
            if "id" in answer:  # not a notification
                break
        assert answer.get("id") == self.id and "result" in answer, answer
        if method == "initialize":
            self.p.stdin.write(json.dumps({"jsonrpc": "2.0", "method": "notifications/initialized"}) + "\n")
        return answer["result"]

    def call(self, name, args):
        result = self.request("tools/call", {"name": name, "arguments": args})
        assert not result.get("isError"), result
        return "".join(c.get("text", "") for c in result["content"])

    def close(self):
        self.p.stdin.close()
        self.p.wait()


class Batch:
    def __init__(self, brovik, port):
        self.p = subprocess.Popen([brovik, "batch", "--port", str(port)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True, bufsize=1)

    def line(self, text, answers=True):
        self.p.stdin.write(text + "\n")
        self.p.stdin.flush()
        return self.p.stdout.readline() if answers else ""

    def close(self):
        self.p.stdin.close()
        self.p.wait()


def timed(fn, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        fn()
        times.append((time.perf_counter() - start) * 1000)
    times.sort()
    return statistics.median(times), times[int(len(times) * 0.9) - 1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("brovik")
    ap.add_argument("port", type=int)
    ap.add_argument("--runs", type=int, default=200)
    ap.add_argument("--playwright-mcp")
    a = ap.parse_args()

    m = Mcp([a.brovik, "mcp", "--port", str(a.port)])
    m.call("navigate", {"url": PAGE})
    assert m.call("evaluate", {"js": "1+1"}) == "2\n"
    mcp_eval = timed(lambda: m.call("evaluate", {"js": "1+1"}), a.runs)
    before = int(m.call("evaluate", {"js": "n"}))
    mcp_click = timed(lambda: (m.call("click", {"selector": "#b"}), m.call("evaluate", {"js": "n"})), a.runs)
    assert int(m.call("evaluate", {"js": "n"})) == before + a.runs
    m.close()

    b = Batch(a.brovik, a.port)
    b.line("navigate --url '" + PAGE + "'", answers=False)
    assert b.line("evaluate --js 1+1") == "2\n"
    batch_eval = timed(lambda: b.line("evaluate --js 1+1"), a.runs)
    before = int(b.line("evaluate --js n"))
    batch_click = timed(lambda: (b.line("click --selector '#b'", answers=False), b.line("evaluate --js n")), a.runs)
    assert int(b.line("evaluate --js n")) == before + a.runs
    b.close()

    rows = [("mcp evaluate", mcp_eval), ("batch evaluate", batch_eval),
            ("mcp click + evaluate", mcp_click), ("batch click + evaluate", batch_click)]

    if a.playwright_mcp:
        def snapshot_click(server, snapshot, click):
            outline = server.call(snapshot, {})
            ref = re.search(r'button "\+"[^\n]*?ref=([^\]\s]+)', outline).group(1)
            server.call(click, {"element": "+", "target": ref} if click == "browser_click" else {"ref": ref})

        m = Mcp([a.brovik, "mcp", "--port", str(a.port)])
        m.call("navigate", {"url": PAGE})
        rows.append(("brovik snapshot + click", timed(lambda: snapshot_click(m, "snapshot", "click"), a.runs)))
        m.close()
        # It saves snapshots under its working directory: a scratch one.
        scratch = tempfile.TemporaryDirectory()
        pw = Mcp([a.playwright_mcp, "--cdp-endpoint", f"http://127.0.0.1:{a.port}"], cwd=scratch.name)
        pw.call("browser_navigate", {"url": PAGE})
        rows.append(("playwright snapshot + click",
                     timed(lambda: snapshot_click(pw, "browser_snapshot", "browser_click"), a.runs)))
        pw.close()
        scratch.cleanup()

    print(f"{'case':28} {'median ms':>10} {'p90 ms':>8}")
    for name, (med, p90) in rows:
        print(f"{name:28} {med:10.2f} {p90:8.2f}")


if __name__ == "__main__":
    main()
