#!/usr/bin/env python3
"""Loads tessary-serve and the peer servers with wrk, one server at a time in turns, and prints
one table of req/s, MB/s, latency and peak memory per workload, with Tessary's ratios.

Everything listens on 127.0.0.1 and is started from a temporary folder that is removed at the
end; every server runs in its own process group, which is ended when the run ends or fails.
"""

import argparse
import contextlib
import http.client
import os
import re
import resource
import select
import shutil
import signal
import socket
import ssl
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
KIB = 1024
MIB = 1024 * KIB
LISTING_FILES = 1000
LARGE_RANGE = (4 * MIB, 5 * MIB - 1)  # one MiB from the middle of the 16 MiB file
SHORT_RANGE = (1000, 2000)  # what a player or a PDF viewer asks for first


class Workload:
    def __init__(self, key, label, path, method="GET", range_=None, status=200,
                 length=None, marker=None, seconds_scale=1.0, renames=0, close=False):
        self.key, self.label, self.path = key, label, path
        self.method, self.range, self.status = method, range_, status
        self.length, self.marker, self.seconds_scale = length, marker, seconds_scale
        self.renames = renames  # per second, of a new copy over the served file during each run
        self.close = close  # a new connection for every request


WORKLOADS = [
    Workload("small", "small file (1 KiB)", "/page.html", length=1 * KIB),
    Workload("medium", "medium file (64 KiB)", "/asset.js", length=64 * KIB),
    Workload("large16", "large file (16 MiB)", "/large-16m.bin", length=16 * MIB),
    Workload("large256", "large file (256 MiB)", "/large-256m.bin", length=256 * MIB,
             seconds_scale=2.0),
    Workload("listing", "listing (1,000 files)", "/many/", marker=b"f0999.txt"),
    Workload("range", "range, 1 MiB of 16 MiB", "/large-16m.bin",
             range_="bytes=%d-%d" % LARGE_RANGE, status=206,
             length=LARGE_RANGE[1] - LARGE_RANGE[0] + 1),
    Workload("shortrange", "short range, 1001 B of 16 MiB", "/large-16m.bin",
             range_="bytes=%d-%d" % SHORT_RANGE, status=206,
             length=SHORT_RANGE[1] - SHORT_RANGE[0] + 1),
    Workload("head", "HEAD of 16 MiB file", "/large-16m.bin", method="HEAD", length=0),
    # A build watcher rewriting one output over and over; last, so that no other row runs
    # while a server still avoids keeping files of the folder.
    Workload("churn", "small file, renamed over 1,000/s", "/churn.html", length=1 * KIB,
             renames=2000),
]
# The https table's own: every request a new connection, so a new TLS handshake.
NEW_CONNECTION = Workload("smallnew", "small file (1 KiB), new connection each", "/page.html",
                          length=1 * KIB, close=True)

# Tessary with every file step on the blocking pool: the yardstick of the churn row only.
POOL_ROAD = {"tessary-pool", "baseline-pool"}


# ---------------------------------------------------------------- fixtures

def make_fixtures(root):
    """The served folder: a page, an asset, two large files and a folder of 1,000 files."""
    block = os.urandom(MIB)

    def write(name, size):
        with open(os.path.join(root, name), "wb") as f:
            left = size
            while left > 0:
                f.write(block[:min(left, MIB)])
                left -= MIB

    head = b"<!doctype html><html><head><title>page</title></head><body><p>"
    tail = b"</p></body></html>\n"
    for name in ("page.html", "churn.html"):
        with open(os.path.join(root, name), "wb") as f:
            f.write(head + b"x" * (KIB - len(head) - len(tail)) + tail)
    write("asset.js", 64 * KIB)
    write("large-16m.bin", 16 * MIB)
    write("large-256m.bin", 256 * MIB)
    many = os.path.join(root, "many")
    os.mkdir(many)
    for i in range(LISTING_FILES):
        with open(os.path.join(many, "f%04d.txt" % i), "wb") as f:
            f.write(b"file %d\n" % i)
    # Servers that drop privileges (nginx workers) must be able to read the folder.
    for dirpath, dirnames, filenames in os.walk(root):
        os.chmod(dirpath, 0o755)
        for name in filenames:
            os.chmod(os.path.join(dirpath, name), 0o644)


def warm_page_cache(root):
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            with open(os.path.join(dirpath, name), "rb") as f:
                while f.read(4 * MIB):
                    pass


# ---------------------------------------------------------------- servers

def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_listening(port, proc, seconds=15.0):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


class Server:
    """One server under test: how to start it and where it answers."""

    def __init__(self, name, start):
        self.name = name
        self._start = start
        self.proc = None
        self.base = None
        self.note = None

    def start(self, root, work, cpus):
        def pin():
            os.setsid()
            if cpus:
                os.sched_setaffinity(0, cpus)
        try:
            self.proc, self.base = self._start(root, work, pin)
        except (OSError, RuntimeError) as e:
            self.note = str(e)
            self.stop()
            return False
        return True

    def stop(self):
        if self.proc is None:
            return
        if self.proc.poll() is None:
            try:
                os.killpg(self.proc.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                try:
                    os.killpg(self.proc.pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
                self.proc.wait(timeout=10)
        self.proc = None


def log_file(work, name):
    return open(os.path.join(work, name + ".log"), "wb")


def did_not_start(work, name):
    """The failure with the last line the server wrote, since its folder is removed at the end."""
    try:
        with open(os.path.join(work, name + ".log"), "rb") as f:
            lines = f.read().decode(errors="replace").strip().splitlines()
    except OSError:
        lines = []
    return RuntimeError("did not start" + (": " + lines[-1] if lines else ""))


def start_tessary(binary, name="tessary", options=(), env=None):
    def start(root, work, pin):
        if not os.access(binary, os.X_OK):
            raise RuntimeError("not built: " + binary)
        proc = subprocess.Popen([binary, *options, root], stdout=subprocess.PIPE,
                                stderr=log_file(work, name), preexec_fn=pin,
                                env=dict(os.environ, **env) if env else None)
        # Its first URL line is the loopback URL of a local preview; its host header is
        # the only kind the server accepts, so every request goes to exactly that URL.
        ready, _, _ = select.select([proc.stdout], [], [], 15)
        line = proc.stdout.readline().decode().strip() if ready else ""
        m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", line)
        if not m:
            proc.kill()
            proc.wait()
            raise did_not_start(work, name)
        return proc, line.rstrip("/")
    return start


def start_tessary_https(binary, name="tessary-https"):
    """An https preview: TLS on the loopback address too (only plain http there is served as
    plain), its authority in a data folder of the run's own."""
    def start(root, work, pin):
        if not os.access(binary, os.X_OK):
            raise RuntimeError("not built: " + binary)
        env = dict(os.environ, XDG_DATA_HOME=os.path.join(work, name + "-data"))
        proc = subprocess.Popen([binary, "--lan", "--https", "--no-qr", root], stdout=subprocess.PIPE,
                                stderr=log_file(work, name), preexec_fn=pin, env=env)
        # The loopback URL comes last.
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            ready, _, _ = select.select([proc.stdout], [], [], 1)
            line = proc.stdout.readline().decode().strip() if ready else ""
            m = re.fullmatch(r"http://127\.0\.0\.1:(\d+)/", line)
            if m:
                return proc, "https://127.0.0.1:" + m.group(1)
            if ready and not line:
                break
        proc.kill()
        proc.wait()
        raise did_not_start(work, "tessary-https")
    return start


def start_nginx(workers="auto", tls=False):
    """nginx with `workers` worker processes; its "auto" counts the machine's cores, not the
    ones it is pinned to, so a run on fewer cores names the count. With `tls`, https only,
    with an ECDSA P-256 key and the key exchange groups of Tessary's."""
    return lambda root, work, pin: run_nginx(root, work, pin, workers, tls)


def nginx_tls(prefix):
    key, cert = os.path.join(prefix, "tls.key"), os.path.join(prefix, "tls.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-keyout", key, "-out", cert, "-days", "30", "-subj", "/O=bench",
                    "-addext", "subjectAltName=IP:127.0.0.1"], check=True, capture_output=True)
    # The groups as Tessary sets them: otherwise both would take the machine's OpenSSL defaults,
    # which may prefer a far dearer curve.
    return f"""ssl_certificate {cert};
        ssl_certificate_key {key};
        ssl_protocols TLSv1.2 TLSv1.3;
        ssl_ecdh_curve X25519:prime256v1;"""


def run_nginx(root, work, pin, workers, tls=False):
    port = free_port()
    prefix = os.path.join(work, "nginx-tls" if tls else "nginx")
    os.makedirs(prefix, exist_ok=True)
    conf = os.path.join(prefix, "nginx.conf")
    with open(conf, "w") as f:
        f.write(f"""
worker_processes {workers};
daemon off;
pid {prefix}/nginx.pid;
error_log {prefix}/error.log;
events {{ worker_connections 1024; }}
http {{
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log off;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path {prefix}/body;
    proxy_temp_path {prefix}/proxy;
    fastcgi_temp_path {prefix}/fastcgi;
    uwsgi_temp_path {prefix}/uwsgi;
    scgi_temp_path {prefix}/scgi;
    server {{
        listen 127.0.0.1:{port}{" ssl" if tls else ""};
        {nginx_tls(prefix) if tls else ""}
        root {root};
        autoindex on;
    }}
}}
""")
    proc = subprocess.Popen(["nginx", "-p", prefix, "-c", conf, "-e", prefix + "/error.log"],
                            stdout=subprocess.DEVNULL, stderr=log_file(work, "nginx"),
                            preexec_fn=pin)
    if not wait_listening(port, proc):
        raise did_not_start(work, "nginx")
    return proc, f"{'https' if tls else 'http'}://127.0.0.1:{port}"


def start_lighttpd(root, work, pin):
    port = free_port()
    conf = os.path.join(work, "lighttpd.conf")
    with open(conf, "w") as f:
        f.write(f"""
server.modules = ("mod_dirlisting")
server.document-root = "{root}"
server.bind = "127.0.0.1"
server.port = {port}
server.errorlog = "{work}/lighttpd-error.log"
server.max-connections = 1024
dir-listing.activate = "enable"
include_shell "/usr/share/lighttpd/create-mime.conf.pl"
""")
    proc = subprocess.Popen(["lighttpd", "-D", "-f", conf], stdout=subprocess.DEVNULL,
                            stderr=log_file(work, "lighttpd"), preexec_fn=pin)
    if not wait_listening(port, proc):
        raise did_not_start(work, "lighttpd")
    return proc, f"http://127.0.0.1:{port}"


def start_python(root, work, pin):
    port = free_port()
    python = "/usr/bin/python3" if os.path.exists("/usr/bin/python3") else sys.executable
    proc = subprocess.Popen([python, "-m", "http.server", str(port), "--bind", "127.0.0.1",
                             "--directory", root],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            preexec_fn=pin)
    if not wait_listening(port, proc):
        raise RuntimeError("did not start")
    return proc, f"http://127.0.0.1:{port}"


def start_http_server(script):
    def start(root, work, pin):
        if not script or not os.path.exists(script):
            raise RuntimeError("npm http-server not installed")
        port = free_port()
        proc = subprocess.Popen(["node", script, root, "-a", "127.0.0.1", "-p", str(port),
                                 "-s", "-c-1"],
                                stdout=subprocess.DEVNULL, stderr=log_file(work, "http-server"),
                                preexec_fn=pin)
        if not wait_listening(port, proc):
            raise did_not_start(work, "http-server")
        return proc, f"http://127.0.0.1:{port}"
    return start


# ---------------------------------------------------------------- measuring

# A writer of its own process (this one's threads would share its interpreter lock): a new
# copy of the file renamed over it `rate` times a second, the same size each time, until it
# is told to stop; then it prints how many it made.
RENAMER = r"""
import os, signal, sys, time
path, rate = sys.argv[1], float(sys.argv[2])
with open(path, "rb") as f:
    body = bytearray(f.read())
tmp = os.path.join(os.path.dirname(path), ".churn.tmp")
stop = []
signal.signal(signal.SIGTERM, lambda *_: stop.append(1))
print("ready", flush=True)
start, n = time.monotonic(), 0
while not stop:
    body[-6] = 0x30 + n % 10
    with open(tmp, "wb") as f:
        f.write(body)
    os.rename(tmp, path)
    n += 1
    ahead = start + n / rate - time.monotonic()
    if ahead > 0.001:
        time.sleep(ahead)
print(n, time.monotonic() - start, flush=True)
"""


class Renamer:
    """Runs RENAMER over one served file while a load runs; `rate` is what it achieved."""

    def __init__(self, path, rate, cpus):
        self.path, self.wanted, self.cpus, self.rate = path, rate, cpus, None

    def __enter__(self):
        self._proc = subprocess.Popen(
            [sys.executable, "-c", RENAMER, self.path, str(self.wanted)], stdout=subprocess.PIPE,
            text=True, preexec_fn=(lambda: os.sched_setaffinity(0, self.cpus)) if self.cpus else None)
        self._proc.stdout.readline()
        return self

    def __exit__(self, *exc):
        self._proc.send_signal(signal.SIGTERM)
        out, _ = self._proc.communicate(timeout=10)
        n, secs = out.split()
        self.rate = int(n) / float(secs)

def process_tree(pid):
    """A process and all its descendants (nginx: master and workers), from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(ppid, []).append(int(entry))
    tree, todo = [], [pid]
    while todo:
        p = todo.pop()
        tree.append(p)
        todo.extend(children.get(p, []))
    return tree


def rss_kib(pids):
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/status") as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        total += int(line.split()[1])
                        break
        except OSError:
            pass
    return total


CLOCK_TICKS = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pids):
    """User and system time of the given processes, all their threads included."""
    total = 0
    for p in pids:
        try:
            with open(f"/proc/{p}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rindex(")") + 2:].split()
        total += int(fields[11]) + int(fields[12])  # utime, stime
    return total / CLOCK_TICKS


class CpuMeter:
    """The CPU the server's whole process tree spends during a load. The tree is taken before
    the load, so that a worker that appeared or ended during it does not skew the difference."""

    def __init__(self, pid):
        self.pid, self.seconds = pid, 0.0

    def __enter__(self):
        self._pids = process_tree(self.pid)
        self._start = cpu_seconds(self._pids)
        return self

    def __exit__(self, *exc):
        self.seconds = cpu_seconds(self._pids) - self._start


class RssSampler:
    """Samples the server's resident memory every 50 ms while a load runs; the process
    tree is looked up again every second, which is cheap enough not to disturb wrk."""

    def __init__(self, pid):
        self.pid, self.peak = pid, 0
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        pids, tick = [], 0
        while not self._stop.is_set():
            if tick % 20 == 0:
                pids = process_tree(self.pid)
            tick += 1
            self.peak = max(self.peak, rss_kib(pids))
            self._stop.wait(0.05)

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()
        self.peak = max(self.peak, rss_kib(process_tree(self.pid)))


# What a live preview appends to an HTML page.
LIVE_TAG = b'<script src="/.tessary/live.js"></script>'


def probe(base, w):
    """Checks that the server answers the workload properly; None when it does."""
    m = re.fullmatch(r"(https?)://([\d.]+):(\d+)", base)
    if m.group(1) == "https":
        conn = http.client.HTTPSConnection(m.group(2), int(m.group(3)), timeout=30,
                                           context=ssl._create_unverified_context())
    else:
        conn = http.client.HTTPConnection(m.group(2), int(m.group(3)), timeout=30)
    try:
        headers = {"Range": w.range} if w.range else {}
        conn.request(w.method, w.path, headers=headers)
        resp = conn.getresponse()
        body = resp.read()
    except (OSError, http.client.HTTPException) as e:
        return "request failed: %s" % e
    finally:
        conn.close()
    if w.range and resp.status == 200:
        return "ignores ranges"
    if w.marker and resp.status in (403, 404):
        return "no listing"
    if resp.status != w.status:
        return "status %d" % resp.status
    # A live preview's page is the file and its tag.
    if w.length is not None and body.endswith(LIVE_TAG) and w.path.endswith(".html"):
        body = body[:-len(LIVE_TAG)]
    if w.length is not None and len(body) != w.length:
        return "body of %d bytes" % len(body)
    if w.marker and w.marker not in body:
        return "listing incomplete"
    return None


class Client:
    """Where the load generator runs: its cores (None: anywhere) and its threads."""

    def __init__(self, cpus, threads):
        self.cpus, self.threads = cpus, threads


def load_once(base, w, seconds, args, client):
    """One bounded load of the workload; wrk, or head_load for HEAD, which wrk cannot make."""
    env = dict(os.environ, BENCH_METHOD=w.method, BENCH_RANGE=w.range or "",
               BENCH_CLOSE="1" if w.close else "")
    seconds = max(1, round(seconds))  # wrk takes whole seconds only
    if w.method == "HEAD":
        port = base.rsplit(":", 1)[1]
        cmd = [args.head_load, port, w.path, str(args.connections), str(client.threads),
               str(seconds)]
    else:
        cmd = ["wrk", "-t", str(client.threads), "-c", str(args.connections), "-d",
               "%ds" % seconds, "--timeout", "60s", "-s", os.path.join(HERE, "load.lua"),
               base + w.path]
    # The client's own CPU (the only child waited for here) says whether it, not the
    # server, was the bottleneck.
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    out = subprocess.run(cmd, env=env, capture_output=True, text=True, timeout=seconds + 90,
                         preexec_fn=(lambda: os.sched_setaffinity(0, client.cpus))
                         if client.cpus else None)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    m = re.search(r"^BENCH (.*)$", out.stdout, re.M)
    if not m:
        raise RuntimeError("load failed: " + (out.stderr.strip() or out.stdout.strip()))
    r = {k: int(v) for k, v in (kv.split("=") for kv in m.group(1).split())}
    secs = r["duration_us"] / 1e6
    client_cpu = (after.ru_utime + after.ru_stime) - (before.ru_utime + before.ru_stime)
    return {
        # Only proper answers count: lighttpd, for one, answers 503 to most parallel listings.
        "rps": (r["requests"] - r["status_errors"]) / secs,
        "requests": r["requests"],
        "mbps": r["bytes"] / secs / 1e6,
        "p50": r["p50_us"] if r["requests"] else None,
        "p99": r["p99_us"] if r["requests"] else None,
        "errors": r["errors"] + r["status_errors"] + r["timeouts"],
        "client_cores": client_cpu / secs,
    }


def spread(values):
    mid = statistics.median(values)
    return 0.0 if mid == 0 else (max(values) - min(values)) / mid


def measure(servers, w, args, client):
    """Runs of one workload taken in turns over the servers, so that the shared machine's
    changing load falls on all of them alike; at least two rounds, more (bounded) while some
    server's runs spread widely. Each server's cell is its median run and its peak memory."""
    key = "rps" if w.length is None or w.length < MIB else "mbps"
    seconds = args.seconds * w.seconds_scale
    runs = {s.name: [] for s in servers}
    peaks = {s.name: 0 for s in servers}
    for turn in range(args.max_runs):
        for s in servers:
            # The writer may run on any core: on the client's alone it fell behind its rate.
            renamer = Renamer(os.path.join(args.root, w.path.lstrip("/")), w.renames,
                              args.all_cpus) if w.renames else contextlib.nullcontext()
            with renamer, RssSampler(s.proc.pid) as rss, CpuMeter(s.proc.pid) as cpu:
                run = load_once(s.base, w, seconds, args, client)
            run["cpu_us"] = 1e6 * cpu.seconds / run["requests"] if run["requests"] else None
            run["renames"] = renamer.rate if w.renames else None
            runs[s.name].append(run)
            peaks[s.name] = max(peaks[s.name], rss.peak)
        if turn >= 1 and all(spread([r[key] for r in rs]) <= args.spread for rs in runs.values()):
            break
    cells = {}
    for name, rs in runs.items():
        rs.sort(key=lambda r: r[key])
        cell = dict(rs[(len(rs) - 1) // 2])
        cell.update(rss_kib=peaks[name], runs=len(rs), errors=sum(r["errors"] for r in rs),
                    spread=spread([r[key] for r in rs]))
        if w.renames:
            cell["renames"] = min(r["renames"] for r in rs)
        cells[name] = cell
    return cells


# ---------------------------------------------------------------- report

def fmt_num(v):
    if v is None:
        return "—"
    return "%.0f" % v if v >= 100 else "%.1f" % v if v >= 10 else "%.2f" % v


def fmt_us(v):
    if v is None:
        return "—"
    return "%.0f µs" % v if v < 1000 else "%.1f ms" % (v / 1000) if v < 1e6 else "%.2f s" % (v / 1e6)


def fmt_ratio(a, b):
    if a is None or b is None:
        return "—"
    if b == 0:
        return "∞" if a > 0 else "—"
    return "%.2f×" % (a / b)


def fmt_cpu(v):
    return "—" if v is None else "%.1f µs" % v


def print_rows(head, rows, out):
    widths = [max(len(str(c)) for c in col) for col in zip(head, *rows)]
    line = lambda cells: "| " + " | ".join(str(c).ljust(n) for c, n in zip(cells, widths)) + " |"
    print(line(head), file=out)
    print("|" + "|".join("-" * (n + 2) for n in widths) + "|", file=out)
    for row in rows:
        print(line(row), file=out)


def print_scaling(names, scaling, out):
    """The 1 KiB page with the servers on fewer or more cores: req/s, req/s per core and CPU
    per request for each server, and Tessary's req/s over each peer's."""
    head = ["cores"]
    for name in names:
        head += ["%s req/s" % name, "%s req/s/core" % name, "%s CPU/req" % name]
    head += ["Tessary × %s" % n for n in names if n != "tessary"]
    rows = []
    for cores, cells in scaling:
        row = [str(cores)]
        for name in names:
            r = cells.get(name)
            row += ["—", "—", "—"] if r is None else [
                fmt_num(r["rps"]), fmt_num(r["rps"] / cores), fmt_cpu(r["cpu_us"])]
        t = cells.get("tessary")
        row += [fmt_ratio(t and t["rps"], cells[n]["rps"]) if n in cells else "—"
                for n in names if n != "tessary"]
        rows.append(row)
    print("", file=out)
    print("Scaling, small file (1 KiB), servers on the first N server cores:", file=out)
    print_rows(head, rows, out)


CAPACITY_ROWS = [("small", "rps", "1 KiB GET req/s"), ("shortrange", "rps", "short range req/s"),
                  ("medium", "rps", "64 KiB GET req/s"), ("large16", "mbps", "16 MiB GET MB/s")]
# Tessary's goals on four server cores: (workload, metric, peer, goal, lower is better).
CAPACITY_GOALS = [("small", "cpu_us", "lighttpd", 1.2, True), ("small", "rps", "nginx", 1.5, False),
                  ("shortrange", "rps", "nginx", 1.5, False), ("medium", "rps", "nginx", 1.2, False),
                  ("large16", "mbps", "nginx", 0.95, False)]


def print_capacity(names, capacity, out):
    """Per core count: each server's rate per workload, CPU and p99 of the 1 KiB page, the
    client's own CPU, and Tessary's ratios to each peer."""
    peers = [n for n in names if n != "tessary"]
    for cores, client, cells in capacity:
        def get(name, key, metric):
            r = cells.get((name, key))
            return r[metric] if r else None

        head = ["workload"] + names + ["Tessary ÷ %s" % n for n in peers]
        rows = []
        for key, metric, label in CAPACITY_ROWS:
            rows.append([label] + [fmt_num(get(n, key, metric)) for n in names] +
                        [fmt_ratio(get("tessary", key, metric), get(n, key, metric)) for n in peers])
        rows.append(["server CPU per 1 KiB request"] + [fmt_cpu(get(n, "small", "cpu_us")) for n in names] +
                    [fmt_ratio(get("tessary", "small", "cpu_us"), get(n, "small", "cpu_us")) for n in peers])
        rows.append(["1 KiB p99"] + [fmt_us(get(n, "small", "p99")) for n in names] + [""] * len(peers))
        rows.append(["client CPU, 1 KiB (cores)"] +
                    [fmt_num(get(n, "small", "client_cores")) for n in names] + [""] * len(peers))
        print("", file=out)
        print("Capacity, servers on %d core%s, wrk with %d threads on the other %d:"
              % (cores, "" if cores == 1 else "s", client.threads, len(client.cpus)), file=out)
        print_rows(head, rows, out)
        if cores != 4:
            continue
        print("Goals on 4 cores (Tessary's ratio):", file=out)
        for key, metric, peer, goal, lower in CAPACITY_GOALS:
            a, b = get("tessary", key, metric), get(peer, key, metric)
            label = "%s %s vs %s" % (key, metric, peer)
            if a is None or not b:
                print("  %-26s      —  not measured" % label, file=out)
                continue
            ok = a / b <= goal if lower else a / b >= goal
            print("  %-26s  %.2f×  (%s %g×)  %s" % (label, a / b, "≤" if lower else "≥", goal,
                                                 "met" if ok else "NOT met"), file=out)


# The https table: (workload, metric, label, goal for Tessary ÷ nginx, lower is better).
HTTPS_ROWS = [("small", "rps", "1 KiB keep-alive req/s", 1.0, False),
              ("smallnew", "rps", "1 KiB, new TLS connection each, req/s", 0.9, False),
              ("large16", "mbps", "16 MiB MB/s", 0.9, False),
              ("small", "cpu_us", "server CPU per 1 KiB request", 1.0, True)]
HTTPS_NAMES = ["tessary-https", "nginx-https"]


def run_https(args, all_cpus, root, work, servers):
    """Tessary's https preview and nginx with TLS, both on the first `args.https` cores, wrk on
    the others; the cells per (server, workload)."""
    cores = args.https
    rest = set(all_cpus[cores:])
    client = Client(rest, min(10, len(rest)))
    os.sched_setaffinity(0, rest)
    starts = {"tessary-https": start_tessary_https(args.tessary), "nginx-https": start_nginx(cores, tls=True)}
    names = list(HTTPS_NAMES)
    if args.baseline:  # another build, loaded in turns with the others
        starts["baseline-https"] = start_tessary_https(args.baseline, "baseline-https")
        names.append("baseline-https")
    running = start_servers(names, starts, root, work, set(all_cpus[:cores]), servers, [], {})
    cells = {}
    for w in [next(w for w in WORKLOADS if w.key == "small"), NEW_CONNECTION,
              next(w for w in WORKLOADS if w.key == "large16")]:
        print("== https, %s" % w.label, file=sys.stderr)
        able = []
        for s in running:
            problem = probe(s.base, w)
            if problem:
                print("   %-13s skipped: %s" % (s.name, problem), file=sys.stderr)
            else:
                able.append(s)
        for name, r in measure(able, w, args, client).items():
            cells[(name, w.key)] = r
            print("   %-13s %10s req/s %9s MB/s  errors %d  (%d runs, spread %.0f%%)"
                  % (name, fmt_num(r["rps"]), fmt_num(r["mbps"]), r["errors"], r["runs"],
                     100 * r["spread"]), file=sys.stderr)
    return client, cells


def print_https(cores, client, cells, out):
    def get(name, key, metric):
        r = cells.get((name, key))
        return r[metric] if r else None

    rows = []
    baseline = any(name == "baseline-https" for name, _ in cells)
    for key, metric, label, goal, lower in HTTPS_ROWS:
        a, b = get("tessary-https", key, metric), get("nginx-https", key, metric)
        shown = fmt_cpu if metric == "cpu_us" else fmt_num
        verdict = "not measured" if a is None or not b else (
            "met" if (a / b <= goal if lower else a / b >= goal) else "NOT met")
        rows.append([label, shown(a), shown(b), fmt_ratio(a, b), ("≤ " if lower else "≥ ") + "%g×" % goal,
                     verdict])
        if baseline:
            c = get("baseline-https", key, metric)
            rows[-1] += [shown(c), fmt_ratio(a, c)]
    print("", file=out)
    print("https, servers on %d cores (ECDSA P-256, TLS 1.3), wrk with %d threads on the other %d:"
          % (cores, client.threads, len(client.cpus)), file=out)
    print_rows(["workload", "Tessary", "nginx", "Tessary ÷ nginx", "goal", ""]
               + (["baseline", "Tessary ÷ baseline"] if baseline else []), rows, out)


def print_table(names, workloads, results, notes, out):
    head = ["workload", "server", "req/s", "MB/s", "p50", "p99", "peak RSS", "CPU/req",
            "Tessary req/s ×", "Tessary MB/s ×", "Tessary RSS ×", "Tessary CPU/req ×"]
    rows = []
    for w in workloads:
        t = results.get(("tessary", w.key))
        for name in names:
            r = results.get((name, w.key))
            if r is None and name in POOL_ROAD and (name, w.key) not in notes:
                continue
            if r is None:
                rows.append([w.label, name, "—", "—", "—", "—", "—", "—", "", "", "", ""])
                continue
            mark = " (%d errors)" % r["errors"] if r["errors"] else ""
            ratios = ["", "", "", ""] if name == "tessary" else [
                fmt_ratio(t and t["rps"], r["rps"]), fmt_ratio(t and t["mbps"], r["mbps"]),
                fmt_ratio(t and t["rss_kib"], r["rss_kib"]),
                fmt_ratio(t and t["cpu_us"], r["cpu_us"])]
            rows.append([w.label, name, fmt_num(r["rps"]) + mark, fmt_num(r["mbps"]),
                         fmt_us(r["p50"]), fmt_us(r["p99"]),
                         "%.1f MiB" % (r["rss_kib"] / 1024), fmt_cpu(r["cpu_us"])] + ratios)
    print_rows(head, rows, out)
    renames = [(w, name, results[(name, w.key)]["renames"]) for w in workloads if w.renames
               for name in names if (name, w.key) in results]
    if notes or renames:
        print("", file=out)
        for (name, key), note in sorted(notes.items()):
            label = next((w.label for w in WORKLOADS if w.key == key), key)
            print("- %s, %s: %s" % (name, label, note), file=out)
        for w, name, rate in renames:
            print("- %s, %s: the writer renamed %.0f times a second at least" % (name, w.label, rate),
                  file=out)


def print_targets(workloads, results, out):
    """The performance targets, each as measured in this run."""
    def get(name, key, metric):
        r = results.get((name, key))
        return r[metric] if r else None

    checks = []

    def check(label, value, goal, lower_is_better=False):
        if value is None:
            checks.append((label, "—", goal, "not measured"))
            return
        ok = value <= goal if lower_is_better else value >= goal
        checks.append((label, "%.2f×" % value, ("≤ " if lower_is_better else "≥ ") + "%g×" % goal,
                       "met" if ok else "NOT met"))

    def ratio(key, metric, peer):
        a, b = get("tessary", key, metric), get(peer, key, metric)
        return a / b if a is not None and b else None

    check("small file req/s vs nginx", ratio("small", "rps", "nginx"), 1.0)
    check("renamed small file req/s vs the pool road", ratio("churn", "rps", "tessary-pool"), 0.8)
    for key in ("large16", "large256"):
        check("%s MB/s vs nginx" % key, ratio(key, "mbps", "nginx"), 0.9)
    listers = [n for n in ("nginx", "lighttpd", "python", "http-server")
               if get(n, "listing", "rps")]
    best = max(listers, key=lambda n: get(n, "listing", "rps")) if listers else None
    check("listing req/s vs best lister (%s)" % (best or "none"), ratio("listing", "rps", best) if best else None,
          2.0)
    peaks = [get("tessary", w.key, "rss_kib") for w in workloads]
    npeaks = [get("nginx", w.key, "rss_kib") for w in workloads]
    if all(peaks) and all(npeaks):
        check("peak RSS vs nginx master+workers", max(peaks) / max(npeaks), 1.0, True)
    else:
        check("peak RSS vs nginx master+workers", None, 1.0, True)
    for peer in ("python", "http-server"):
        worst = None
        for w in workloads:
            metric = "rps" if w.length is None or w.length < MIB else "mbps"
            r = ratio(w.key, metric, peer)
            if r is not None:
                worst = r if worst is None else min(worst, r)
        check("worst workload vs %s" % peer, worst, 10.0)
    width = max(len(c[0]) for c in checks)
    print("", file=out)
    print("Targets (Tessary's ratio in this run):", file=out)
    for label, value, goal, verdict in checks:
        print("  %s  %8s  (%s)  %s" % (label.ljust(width), value, goal, verdict), file=out)


# ---------------------------------------------------------------- main

def start_servers(names, starts, root, work, cpus, servers, workloads, notes):
    """Starts each named server on `cpus`; those that do not start get a note per workload."""
    running = []
    for name in names:
        server = Server(name, starts[name])
        servers.append(server)
        if server.start(root, work, cpus):
            running.append(server)
            print("%s at %s" % (name, server.base), file=sys.stderr)
        else:
            for w in workloads:
                notes[(name, w.key)] = server.note
            print("%s not started: %s" % (name, server.note), file=sys.stderr)
    return running


def split_cpus(count):
    """Servers on most cores, wrk and this script on the rest, so that they compete less."""
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return None, None
    n = max(1, len(cpus) // 4) if count is None else count
    return set(cpus[:-n]), set(cpus[-n:])


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--tessary", required=True, help="path of tessary-serve")
    p.add_argument("--baseline", default="",
                   help="another tessary-serve build, loaded in turns as the server 'baseline' "
                        "(and 'baseline-live' beside tessary-live)")
    p.add_argument("--http-server", default="", help="path of the npm http-server script")
    p.add_argument("--head-load", required=True, help="path of the head_load program")
    p.add_argument("--seconds", type=float, default=3.0, help="length of one wrk run")
    p.add_argument("--connections", type=int, default=64)
    p.add_argument("--max-runs", type=int, default=3, help="rounds per workload at most")
    p.add_argument("--spread", type=float, default=0.10,
                   help="repeat while (max - min) / median of the runs exceeds this")
    p.add_argument("--wrk-cpus", type=int, default=None, help="cores kept for wrk")
    p.add_argument("--servers", default="tessary,tessary-pool,nginx,lighttpd,python,http-server")
    p.add_argument("--workloads", default=",".join(w.key for w in WORKLOADS))
    p.add_argument("--scaling", default="",
                   help="also load the 1 KiB page with the servers on each of these core "
                        "counts, e.g. 1,2,4,8,12 (each server restarted per count)")
    p.add_argument("--capacity", default="",
                   help="also load the short workloads and the 16 MiB file with the servers "
                        "on each of these core counts, e.g. 1,4, and wrk on all other cores")
    p.add_argument("--https", type=int, default=0, metavar="CORES",
                   help="only the https table: Tessary's https preview against nginx with TLS "
                        "(an ECDSA P-256 key each) on this many server cores, wrk on the others")
    p.add_argument("--output", help="also write the table to this file")
    args = p.parse_args()

    all_cpus = sorted(os.sched_getaffinity(0))
    args.all_cpus = set(all_cpus)
    server_cpus, wrk_cpus = split_cpus(args.wrk_cpus)
    client = Client(wrk_cpus, min(4, len(wrk_cpus)) if wrk_cpus else 2)
    if wrk_cpus:
        os.sched_setaffinity(0, wrk_cpus)
    starts = {
        "tessary": start_tessary(args.tessary),
        # The same build with live mode on: each request also notes what it served.
        "tessary-live": start_tessary(args.tessary, "tessary-live", ["--live"]),
        "tessary-pool": start_tessary(args.tessary, "tessary-pool", env={"TESSARY_FILE_STEP": "pool"}),
        "nginx": start_nginx(),
        "lighttpd": start_lighttpd,
        "python": start_python,
        "http-server": start_http_server(args.http_server),
    }
    names = [n for n in args.servers.split(",") if n]
    if args.baseline:
        starts["baseline"] = start_tessary(args.baseline, "baseline")
        starts["baseline-pool"] = start_tessary(args.baseline, "baseline-pool",
                                                env={"TESSARY_FILE_STEP": "pool"})
        names.insert(1, "baseline")
        if "tessary-pool" in names:
            names.insert(names.index("tessary-pool") + 1, "baseline-pool")
        # Beside a live run, the other build live too.
        starts["baseline-live"] = start_tessary(args.baseline, "baseline-live", ["--live"])
        if "tessary-live" in names:
            names.insert(names.index("tessary-live") + 1, "baseline-live")
    # The scaling and capacity tables leave the pool road out.
    peer_names = [n for n in names if n not in POOL_ROAD]
    wanted = set(args.workloads.split(","))
    workloads = [w for w in WORKLOADS if w.key in wanted]

    work = tempfile.mkdtemp(prefix="tessary-bench-")
    os.chmod(work, 0o755)
    root = os.path.join(work, "site")
    os.mkdir(root)
    args.root = root
    servers = []

    def cleanup(*_):
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)

    def on_signal(signum, _):
        cleanup()
        sys.exit(128 + signum)

    signal.signal(signal.SIGINT, on_signal)
    signal.signal(signal.SIGTERM, on_signal)

    if args.https:
        try:
            make_fixtures(root)
            warm_page_cache(root)
            client, cells = run_https(args, all_cpus, root, work, servers)
        finally:
            cleanup()
        print_https(args.https, client, cells, sys.stdout)
        if args.output:
            with open(args.output, "w") as out:
                print_https(args.https, client, cells, out)
        return 0

    results, notes, scaling, capacity = {}, {}, [], []
    try:
        print("fixtures in %s" % root, file=sys.stderr)
        make_fixtures(root)
        warm_page_cache(root)
        running = start_servers(names, starts, root, work, server_cpus, servers, workloads,
                                notes) if workloads else []
        for w in workloads:
            print("== %s" % w.label, file=sys.stderr)
            able = []
            for server in running:
                if server.name in POOL_ROAD and not w.renames:
                    continue
                problem = probe(server.base, w)
                if problem:
                    notes[(server.name, w.key)] = problem
                    print("   %-11s skipped: %s" % (server.name, problem), file=sys.stderr)
                else:
                    able.append(server)
            for name, r in measure(able, w, args, client).items():
                results[(name, w.key)] = r
                print("   %-11s %10s req/s %9s MB/s  p99 %-9s rss %.1f MiB  (%d runs, spread %.0f%%)"
                      % (name, fmt_num(r["rps"]), fmt_num(r["mbps"]), fmt_us(r["p99"]),
                         r["rss_kib"] / 1024, r["runs"], 100 * r["spread"]), file=sys.stderr)
        for s in servers:
            s.stop()
        servers.clear()
        small = next(w for w in WORKLOADS if w.key == "small")
        ordered = sorted(server_cpus) if server_cpus else sorted(os.sched_getaffinity(0))
        for cores in [int(c) for c in args.scaling.split(",") if c]:
            if cores > len(ordered):
                print("scaling: only %d server cores, %d skipped" % (len(ordered), cores),
                      file=sys.stderr)
                continue
            print("== scaling, %d cores" % cores, file=sys.stderr)
            running = start_servers(peer_names, starts, root, work, set(ordered[:cores]), servers,
                                    [], {})
            cells = measure([s for s in running if probe(s.base, small) is None], small, args,
                            client)
            scaling.append((cores, cells))
            for s in servers:
                s.stop()
            servers.clear()
        for cores in [int(c) for c in args.capacity.split(",") if c]:
            if cores >= len(all_cpus):
                print("capacity: only %d cores, %d skipped" % (len(all_cpus), cores), file=sys.stderr)
                continue
            print("== capacity, %d cores" % cores, file=sys.stderr)
            # The client gets every other core and threads enough to keep it from being the
            # bottleneck; this script runs beside it there.
            rest = set(all_cpus[cores:])
            on_rest = Client(rest, min(10, len(rest)))
            os.sched_setaffinity(0, rest)
            starts["nginx"] = start_nginx(cores)
            running = start_servers(peer_names, starts, root, work, set(all_cpus[:cores]),
                                    servers, [], {})
            cells = {}
            for key, _, _ in CAPACITY_ROWS:
                w = next(w for w in WORKLOADS if w.key == key)
                able = [s for s in running if probe(s.base, w) is None]
                for name, r in measure(able, w, args, on_rest).items():
                    cells[(name, key)] = r
            capacity.append((cores, on_rest, cells))
            for s in servers:
                s.stop()
            servers.clear()
    finally:
        cleanup()

    def report(out):
        if workloads:
            print_table(names, workloads, results, notes, out)
            print_targets(workloads, results, out)
        if scaling:
            print_scaling(peer_names, scaling, out)
        if capacity:
            print_capacity(peer_names, capacity, out)

    report(sys.stdout)
    if args.output:
        with open(args.output, "w") as out:
            report(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
