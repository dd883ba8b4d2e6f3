#!/usr/bin/env python3
"""The benchmark proper; bench/run builds what it needs and calls it.

Starts a headless Chromium and the loopback fixture site, measures brovik
side by side with the protocol floor (bench/floor.c) and a Node.js script
using chrome-remote-interface (bench/cri.js), and writes a markdown report
to standard output and to <out>/results.md (raw figures in <out>/results.json,
hyperfine's exports and callgrind's profiles beside them).
"""
import argparse
import datetime
import json
import os
import platform
import re
import shlex
import shutil
import signal
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))

CHROMIUM_SWITCHES = [
    "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
    "--disable-background-networking", "--disable-component-update", "--disable-sync",
    "--disable-dev-shm-usage", "--window-size=1280,800",
]
FULL_PAGE_WIDTH = 1280  # the window width, which brovik's full-page clip also uses

# Targets of the issue, as (what, limit).
TARGETS = {
    "evaluate_floor": 1.15,   # brovik / floor, at most
    "evaluate_node": 30.0,    # node / brovik, at least
    "get_html_floor": 1.10,   # brovik / floor, at most
    "screenshot_cpu": 0.10,   # brovik CPU / browser capture time, at most
    "har_cpu": 0.05,          # brovik CPU / wall, at most
    "batch_oneshot": 15.0,    # 100 one-shot calls / one batch of 100 lines, at least
    "batch_floor": 1.5,       # one batch of 100 lines / floor's 100 evaluations on one session, at most
    "help_instr": 30_000,     # instructions of `help` with eight variables (env -i), at most
    "snapshot_floor": 2.0,    # snapshot --interactive / floor's one getFullAXTree call, at most
    "snapshot_chars": 50,     # characters of snapshot --interactive per actionable element, at most
}


def log(*a):
    print(*a, file=sys.stderr, flush=True)


class Skip(Exception):
    pass


# --- processes ------------------------------------------------------------

class Services:
    """The fixture site and the browser; both stopped (with their process
    groups, by id) when the run ends."""

    def __init__(self, out):
        self.out = out
        self.procs = []
        self.profile = None

    def start_site(self, root):
        port_file = os.path.join(self.out, "site.port")
        if os.path.exists(port_file):
            os.unlink(port_file)
        p = subprocess.Popen([sys.executable, os.path.join(HERE, "serve.py"), root, port_file],
                             start_new_session=True, stdin=subprocess.DEVNULL)
        self.procs.append(p)
        deadline = time.time() + 15
        while not os.path.exists(port_file):
            if p.poll() is not None or time.time() > deadline:
                raise RuntimeError("fixture site did not start")
            time.sleep(0.05)
        with open(port_file) as f:
            return int(f.read())

    def start_chromium(self, exe):
        self.profile = tempfile.mkdtemp(prefix="brovik-bench-chromium-")
        logf = open(os.path.join(self.out, "chromium.log"), "w")
        # Port 0: the browser takes a free port and writes it to
        # DevToolsActivePort, so no other process can take it meanwhile.
        args = [exe, *CHROMIUM_SWITCHES, "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
                "about:blank"]
        p = subprocess.Popen(args, start_new_session=True, stdin=subprocess.DEVNULL, stdout=logf, stderr=logf)
        self.procs.append(p)
        active = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.time() + 60
        port = 0
        while time.time() < deadline:
            if p.poll() is not None:
                raise RuntimeError("chromium exited; see " + logf.name)
            try:
                with open(active) as f:
                    first = f.readline().strip()
                if first:
                    port = int(first)
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=5) as r:
                        if any(t.get("type") == "page" for t in json.load(r)):
                            return port
            except (OSError, ValueError):
                pass
            time.sleep(0.1)
        raise RuntimeError("chromium did not come up; see " + logf.name)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                try:
                    os.killpg(p.pid, signal.SIGTERM)
                except ProcessLookupError:
                    pass
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    try:
                        os.killpg(p.pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
                    p.wait()
        if self.profile:
            shutil.rmtree(self.profile, ignore_errors=True)


def run(cmd, check=True, **kw):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    if check and r.returncode != 0:
        raise RuntimeError(f"{shlex.join(cmd)}: exit {r.returncode}: {r.stderr.decode(errors='replace')}")
    return r


def stop_daemons(home):
    """Stops the agent-browser daemons started with HOME=home (by their
    process ids: those whose environment names that home)."""
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        if b"HOME=" + home.encode() in environ and b"AGENT_BROWSER_DAEMON=1" in environ:
            try:
                os.kill(int(pid), signal.SIGTERM)
            except ProcessLookupError:
                pass


def brovik_or_skip(cmd):
    """Runs a brovik command once; a subcommand that is not built yet skips
    its case, any other failure is an error."""
    r = run(cmd, check=False)
    if r.returncode != 0:
        err = r.stderr.decode(errors="replace")
        if "no implementado" in err:
            raise Skip(err.strip())
        raise RuntimeError(f"{shlex.join(cmd)}: exit {r.returncode}: {err}")
    return r


def max_rss(cmd, n):
    """The largest peak resident set (KiB) of n runs of cmd, as GNU time
    reports it (a child of a small program: the memory of a parent such as
    this script, counted until the exec, stays out)."""
    peak = 0
    for _ in range(n):
        r = run(["/usr/bin/time", "-f", "%M", *cmd])
        peak = max(peak, int(r.stderr.decode().strip().splitlines()[-1]))
    return peak


def binary_size(path, args):
    """The executable's size as built and stripped, in bytes."""
    stripped = os.path.join(args.out, "brovik.stripped")
    run(["strip", "-o", stripped, path])
    size = {"file": os.path.getsize(path), "stripped": os.path.getsize(stripped)}
    os.unlink(stripped)
    return size


def rusage_runs(cmd, n, stdout_path=os.devnull, each=None):
    """Runs cmd n times; per run the wall time and the child's own CPU time
    (user + system, all its threads) in seconds."""
    walls, cpus = [], []
    exe = shutil.which(cmd[0]) or cmd[0]
    for i in range(n):
        fd = os.open(stdout_path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
        t0 = time.perf_counter()
        pid = os.posix_spawn(exe, cmd, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, fd, 1)])
        _, status, ru = os.wait4(pid, 0)
        wall = time.perf_counter() - t0
        os.close(fd)
        if os.waitstatus_to_exitcode(status) != 0:
            raise RuntimeError(f"{shlex.join(cmd)}: exit {os.waitstatus_to_exitcode(status)}")
        walls.append(wall)
        cpus.append(ru.ru_utime + ru.ru_stime)
        if each:
            each(i)
    return walls, cpus


def hyperfine(name, commands, args, runs=None, prepare=None, env=None):
    """Runs hyperfine on {label: argv}; returns {label: figures}.

    The runs are split into args.rounds rounds, each one hyperfine call that
    runs every command in turn (in a rotated order from round to round), so
    that a change in the machine's load falls on all commands alike. The
    figures pool every round's timed runs: median, mean, standard deviation,
    minimum, maximum of the wall time; user and system CPU time as means."""
    runs = runs or args.runs
    rounds = max(1, min(args.rounds, runs // 2))
    labels = list(commands)
    times = {label: [] for label in labels}
    cpu = {label: [0.0, 0.0, 0] for label in labels}
    log(f"\n== {name}: hyperfine, {runs} runs each in {rounds} rounds")
    for r in range(rounds):
        n = runs // rounds + (1 if r < runs % rounds else 0)
        order = labels[r % len(labels):] + labels[:r % len(labels)]
        out = os.path.join(args.out, f"hyperfine-{name}-{r + 1}.json")
        # The first round warms up in full; later ones only refill caches.
        warmup = args.warmup if r == 0 else min(args.warmup, 1)
        cmd = ["hyperfine", "-N", "--style", "basic", "--warmup", str(warmup), "--runs", str(n),
               "--export-json", out]
        if prepare:
            cmd += ["--prepare", shlex.join(prepare)]
        for label in order:
            cmd += ["-n", label, shlex.join(commands[label])]
        if subprocess.run(cmd, stdout=sys.stderr, stderr=sys.stderr, env=env).returncode != 0:
            raise RuntimeError(f"hyperfine {name} failed")
        with open(out) as f:
            data = json.load(f)
        for label, item in zip(order, data["results"]):
            times[label] += item["times"]
            cpu[label][0] += item["user"] * len(item["times"])
            cpu[label][1] += item["system"] * len(item["times"])
            cpu[label][2] += len(item["times"])
    executed = sum((args.warmup if r == 0 else min(args.warmup, 1)) + runs // rounds + (1 if r < runs % rounds else 0)
                   for r in range(rounds))
    res = {}
    for label in labels:
        t = times[label]
        res[label] = {
            "median": statistics.median(t), "mean": statistics.mean(t),
            "stddev": statistics.stdev(t) if len(t) > 1 else 0.0, "min": min(t), "max": max(t),
            "user": cpu[label][0] / cpu[label][2], "system": cpu[label][1] / cpu[label][2], "runs": len(t),
            "executed": executed,
        }
    return res


def counters(cmd, args, env=None):
    """Per call of cmd: task-clock (ms), context switches and page faults
    (perf stat over args.counter_runs runs, all of cmd's threads and
    children), and system calls (strace -f -c over three runs)."""
    n = args.counter_runs
    r = subprocess.run(["perf", "stat", "-x", ",", "-e", "task-clock,context-switches,page-faults", "-r", str(n),
                        "--", *cmd], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    got = {}
    for line in r.stderr.decode(errors="replace").splitlines():
        parts = line.split(",")
        if len(parts) < 3:
            continue
        try:
            value = float(parts[0])
        except ValueError:
            continue
        for event in ("task-clock", "context-switches", "page-faults"):
            if parts[2].startswith(event):
                got[event] = value
    calls = 0
    trace = os.path.join(args.out, "strace.txt")
    for _ in range(3):
        subprocess.run(["strace", "-f", "-c", "-o", trace, "--", *cmd], stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, env=env)
        with open(trace) as f:
            for line in f:
                if line.rstrip().endswith("total"):
                    fields = line.split()
                    # seconds usecs/call calls [errors] total
                    calls += int(fields[3] if len(fields) >= 5 else fields[2])
    got["syscalls"] = calls / 3
    return got


# --- callgrind --------------------------------------------------------------

# The environment `help` is measured in: eight variables, as a login
# shell's least (env -i), and then forty more, for the cost of each.
HELP_ENV = {"PATH": "/usr/bin:/bin", "HOME": "/root", "LANG": "C.UTF-8", "TERM": "xterm", "USER": "root",
            "SHELL": "/bin/bash", "PWD": "/tmp", "LOGNAME": "root"}
HELP_MORE = 40


def callgrind(label, cmd, args, env=None):
    """Instructions executed by cmd's own process (all threads), and their
    split by ELF object (self cost). With env, valgrind and cmd run in that
    environment alone (as under env -i)."""
    path = os.path.join(args.out, f"callgrind.{label}.out")
    if env is not None:
        cmd = ["env", "-i", *(f"{k}={v}" for k, v in env.items()), shutil.which("valgrind"), "--tool=callgrind",
               "--callgrind-out-file=" + path, *cmd]
    else:
        cmd = ["valgrind", "--tool=callgrind", "--callgrind-out-file=" + path, *cmd]
    r = run(cmd, check=False)
    if r.returncode != 0:
        raise RuntimeError(f"callgrind {label}: exit {r.returncode}: {r.stderr.decode(errors='replace')[-2000:]}")
    total = 0
    by_obj = {}
    names = {}
    ob = None
    skip_next = False
    with open(path) as f:
        for line in f:
            if line.startswith("totals:") or line.startswith("summary:"):
                total = max(total, int(line.split()[1]))
                continue
            m = re.match(r"(c?ob)=(?:\((\d+)\))? ?(.*)", line.rstrip("\n"))
            if m:
                ident, name = m.group(2), m.group(3)
                if ident and name:
                    names[ident] = name
                if m.group(1) == "ob":
                    ob = names.get(ident, ident) if ident else name
                continue
            if line.startswith("calls="):
                skip_next = True
                continue
            c = line[:1]
            if c.isdigit() or c in "+-*":
                if skip_next:
                    skip_next = False
                    continue
                parts = line.split()
                if len(parts) >= 2:
                    by_obj[ob] = by_obj.get(ob, 0) + int(parts[1])
    return {"total": total, "by_object": dict(sorted(by_obj.items(), key=lambda kv: -kv[1]))}


# --- helpers --------------------------------------------------------------

def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise RuntimeError(f"{path} is not a PNG")
    return struct.unpack(">II", head[16:24])


def ms(s):
    return f"{s * 1000:.1f} ms"


def ratio(a, b):
    return a / b if b else float("nan")


# --- the cases ------------------------------------------------------------

def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--brovik")
    ap.add_argument("--floor")
    ap.add_argument("--out", required=True)
    ap.add_argument("--report-only", action="store_true", help="rewrite the report from <out>/results.json")
    ap.add_argument("--chromium", default=os.environ.get("BROVIK_CHROMIUM", "chromium"))
    ap.add_argument("--runs", type=int, default=30)
    ap.add_argument("--warmup", type=int, default=3)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--shot-runs", type=int, default=10)
    ap.add_argument("--har-runs", type=int, default=10)
    ap.add_argument("--batch-runs", type=int, default=10)
    ap.add_argument("--only", default="", help="run only these cases (comma-separated names)")
    ap.add_argument("--profile-runs", type=int, default=200, help="perf-sampled evaluate runs (0: none)")
    ap.add_argument("--brovik-before", default="", help="an earlier brovik, measured beside this one (click, peers, table)")
    ap.add_argument("--counter-runs", type=int, default=10, help="runs per command for perf stat (table)")
    ap.add_argument("--agent-browser", default="", help="the agent-browser executable, measured as a peer (peers)")
    args = ap.parse_args()
    os.makedirs(args.out, exist_ok=True)
    if args.report_only:
        with open(os.path.join(args.out, "results.json")) as f:
            results = json.load(f)
        args.runs, args.warmup = results["env"]["runs"], results["env"]["warmup"]
        text = report(results, args)
        with open(os.path.join(args.out, "results.md"), "w") as f:
            f.write(text)
        sys.stdout.write(text)
        return
    if not args.brovik or not args.floor:
        ap.error("--brovik and --floor are required")

    # Figures of an earlier run must not mix with this one's.
    for name in os.listdir(args.out):
        if name.startswith(("hyperfine-", "callgrind.", "perf-", "shot-", "results.")) or name == "many.har":
            os.unlink(os.path.join(args.out, name))
    site = os.path.join(HERE, "site")
    run([sys.executable, os.path.join(HERE, "gen_site.py"), site])
    svc = Services(args.out)
    results = {"cases": {}, "skipped": {}}
    try:
        site_port = svc.start_site(site)
        port = svc.start_chromium(args.chromium)
        log(f"fixture site on 127.0.0.1:{site_port}, chromium DevTools on 127.0.0.1:{port}")
        results["env"] = environment(args)
        results["env"]["load_before"] = os.getloadavg()
        measure(args, port, site_port, results)
        results["env"]["load_after"] = os.getloadavg()
    finally:
        svc.stop()
    with open(os.path.join(args.out, "results.json"), "w") as f:
        json.dump(results, f, indent=2)
    text = report(results, args)
    with open(os.path.join(args.out, "results.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


def environment(args):
    cpu = "unknown"
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("model name"):
                cpu = line.split(":", 1)[1].strip()
                break
    mem = ""
    with open("/proc/meminfo") as f:
        for line in f:
            if line.startswith("MemTotal"):
                mem = f"{int(line.split()[1]) // 1024} MiB"
    def version(cmd):
        try:
            return run(cmd).stdout.decode().strip().splitlines()[0]
        except Exception:  # noqa: BLE001
            return "?"
    return {
        "date": datetime.date.today().isoformat(),
        "nproc": os.cpu_count(), "cpu": cpu, "mem": mem, "kernel": platform.release(),
        "chromium": version([args.chromium, "--version"]), "node": version(["node", "--version"]),
        "hyperfine": version(["hyperfine", "--version"]), "valgrind": version(["valgrind", "--version"]),
        "runs": args.runs, "warmup": args.warmup,
    }


def measure(args, port, site_port, results):
    B, F = args.brovik, args.floor
    node = ["node", os.path.join(HERE, "cri.js"), str(port)]
    conn = ["--host", "127.0.0.1", "--port", str(port)]
    site = f"http://127.0.0.1:{site_port}"
    cases = results["cases"]

    def navigate(page):
        run([B, "navigate", *conn, "--url", f"{site}/{page}"])

    def case(name, fn):
        if args.only and name not in args.only.split(","):
            return
        try:
            cases[name] = fn()
        except Skip as e:
            log(f"== {name}: skipped: {e}")
            results["skipped"][name] = str(e)
        except Exception as e:  # noqa: BLE001 - one broken case must not hide the others
            log(f"== {name}: FAILED: {e}")
            results["skipped"][name] = "failed: " + str(e)

    navigate("blank.html")

    # evaluate --js 1+1
    def evaluate():
        cmds = {"brovik": [B, "evaluate", *conn, "--js", "1+1"], "floor": [F, str(port), "eval", "1+1"],
                "node": [*node, "eval", "1+1"]}
        for label, c in cmds.items():
            got = run(c).stdout
            if got != b"2\n":
                raise RuntimeError(f"{label} printed {got!r}, not 2")
        return {"hyperfine": hyperfine("evaluate", cmds, args)}
    case("evaluate", evaluate)

    # list-tabs
    def list_tabs():
        cmds = {"brovik": [B, "list-tabs", *conn], "floor": [F, str(port), "list"], "node": [*node, "list"]}
        got = brovik_or_skip(cmds["brovik"]).stdout
        if not any(t.get("type") == "page" for t in json.loads(got)):
            raise RuntimeError("list-tabs shows no page")
        return {"hyperfine": hyperfine("list-tabs", cmds, args)}
    case("list-tabs", list_tabs)

    # 100 evaluations: one batch, 100 one-shot calls, the floor on one session
    def batch():
        lines = os.path.join(args.out, "batch-100.txt")
        with open(lines, "w") as f:
            f.write("evaluate --js 1+1\n" * 100)
        loop = "for i in $(seq 100); do \"$0\" evaluate --host 127.0.0.1 --port \"$1\" --js 1+1; done"
        cmds = {"batch": [B, "batch", *conn, "--file", lines],
                "one-shot": ["sh", "-c", loop, B, str(port)],
                "floor": [F, str(port), "evaln", "100", "1+1"]}
        for label, c in cmds.items():
            got = run(c).stdout
            if got != b"2\n" * 100:
                raise RuntimeError(f"{label} printed {got[:40]!r}..., not 100 lines of 2")
        return {"hyperfine": hyperfine("batch", cmds, args, runs=args.batch_runs)}
    case("batch", batch)

    # get-html of the ~2 MB page
    def get_html():
        navigate("big.html")
        cmds = {"brovik": [B, "get-html", *conn],
                "floor": [F, str(port), "eval", "document.documentElement.outerHTML"],
                "node": [*node, "eval", "document.documentElement.outerHTML"]}
        outs = {label: run(c).stdout for label, c in cmds.items()}
        html = outs["brovik"]
        if outs["floor"] != html + b"\n" or outs["node"] != html + b"\n":
            raise RuntimeError("get-html outputs differ between brovik, floor and node")
        info = {"html_bytes": len(html)}
        info["hyperfine"] = hyperfine("get-html", cmds, args)
        return info
    case("get-html", get_html)

    # screenshot --full-page of the tall page
    def screenshot():
        navigate("tall.html")
        height = int(run([F, str(port), "eval", "document.documentElement.scrollHeight"]).stdout)
        params = json.dumps({"format": "png", "captureBeyondViewport": True,
                             "clip": {"x": 0, "y": 0, "width": FULL_PAGE_WIDTH, "height": height, "scale": 1}},
                            separators=(",", ":"))
        files = {k: os.path.join(args.out, f"shot-{k}.png") for k in ("brovik", "floor", "node")}
        cmds = {"brovik": [B, "screenshot", *conn, "--full-page", "--out", files["brovik"]],
                "floor": [F, str(port), "screenshot", params, files["floor"]],
                "node": [*node, "screenshot", params, files["node"]]}
        brovik_or_skip(cmds["brovik"])
        for label in ("floor", "node"):
            run(cmds[label])
        sizes = {k: png_size(p) for k, p in files.items()}
        if len(set(sizes.values())) != 1:
            raise RuntimeError(f"screenshots differ in size: {sizes}")
        info = {"height": height, "png_size": sizes["brovik"], "png_bytes": os.path.getsize(files["brovik"])}
        h = info["hyperfine"] = hyperfine("screenshot", cmds, args, runs=args.shot_runs)
        info["brovik_wall"], info["brovik_cpu"] = h["brovik"]["median"], h["brovik"]["user"] + h["brovik"]["system"]
        info["floor_wall"], info["floor_cpu"] = h["floor"]["median"], h["floor"]["user"] + h["floor"]["system"]
        # The browser's capture: the floor's wall time less its own CPU time.
        info["capture"] = info["floor_wall"] - info["floor_cpu"]
        return info
    case("screenshot", screenshot)

    # har-record of the page with 300+ subresources
    def har():
        navigate("blank.html")
        with open(os.path.join(HERE, "site", "many.txt")) as f:
            expected = [line.strip() for line in f if line.strip()]
        out_file = os.path.join(args.out, "many.har")
        cmd = [B, "har-record", *conn, "--url", f"{site}/many.html"]
        brovik_or_skip(cmd)
        checks = []

        def check(i):
            with open(out_file, "rb") as f:
                doc = json.loads(f.read())
            entries = doc["log"]["entries"]
            seen = {}
            for e in entries:
                url = e["request"]["url"]
                path = url[len(site):] if url.startswith(site) else url
                seen.setdefault(path, []).append(e)
            lost = [p for p in expected if p not in seen]
            bad = [p for p in expected if p in seen and not any(
                e["response"]["status"] == 200 and not e.get("_error") for e in seen[p])]
            extra = sorted(p for p in seen if p not in expected)
            checks.append({"entries": len(entries), "lost": lost, "bad": bad, "extra": extra})
            run([B, "navigate", *conn, "--url", f"{site}/blank.html"])

        log(f"== har-record: {args.har_runs} runs, each checked for lost requests")
        walls, cpus = rusage_runs(cmd, args.har_runs, stdout_path=out_file, each=check)
        return {
            "resources": len(expected), "runs": args.har_runs,
            "wall": statistics.median(walls), "cpu": statistics.median(cpus),
            "cpu_share": statistics.median(c / w for c, w in zip(cpus, walls)),
            "entries_min": min(c["entries"] for c in checks), "entries_max": max(c["entries"] for c in checks),
            "lost_runs": sum(1 for c in checks if c["lost"]), "lost": sorted({p for c in checks for p in c["lost"]}),
            "bad": sorted({p for c in checks for p in c["bad"]}),
            "extra": sorted({p for c in checks for p in c["extra"]}),
        }
    case("har-record", har)

    # click: brovik's (its checks, in its own world of the page), the
    # floor's (one measuring evaluation and the three mouse events, no
    # checks) and, given one, an earlier brovik's; every click must reach
    # the button.
    def click():
        navigate("click.html")
        cmds = {"brovik": [B, "click", *conn, "--selector", "#go"], "floor": [F, str(port), "click", "#go"],
                # The same click without waiting for the page to settle
                # after it: what the wait costs on a page that changes
                # nothing.
                "no-settle": [B, "click", *conn, "--selector", "#go", "--settle-ms", "0"]}
        if args.brovik_before:
            cmds["before"] = [args.brovik_before, "click", *conn, "--selector", "#go"]

        def clicks():
            return int(run([F, str(port), "eval", "window.clicks || 0"]).stdout)

        for label, c in cmds.items():
            before = clicks()
            run(c)
            if clicks() != before + 1:
                raise RuntimeError(f"{label}: the click did not reach the button")
        before = clicks()
        h = hyperfine("click", cmds, args)
        landed, sent = clicks() - before, sum(v["executed"] for v in h.values())
        if landed != sent:
            raise RuntimeError(f"{landed} of {sent} clicks reached the button")
        return {"hyperfine": h, "clicks": sent}
    case("click", click)

    # snapshot --interactive of a page of about 5,000 elements, against
    # the floor's one Accessibility.getFullAXTree call; and the characters
    # it prints per actionable element, each of which must have its ref.
    def snapshot():
        navigate("outline.html")
        cmd = [B, "snapshot", *conn, "--interactive"]
        text = brovik_or_skip(cmd).stdout.decode("utf-8")
        count = run([F, str(port), "eval",
                     "document.querySelectorAll('a[href],button,input,select,textarea').length"]).stdout
        actionable = int(count)
        lines = text.splitlines()
        with_ref = [l for l in lines if "[ref=e" in l]
        if len(with_ref) != actionable or len(lines) != actionable:
            raise RuntimeError(f"{len(with_ref)} lines with a ref of {len(lines)}, {actionable} actionable elements")
        elements = int(run([F, str(port), "eval", "document.getElementsByTagName('*').length"]).stdout)
        cmds = {"brovik": cmd, "floor": [F, str(port), "axtree"]}
        return {"hyperfine": hyperfine("snapshot", cmds, args), "elements": elements, "actionable": actionable,
                "chars": len(text), "per_element": len(text) / actionable,
                "full_chars": len(run([B, "snapshot", *conn]).stdout.decode("utf-8"))}
    case("snapshot", snapshot)

    # snapshot --interactive of outline.html's sections spread over the
    # page, a same-origin frame and a cross-site frame (another process),
    # against the same sections in one page: what reading the frames
    # (one accessibility tree each, the DOM's facts once per process)
    # adds. Every control of the three documents must have its line.
    def snapshot_frames():
        navigate("outline.html")
        whole = brovik_or_skip([B, "snapshot", *conn, "--interactive"]).stdout.decode("utf-8")
        navigate("frames.html")
        run([B, "wait-js", *conn, "--frame", "#other", "--js", "document.readyState === 'complete'"])
        cmd = [B, "snapshot", *conn, "--interactive"]
        text = run(cmd).stdout.decode("utf-8")
        controls = [l for l in text.splitlines() if "[ref=e" in l and not l.lstrip().startswith("- iframe")]
        expected = len(whole.splitlines())
        if len(controls) != expected:
            raise RuntimeError(f"{len(controls)} controls in the frames' outline, {expected} in the one page's")
        h = hyperfine("snapshot-frames", {"brovik frames": cmd}, args)
        navigate("outline.html")
        h.update(hyperfine("snapshot-frames-one", {"brovik one page": cmd}, args))
        return {"hyperfine": h, "controls": len(controls), "chars": len(text)}
    case("snapshot-frames", snapshot_frames)

    # snapshot --diff: the outline compared with one saved before a change
    # of one button's text (a small hunk printed), beside the plain
    # snapshot (what the comparison adds) and the floor's one
    # Accessibility.getFullAXTree call.
    def snapshot_diff():
        navigate("outline.html")
        before = os.path.join(args.out, "outline-before.txt")
        with open(before, "wb") as f:
            f.write(brovik_or_skip([B, "snapshot", *conn, "--interactive"]).stdout)
        run([F, str(port), "eval", "document.querySelector('button').textContent = 'Enviado'; 1"])
        cmd = [B, "snapshot", *conn, "--interactive", "--diff", before]
        text = brovik_or_skip(cmd).stdout.decode("utf-8")
        changed = [l for l in text.splitlines() if l[:1] in "+-" and not l.startswith(("---", "+++"))]
        if len(changed) != 2 or "Enviado" not in changed[1]:
            raise RuntimeError(f"the diff does not show the one change:\n{text[:2000]}")
        cmds = {"brovik --diff": cmd, "brovik": [B, "snapshot", *conn, "--interactive"],
                "floor": [F, str(port), "axtree"]}
        return {"hyperfine": hyperfine("snapshot-diff", cmds, args), "diff_chars": len(text),
                "outline_chars": os.path.getsize(before)}
    case("snapshot-diff", snapshot_diff)

    # drag: a slider's knob dragged along its track by the pointer, reset
    # before every run (outside the timing); the floor makes the calls a
    # drag needs on one connection: one evaluation measuring both
    # elements, then the mouse moved onto the knob, pressed, moved a
    # little, moved onto the track's point and released.
    def drag():
        navigate("drag.html")
        reset = [F, str(port), "eval", "knob.style.left = '0px'; 1"]
        cmd = [B, "drag", *conn, "--selector", "#knob", "--to-selector", "#track", "--to-position", "300,10"]
        run(reset)
        brovik_or_skip(cmd)
        got = run([F, str(port), "eval", "knob.style.left + ' ' + drags"]).stdout.decode().strip()
        if got != "290px 1":
            raise RuntimeError(f"the knob did not follow the drag: {got}")
        measure_js = ("(function(){var a=knob.getBoundingClientRect(),b=track.getBoundingClientRect();"
                      "return [a.x+a.width/2,a.y+a.height/2,b.x+300,b.y+10]})()")

        def mouse(kind, x, y, buttons):
            # A move with the button held names it, or the page sees no drag.
            m = {"type": kind, "x": x, "y": y, "buttons": buttons}
            if kind != "mouseMoved" or buttons:
                m["button"] = "left"
            if kind != "mouseMoved":
                m["clickCount"] = 1
            return ["Input.dispatchMouseEvent", json.dumps(m)]
        floor = [F, str(port), "seq", "Runtime.evaluate", json.dumps({"expression": measure_js, "returnByValue": True}),
                 *mouse("mouseMoved", 30, 110, 0), *mouse("mousePressed", 30, 110, 1),
                 *mouse("mouseMoved", 35, 115, 1), *mouse("mouseMoved", 320, 110, 1),
                 *mouse("mouseReleased", 320, 110, 0)]
        run(reset)
        run(floor)
        got = run([F, str(port), "eval", "knob.style.left + ' ' + drags"]).stdout.decode().strip()
        if got != "290px 2":
            raise RuntimeError(f"the floor's drag did not move the knob: {got}")
        return {"hyperfine": hyperfine("drag", {"brovik": cmd, "floor": floor}, args, prepare=reset)}
    case("drag", drag)

    # The ref an outline gives the line of this role and name.
    def ref(text, role, name, pattern):
        for line in text.splitlines():
            if role in line and name in line:
                m = re.search(pattern, line)
                if m:
                    return m.group(1)
        raise RuntimeError(f"no ref for {role} {name!r} in:\n{text[:2000]}")

    # The peer an agent would pick instead: agent-browser's warm daemon,
    # connected to the same browser with --cdp, against one brovik process
    # and the floor, doing the same action on the same page: evaluate,
    # click and fill by the ref each one's own snapshot gave, and the
    # interactive snapshot of the outline page.
    def with_agent_browser(measured):
        if not args.agent_browser:
            raise Skip("agent-browser not installed (bench/node_modules)")
        home = tempfile.mkdtemp(prefix="brovik-bench-ab-")
        env = dict(os.environ, HOME=home)
        A = [args.agent_browser, "--cdp", str(port)]
        try:
            return measured(A, env)
        finally:
            stop_daemons(home)
            shutil.rmtree(home, ignore_errors=True)

    def peers():
        return with_agent_browser(peers_measured)

    def peers_measured(A, env):
        def ab(*words):
            return run([*A, *words], env=env).stdout.decode("utf-8")

        def clicks():
            return int(run([F, str(port), "eval", "window.clicks || 0"]).stdout)

        navigate("peers.html")
        if ab("eval", "1+1").strip() != "2":
            raise RuntimeError("agent-browser eval printed no 2")
        bref = {k: ref(run([B, "snapshot", *conn, "--interactive"]).stdout.decode("utf-8"), *k, r"\[ref=(e[0-9a-f-]+)\]")
                for k in (("button", "Enviar"), ("textbox", "Nombre"))}
        aref = {k: "@" + ref(ab("snapshot", "-i"), *k, r"\[(?:.*, )?ref=(e[0-9]+)[,\]]")
                for k in (("button", "Enviar"), ("textbox", "Nombre"))}
        fill_js = ("(function(){var e=document.querySelector('#name');e.scrollIntoView({block:'center'});"
                   "e.focus();e.select();return 1})()")
        groups = {
            "eval": {"brovik": [B, "evaluate", *conn, "--js", "1+1"], "agent-browser": [*A, "eval", "1+1"],
                     "floor": [F, str(port), "eval", "1+1"]},
            "click": {"brovik": [B, "click", *conn, "--ref", bref[("button", "Enviar")]],
                      "agent-browser": [*A, "click", aref[("button", "Enviar")]],
                      "floor": [F, str(port), "click", "#go"]},
            "fill": {"brovik": [B, "fill", *conn, "--ref", bref[("textbox", "Nombre")], "--text", "hola"],
                     "agent-browser": [*A, "fill", aref[("textbox", "Nombre")], "hola"],
                     "floor": [F, str(port), "seq", "Runtime.evaluate",
                               json.dumps({"expression": fill_js, "returnByValue": True}),
                               "Input.insertText", json.dumps({"text": "hola"})]},
        }
        if args.brovik_before:
            for name in ("eval", "click", "fill"):
                groups[name]["before"] = [args.brovik_before, *groups[name]["brovik"][1:]]
        out = {"refs": {"brovik": {f"{k[0]} {k[1]}": v for k, v in bref.items()},
                        "agent-browser": {f"{k[0]} {k[1]}": v for k, v in aref.items()}}}
        for name, cmds in groups.items():
            for label, c in cmds.items():
                before = clicks()
                run(c, env=env)
                if name == "click" and clicks() != before + 1:
                    raise RuntimeError(f"{label}: the click did not reach the button")
                if name == "fill":
                    got = run([F, str(port), "eval", "document.querySelector('#name').value"]).stdout
                    if got != b"hola\n":
                        raise RuntimeError(f"{label}: the field holds {got!r} after fill")
                    run([F, str(port), "eval", "document.querySelector('#name').value=''"])
            before = clicks()
            h = hyperfine(f"peers-{name}", cmds, args, env=env)
            if name == "click":
                landed, sent = clicks() - before, sum(v["executed"] for v in h.values())
                if landed != sent:
                    raise RuntimeError(f"{landed} of {sent} clicks reached the button")
            out[name] = {"hyperfine": h}
        navigate("outline.html")
        cmds = {"brovik": [B, "snapshot", *conn, "--interactive"], "agent-browser": [*A, "snapshot", "-i"],
                "floor": [F, str(port), "axtree"]}
        if args.brovik_before:
            cmds["before"] = [args.brovik_before, *cmds["brovik"][1:]]
        for c in cmds.values():
            run(c, env=env)
        out["snapshot"] = {"hyperfine": hyperfine("peers-snapshot", cmds, args, env=env)}
        return out
    case("peers", peers)

    # The before/after table: each action by an earlier brovik (given with
    # --brovik-before), this one, agent-browser's warm daemon and the
    # floor, side by side in one run: wall time in rotated rounds, then
    # per call the task-clock, context switches and page faults (perf
    # stat) and the system calls (strace -f -c) of each client's own
    # processes (agent-browser: its client, not its daemon).
    def table():
        if not args.brovik_before:
            raise Skip("needs --brovik-before PATH (the build to compare with)")
        return with_agent_browser(table_measured)

    def table_measured(A, env):
        W = args.brovik_before

        def ab_refs():
            text = run([*A, "snapshot", "-i"], env=env).stdout.decode("utf-8")
            return {k: "@" + ref(text, *k, r"\[(?:.*, )?ref=(e[0-9]+)[,\]]")
                    for k in (("button", "Enviar"), ("textbox", "Nombre"))}

        def b_refs(exe):
            text = run([exe, "snapshot", *conn, "--interactive"]).stdout.decode("utf-8")
            return {k: ref(text, *k, r"\[ref=(e[0-9a-f-]+)\]") for k in (("button", "Enviar"), ("textbox", "Nombre"))}

        fill_js = ("(function(){var e=document.querySelector('#name');e.scrollIntoView({block:'center'});"
                   "e.focus();e.select();return 1})()")
        lines = os.path.join(args.out, "batch-100.txt")
        with open(lines, "w") as f:
            f.write("evaluate --js 1+1\n" * 100)
        html_js = "document.documentElement.outerHTML"

        # (name, page, {label: argv}), built once the page is there (refs).
        def groups():
            yield "evaluate", "peers.html", lambda: {
                "before": [W, "evaluate", *conn, "--js", "1+1"], "brovik": [B, "evaluate", *conn, "--js", "1+1"],
                "agent-browser": [*A, "eval", "1+1"], "floor": [F, str(port), "eval", "1+1"]}

            def click():
                br, wr, ar = b_refs(B), b_refs(W), ab_refs()
                return {"before": [W, "click", *conn, "--ref", wr[("button", "Enviar")]],
                        "brovik": [B, "click", *conn, "--ref", br[("button", "Enviar")]],
                        "agent-browser": [*A, "click", ar[("button", "Enviar")]],
                        "floor": [F, str(port), "click", "#go"]}
            yield "click --ref", "peers.html", click

            def fill():
                br, wr, ar = b_refs(B), b_refs(W), ab_refs()
                return {"before": [W, "fill", *conn, "--ref", wr[("textbox", "Nombre")], "--text", "hola"],
                        "brovik": [B, "fill", *conn, "--ref", br[("textbox", "Nombre")], "--text", "hola"],
                        "agent-browser": [*A, "fill", ar[("textbox", "Nombre")], "hola"],
                        "floor": [F, str(port), "seq", "Runtime.evaluate",
                                  json.dumps({"expression": fill_js, "returnByValue": True}),
                                  "Input.insertText", json.dumps({"text": "hola"})]}
            yield "fill --ref", "peers.html", fill
            yield "snapshot --interactive", "outline.html", lambda: {
                "before": [W, "snapshot", *conn, "--interactive"], "brovik": [B, "snapshot", *conn, "--interactive"],
                "agent-browser": [*A, "snapshot", "-i"], "floor": [F, str(port), "axtree"]}
            yield "get-html", "big.html", lambda: {
                "before": [W, "get-html", *conn], "brovik": [B, "get-html", *conn],
                "agent-browser": [*A, "eval", html_js], "floor": [F, str(port), "eval", html_js]}
            yield "batch of 100 evaluate", "blank.html", lambda: {
                "before": [W, "batch", *conn, "--file", lines], "brovik": [B, "batch", *conn, "--file", lines],
                "floor": [F, str(port), "evaln", "100", "1+1"]}

        out = {}
        for name, page, make in groups():
            navigate(page)
            cmds = make()
            if not W:
                del cmds["before"]
            for c in cmds.values():
                run(c, env=env)
            row = {"hyperfine": hyperfine("table-" + name.split()[0], cmds, args, env=env), "counters": {}}
            for label, c in cmds.items():
                row["counters"][label] = counters(c, args, env)
            out[name] = row
        return out
    case("table", table)

    # The subcommands added since the last round, each against the floor
    # making the same calls on one connection, on the same page.
    def subcommands():
        navigate("peers.html")
        state = os.path.join(args.out, "state.json")
        storage_js = ("JSON.stringify({local: Object.assign({}, localStorage), "
                      "session: Object.assign({}, sessionStorage)})")
        select_js = ("(function(){var e=document.querySelector('#pick');e.value='b';"
                     "e.dispatchEvent(new Event('input',{bubbles:true}));"
                     "e.dispatchEvent(new Event('change',{bubbles:true}));return e.value})()")
        fill_js = ("(function(){var e=document.querySelector('#name');e.scrollIntoView({block:'center'});"
                   "e.focus();e.select();return 1})()")

        def ev(js):
            return json.dumps({"expression": js, "returnByValue": True})

        run([F, str(port), "eval", "localStorage.setItem('k','v'); document.cookie='c=1'; 1"])
        rows = {
            "wait-js": ([B, "wait-js", *conn, "--js", "document.readyState === 'complete'"],
                        [F, str(port), "eval", "document.readyState === 'complete'"], None),
            "wait-text": ([B, "wait-text", *conn, "--text", "Enviar"],
                          [F, str(port), "eval", "document.body.innerText.includes('Enviar')"], None),
            "wait-url": ([B, "wait-url", *conn, "--match", "*/peers.html"],
                         [F, str(port), "eval", "location.href"], None),
            "fill": ([B, "fill", *conn, "--selector", "#name", "--text", "hola"],
                     [F, str(port), "seq", "Runtime.evaluate", ev(fill_js), "Input.insertText",
                      json.dumps({"text": "hola"})], None),
            # The element found by its role and name (one outline read)
            # against the floor clicking it by selector.
            "click --role": ([B, "click", *conn, "--role", "button", "--name", "Enviar", "--exact"],
                             [F, str(port), "click", "#go"], None),
            "check": ([B, "check", *conn, "--selector", "#agree"], [F, str(port), "click", "#agree"],
                      [F, str(port), "eval", "document.querySelector('#agree').checked = false"]),
            "select": ([B, "select", *conn, "--selector", "#pick", "--value", "b"],
                       [F, str(port), "seq", "Runtime.evaluate", ev(select_js)], None),
            "console": ([B, "console", *conn, "--settle-ms", "0"],
                        [F, str(port), "seq", "Runtime.enable", "{}", "Log.enable", "{}"], None),
            "state save": ([B, "state", "save", *conn, "--out", state],
                           [F, str(port), "seq", "Storage.getCookies", "{}", "Runtime.evaluate", ev(storage_js)],
                           None),
            "state load": ([B, "state", "load", *conn, "--file", state],
                           [F, str(port), "seq", "Network.setCookies",
                            json.dumps({"cookies": [{"name": "c", "value": "1", "url": site + "/"}]}),
                            "Runtime.evaluate", ev("localStorage.setItem('k','v'); 1")], None),
        }
        out = {}
        for name, (b, f, prepare) in rows.items():
            try:
                if prepare:
                    run(prepare)
                brovik_or_skip(b)
                if prepare:
                    run(prepare)
                run(f)
                out[name] = {"hyperfine": hyperfine("sub-" + name.replace(" ", "-"), {"brovik": b, "floor": f}, args,
                                                    prepare=prepare)}
            except Skip as e:
                out[name] = {"skipped": str(e)}
            except Exception as e:  # noqa: BLE001 - one broken row must not hide the others
                log(f"== {name}: FAILED: {e}")
                out[name] = {"skipped": "failed: " + str(e)}
        return out
    case("subcommands", subcommands)

    # Instructions: start-up (help) and evaluate, brovik's own process.
    def instructions():
        navigate("blank.html")
        more = dict(HELP_ENV, **{f"BENCH_VAR{i}": f"value{i}" for i in range(HELP_MORE)})
        return {
            "help": callgrind("help", [B, "help"], args, env=HELP_ENV),
            "help_more_env": callgrind("help-more-env", [B, "help"], args, env=more),
            "evaluate": callgrind("evaluate", [B, "evaluate", *conn, "--js", "1+1"], args),
            "floor_eval": callgrind("floor-eval", [F, str(port), "eval", "1+1"], args),
            "evaluate_maxrss_kb": max_rss([B, "evaluate", *conn, "--js", "1+1"], 5),
            "binary": binary_size(B, args),
        }
    case("instructions", instructions)

    # Where brovik evaluate's CPU time goes (perf, software clock).
    def profile():
        if not shutil.which("perf"):
            raise Skip("perf not installed")
        navigate("blank.html")
        return perf_profile(args, [B, "evaluate", *conn, "--js", "1+1"], args.profile_runs)
    if args.profile_runs > 0:
        case("profile", profile)


# Kernel entry points that name a sample's kind, first match wins.
KERNEL_KINDS = [
    ("page faults", "exc_page_fault"), ("execve", "execve"), ("mmap, mprotect, munmap", "sys_mmap"),
    ("mmap, mprotect, munmap", "sys_mprotect"), ("mmap, mprotect, munmap", "sys_munmap"),
    ("thread start", "clone"), ("process exit", "do_exit"), ("process exit", "exit_mmap"),
    ("sockets, TCP", "sys_connect"), ("sockets, TCP", "sys_sendto"), ("sockets, TCP", "sys_recvfrom"),
    ("sockets, TCP", "sys_socket"), ("sockets, TCP", "sys_shutdown"), ("sockets, TCP", "sys_poll"),
    ("sockets, TCP", "tcp_"), ("files", "openat"), ("files", "sys_read"), ("files", "sys_newfstat"),
    ("futex", "futex"),
]


def perf_profile(args, cmd, n):
    """Samples n runs of cmd with perf (cpu-clock, frame pointers) and splits
    the samples of cmd's own processes: user space by ELF object, kernel by
    the system call or fault that led there."""
    data = os.path.join(args.out, "perf-evaluate.data")
    script = os.path.join(args.out, "perf-loop.sh")
    with open(script, "w") as f:
        f.write("#!/bin/sh\n" + f"for i in $(seq {n}); do {shlex.join(cmd)} >/dev/null; done\n")
    os.chmod(script, 0o755)
    log(f"\n== profile: perf record over {n} runs of {shlex.join(cmd[:2])}")
    run(["perf", "record", "-q", "-e", "cpu-clock", "-F", "4000", "-g", "-o", data, script])
    comm = os.path.basename(cmd[0])
    text = run(["perf", "script", "-i", data, "--comm", comm, "-F", "ip,sym,dso"]).stdout.decode(errors="replace")
    kinds = {}
    total = 0
    for sample in text.split("\n\n"):
        frames = [l.strip() for l in sample.strip().splitlines() if l.strip()]
        if not frames:
            continue
        total += 1
        leaf_dso = frames[0].rsplit("(", 1)[-1].rstrip(")")
        if "kernel" not in leaf_dso:
            kind = "user: " + os.path.basename(leaf_dso)
        else:
            stack = " ".join(frames)
            kind = next((f"kernel: {k}" for k, key in KERNEL_KINDS if key in stack), "kernel: other")
        kinds[kind] = kinds.get(kind, 0) + 1
    top = run(["perf", "report", "-i", data, "--comm", comm, "--no-children", "--sort", "dso,sym", "--stdio",
               "-g", "none", "--percent-limit", "1"]).stdout.decode(errors="replace")
    with open(os.path.join(args.out, "perf-evaluate.txt"), "w") as f:
        f.write(top)
    return {"samples": total, "runs": n,
            "kinds": {k: v / total for k, v in sorted(kinds.items(), key=lambda kv: -kv[1])}}


# --- the report ----------------------------------------------------------

def verdict(ok):
    return "met" if ok else "**missed**"


def report(results, args):
    env, cases = results["env"], results["cases"]
    L = []
    L.append(f"# brovik benchmark, {env['date']}\n")
    L.append(f"Machine: {env['nproc']} CPUs ({env['cpu']}), {env['mem']}, Linux {env['kernel']}; "
             f"{env['chromium']}, Node.js {env['node']}, {env['hyperfine']}, {env['valgrind']}.")
    L.append(f"Load average before/after: {env['load_before'][0]:.2f} / {env['load_after'][0]:.2f}. "
             f"hyperfine: {env['warmup']} warm-up runs, {env['runs']} runs per command; medians.\n")

    L.append("## Wall time, side by side\n")
    L.append("| case | brovik | floor (C) | Node + CRI | brovik / floor | Node / brovik | CPU brovik / floor |")
    L.append("|---|---:|---:|---:|---:|---:|---:|")
    for name in ("evaluate", "get-html", "screenshot", "list-tabs"):
        if name not in cases:
            L.append(f"| {name} | skipped | | | | | |")
            continue
        h = cases[name]["hyperfine"]
        b, f, n = h["brovik"]["median"], h["floor"]["median"], h["node"]["median"]
        label = {"evaluate": "evaluate --js 1+1", "get-html": "get-html",
                 "screenshot": "screenshot --full-page", "list-tabs": "list-tabs"}[name]
        if name == "get-html":
            label += f" ({cases[name]['html_bytes'] / 1e6:.2f} MB)"
        if name == "screenshot":
            w, hgt = cases[name]["png_size"]
            label += f" ({w}x{hgt}, {cases[name]['png_bytes'] / 1e6:.1f} MB PNG)"
        cb = h["brovik"]["user"] + h["brovik"]["system"]
        cf = h["floor"]["user"] + h["floor"]["system"]
        L.append(f"| {label} | {ms(b)} | {ms(f)} | {ms(n)} | {ratio(b, f):.2f}x | {ratio(n, b):.1f}x | "
                 f"{ms(cb)} / {ms(cf)} |")
    L.append("")
    L.append("Wall times are medians; CPU is the process's own user+system time (all threads), mean over the runs.\n")

    L.append("## Targets\n")
    L.append("| target | measured | limit | |")
    L.append("|---|---:|---:|---|")
    if "evaluate" in cases:
        h = cases["evaluate"]["hyperfine"]
        r1 = ratio(h["brovik"]["median"], h["floor"]["median"])
        r2 = ratio(h["node"]["median"], h["brovik"]["median"])
        L.append(f"| evaluate: brovik / floor | {r1:.2f}x | <= {TARGETS['evaluate_floor']}x | "
                 f"{verdict(r1 <= TARGETS['evaluate_floor'])} |")
        L.append(f"| evaluate: Node / brovik | {r2:.1f}x | >= {TARGETS['evaluate_node']:.0f}x | "
                 f"{verdict(r2 >= TARGETS['evaluate_node'])} |")
    if "get-html" in cases:
        h = cases["get-html"]["hyperfine"]
        r = ratio(h["brovik"]["median"], h["floor"]["median"])
        L.append(f"| get-html: brovik / floor | {r:.2f}x | <= {TARGETS['get_html_floor']}x | "
                 f"{verdict(r <= TARGETS['get_html_floor'])} |")
    if "screenshot" in cases:
        s = cases["screenshot"]
        r = ratio(s["brovik_cpu"], s["capture"])
        L.append(f"| screenshot --full-page: brovik CPU / browser capture | {r * 100:.1f} % "
                 f"({ms(s['brovik_cpu'])} / {ms(s['capture'])}) | <= {TARGETS['screenshot_cpu'] * 100:.0f} % | "
                 f"{verdict(r <= TARGETS['screenshot_cpu'])} |")
    if "har-record" in cases:
        h = cases["har-record"]
        ok = h["cpu_share"] <= TARGETS["har_cpu"] and h["lost_runs"] == 0 and not h["bad"]
        L.append(f"| har-record: brovik CPU / wall, no request lost | {h['cpu_share'] * 100:.1f} % "
                 f"({ms(h['cpu'])} / {ms(h['wall'])}); lost in {h['lost_runs']} of {h['runs']} runs | "
                 f"<= {TARGETS['har_cpu'] * 100:.0f} %, 0 lost | {verdict(ok)} |")
    if "batch" in cases:
        h = cases["batch"]["hyperfine"]
        r1 = ratio(h["one-shot"]["median"], h["batch"]["median"])
        r2 = ratio(h["batch"]["median"], h["floor"]["median"])
        L.append(f"| 100 evaluations: 100 one-shot calls / one batch | {r1:.1f}x "
                 f"({ms(h['one-shot']['median'])} / {ms(h['batch']['median'])}) | >= {TARGETS['batch_oneshot']:.0f}x | "
                 f"{verdict(r1 >= TARGETS['batch_oneshot'])} |")
        L.append(f"| 100 evaluations: one batch / floor on one session | {r2:.2f}x "
                 f"({ms(h['batch']['median'])} / {ms(h['floor']['median'])}) | <= {TARGETS['batch_floor']}x | "
                 f"{verdict(r2 <= TARGETS['batch_floor'])} |")
    if "instructions" in cases:
        i = cases["instructions"]["help"]["total"]
        L.append(f"| brovik help: instructions, env -i with 8 variables | {i:,} | <= {TARGETS['help_instr']:,} | "
                 f"{verdict(i <= TARGETS['help_instr'])} |")
        if "help_more_env" in cases["instructions"]:
            per = (cases["instructions"]["help_more_env"]["total"] - i) / HELP_MORE
            L.append(f"| brovik help: instructions per further variable | {per:,.0f} | | |")
    for name, why in results["skipped"].items():
        L.append(f"| {name} | skipped: {why.splitlines()[0] if why else ''} | | |")
    L.append("")

    if "click" in cases:
        h = cases["click"]["hyperfine"]
        f = h["floor"]["median"]
        L.append("## click\n")
        L.append(f"`click --selector '#go'` on a button below the first screen, against the floor's click (one "
                 f"measuring evaluation, then move, press and release); all {cases['click']['clicks']} clicks "
                 f"reached the button.\n")
        L.append("| client | median | / floor | CPU (user+sys) |")
        L.append("|---|---:|---:|---:|")
        names = {"before": "brovik before", "brovik": "brovik", "no-settle": "brovik --settle-ms 0",
                 "floor": "floor (C)"}
        for label in ("before", "brovik", "no-settle", "floor"):
            if label in h:
                v = h[label]
                L.append(f"| {names[label]} | {ms(v['median'])} | {ratio(v['median'], f):.2f}x | "
                         f"{ms(v['user'] + v['system'])} |")
        L.append("")

    if "snapshot" in cases:
        c = cases["snapshot"]
        h = c["hyperfine"]
        r = ratio(h["brovik"]["median"], h["floor"]["median"])
        L.append("## snapshot\n")
        L.append(f"`snapshot --interactive` on a page of {c['elements']} elements with {c['actionable']} links, "
                 f"buttons and fields, against the floor's one `Accessibility.getFullAXTree` call.\n")
        L.append("| target | measured | limit | |")
        L.append("|---|---:|---:|---|")
        L.append(f"| wall time: brovik / floor | {r:.2f}x ({ms(h['brovik']['median'])} / "
                 f"{ms(h['floor']['median'])}) | <= {TARGETS['snapshot_floor']}x | "
                 f"{verdict(r <= TARGETS['snapshot_floor'])} |")
        L.append(f"| characters per actionable element, each with its ref | {c['per_element']:.1f} "
                 f"({c['chars']} / {c['actionable']}) | <= {TARGETS['snapshot_chars']} | "
                 f"{verdict(c['per_element'] <= TARGETS['snapshot_chars'])} |")
        L.append(f"\nThe whole outline (without --interactive) is {c['full_chars']} characters.\n")

    if "peers" in cases:
        c = cases["peers"]
        L.append("## Peers\n")
        L.append("One brovik process per action against agent-browser's warm daemon (`--cdp PORT`, the same "
                 "browser and page) and the floor; click and fill by the ref each one's own interactive snapshot "
                 "gave (the floor: by selector); snapshot of the outline page (the floor: one "
                 "`Accessibility.getFullAXTree`).\n")
        before = any("before" in c[n]["hyperfine"] for n in ("eval", "click", "fill", "snapshot") if n in c)
        L.append("| action | " + ("brovik before | " if before else "") + "brovik | agent-browser | floor (C) | "
                 "brovik / floor | brovik / agent-browser | CPU brovik / agent-browser client |")
        L.append("|---|" + ("---:|" if before else "") + "---:|---:|---:|---:|---:|---:|")
        for name in ("eval", "click", "fill", "snapshot"):
            if name not in c:
                continue
            h = c[name]["hyperfine"]
            b, a, f = h["brovik"], h["agent-browser"], h["floor"]
            was = (f"{ms(h['before']['median'])} | " if "before" in h else "| ") if before else ""
            L.append(f"| {name} | {was}{ms(b['median'])} | {ms(a['median'])} | {ms(f['median'])} | "
                     f"{ratio(b['median'], f['median']):.2f}x | {ratio(b['median'], a['median']):.2f}x | "
                     f"{ms(b['user'] + b['system'])} / {ms(a['user'] + a['system'])} |")
        L.append("")
        L.append("agent-browser's CPU column is its client process only; the daemon's work is not counted.\n")

    if "table" in cases:
        c = cases["table"]
        L.append("## Before and after\n")
        L.append("Per call: wall time (median) and its ratios to the floor and to agent-browser's warm daemon, "
                 "task-clock, context switches and page faults (perf stat), system calls (strace -f -c); "
                 "agent-browser's counters are its client's, not its daemon's.\n")
        L.append("| action | client | wall | / floor | / agent-browser | task-clock | context switches | "
                 "page faults | syscalls |")
        L.append("|---|---|---:|---:|---:|---:|---:|---:|---:|")
        for name, row in c.items():
            h, k = row["hyperfine"], row["counters"]
            f = h["floor"]["median"]
            a = h["agent-browser"]["median"] if "agent-browser" in h else None
            for label in ("before", "brovik", "agent-browser", "floor"):
                if label not in h:
                    continue
                v, n = h[label]["median"], k[label]
                to_a = f"{ratio(v, a):.2f}x" if a else ""
                L.append(f"| {name} | {label} | {ms(v)} | {ratio(v, f):.2f}x | {to_a} | "
                         f"{n.get('task-clock', 0):.2f} ms | {n.get('context-switches', 0):.1f} | "
                         f"{n.get('page-faults', 0):.0f} | {n['syscalls']:.0f} |")
        L.append("")

    if "subcommands" in cases:
        c = cases["subcommands"]
        L.append("## Subcommands against the floor\n")
        L.append("Each on `peers.html`, against the floor making the same calls on one connection "
                 "(`floor seq`, `click`, `eval`).\n")
        L.append("| subcommand | brovik | floor (C) | brovik / floor | CPU brovik / floor |")
        L.append("|---|---:|---:|---:|---:|")
        for name, row in c.items():
            if "hyperfine" not in row:
                L.append(f"| {name} | {row.get('skipped', 'skipped').strip().splitlines()[0]} | | | |")
                continue
            b, f = row["hyperfine"]["brovik"], row["hyperfine"]["floor"]
            L.append(f"| {name} | {ms(b['median'])} | {ms(f['median'])} | {ratio(b['median'], f['median']):.2f}x | "
                     f"{ms(b['user'] + b['system'])} / {ms(f['user'] + f['system'])} |")
        L.append("")

    for key, title in (("drag", "drag"), ("snapshot-diff", "snapshot --diff")):
        if key not in cases:
            continue
        h = cases[key]["hyperfine"]
        f = h["floor"]
        L.append(f"## {title} against the floor\n")
        L.append("| command | wall (median) | / floor | CPU (user+sys) |")
        L.append("|---|---:|---:|---:|")
        for label, row in h.items():
            L.append(f"| {label} | {ms(row['median'])} | {ratio(row['median'], f['median']):.2f}x | "
                     f"{ms(row['user'] + row['system'])} |")
        L.append("")

    if "snapshot-frames" in cases and "hyperfine" in cases["snapshot-frames"]:
        c = cases["snapshot-frames"]
        h = c["hyperfine"]
        one = h["brovik one page"]
        L.append("## snapshot with frames\n")
        L.append(f"`snapshot --interactive` of the same {c['controls']} controls in a page and two frames (one of "
                 "another site, in its own process), against them in one page.\n")
        L.append("| command | wall (median) | / one page | CPU (user+sys) |")
        L.append("|---|---:|---:|---:|")
        for label, row in h.items():
            L.append(f"| {label} | {ms(row['median'])} | {ratio(row['median'], one['median']):.2f}x | "
                     f"{ms(row['user'] + row['system'])} |")
        L.append("")

    L.append("## Details\n")
    if "screenshot" in cases:
        s = cases["screenshot"]
        L.append(f"- screenshot: page {s['height']} px tall; own CPU (user+sys, mean of {s['hyperfine']['brovik']['runs']} runs): "
                 f"brovik {ms(s['brovik_cpu'])} of {ms(s['brovik_wall'])} wall, floor {ms(s['floor_cpu'])} of "
                 f"{ms(s['floor_wall'])} wall; browser capture = floor wall - floor CPU = {ms(s['capture'])}.")
    if "har-record" in cases:
        h = cases["har-record"]
        L.append(f"- har-record: {h['resources']} resources (page + subresources), default --settle-ms 1500; "
                 f"entries per run {h['entries_min']}..{h['entries_max']}; "
                 f"lost: {', '.join(h['lost']) or 'none'}; not 200 or failed: {', '.join(h['bad']) or 'none'}; "
                 f"entries beyond the page's own: {', '.join(h['extra']) or 'none'}.")
    for name in ("evaluate", "get-html", "screenshot", "list-tabs", "batch", "click", "snapshot"):
        if name in cases:
            h = cases[name]["hyperfine"]
            parts = [f"{k} {ms(v['median'])} (mean {ms(v['mean'])} +- {ms(v['stddev'])}, min {ms(v['min'])}, "
                     f"CPU user+sys mean {ms(v['user'] + v['system'])})" for k, v in h.items()]
            L.append(f"- {name}: " + "; ".join(parts) + ".")
    if "instructions" in cases:
        ins = cases["instructions"]
        if "evaluate_maxrss_kb" in ins:
            L.append(f"- one-shot evaluate: peak resident set {ins['evaluate_maxrss_kb']} KiB (largest of 5 runs); "
                     f"brovik's executable {ins['binary']['file']:,} bytes as built, "
                     f"{ins['binary']['stripped']:,} stripped.")
        for k, v in ins.items():
            if not isinstance(v, dict) or "by_object" not in v:
                continue
            objs = ", ".join(f"{os.path.basename(o or '?')} {c / 1e6:.2f} M" for o, c in list(v["by_object"].items())[:5])
            L.append(f"- instructions, {k}: {v['total'] / 1e6:.2f} M ({objs}).")
    if "profile" in cases:
        p = cases["profile"]
        kinds = ", ".join(f"{k} {v * 100:.0f} %" for k, v in p["kinds"].items() if v >= 0.01)
        L.append(f"- where brovik evaluate's CPU time goes (perf, {p['samples']} samples over {p['runs']} runs): "
                 f"{kinds}.")
    L.append("")
    return "\n".join(L)


if __name__ == "__main__":
    main()
