#!/usr/bin/env python3
"""Start-up time and memory of the window program beside WebKitGTK's MiniBrowser and
Chromium's app mode, on the same page.

    startup_bench.py --page DIR --port PORT --runs N SUBJECT...

SUBJECT is NAME=COMMAND (COMMAND split on blanks; {url} stands for the page's URL
on the local server, {profile} for a fresh folder; an ENV=VALUE word at the front is
put into the environment). The page's script, once it runs, fetches /ready from the
local server: the time from starting the process to that request is the start-up
time. Then, after the page has settled, the RSS and PSS of the whole process tree
(the UI process and the web, network and GPU processes it started) are summed from
/proc/PID/smaps_rollup. Each subject starts once to warm the caches, then N times
measured, in turn with the others.
"""
import argparse
import http.server
import os
import shlex
import signal
import statistics
import subprocess
import tempfile
import threading
import time

SETTLE_SECONDS = 2.0
READY_TIMEOUT = 60.0


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, port, folder):
        self.folder = folder
        self.ready = threading.Event()
        super().__init__(("127.0.0.1", port), Handler)


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=args[2].folder, **kwargs)

    def do_GET(self):
        if self.path.startswith("/ready"):
            self.server.ready_at = time.monotonic()
            self.server.ready.set()
            self.send_response(204)
            self.send_header("Access-Control-Allow-Origin", "*")
            self.end_headers()
            return
        super().do_GET()

    def log_message(self, *args):
        pass


def children_of():
    tree = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            tree.setdefault(int(fields[1]), []).append(int(entry))
        except OSError:
            continue
    return tree


def process_tree(root):
    tree = children_of()
    found, todo = [], [root]
    while todo:
        pid = todo.pop()
        found.append(pid)
        todo.extend(tree.get(pid, []))
    return found


def memory_kib(pids):
    rss = pss = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/smaps_rollup") as rollup:
                for line in rollup:
                    if line.startswith("Rss:"):
                        rss += int(line.split()[1])
                    elif line.startswith("Pss:"):
                        pss += int(line.split()[1])
        except OSError:
            continue
    return rss, pss


def run_once(server, command, url):
    env = dict(os.environ)
    words = shlex.split(command)
    while words and "=" in words[0] and not words[0].startswith("/"):
        key, value = words.pop(0).split("=", 1)
        env[key] = value
    with tempfile.TemporaryDirectory(prefix="bench-profile-") as profile:
        argv = [w.replace("{url}", url).replace("{profile}", profile) for w in words]
        server.ready.clear()
        started = time.monotonic()
        child = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                 start_new_session=True)
        try:
            if not server.ready.wait(READY_TIMEOUT):
                raise RuntimeError(f"no /ready from {argv[0]} within {READY_TIMEOUT:.0f} s")
            startup = server.ready_at - started
            time.sleep(SETTLE_SECONDS)
            pids = process_tree(child.pid)
            rss, pss = memory_kib(pids)
            return startup, rss, pss, len(pids)
        finally:
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            child.wait()
            # Helpers that left the group (WebKit's and Chromium's own children).
            subprocess.run(["pkill", "-KILL", "-s", str(child.pid)], check=False)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--page", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("subjects", nargs="+")
    options = parser.parse_args()

    server = Server(options.port, options.page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{options.port}/index.html"
    subjects = [s.split("=", 1) for s in options.subjects]
    results = {name: [] for name, _ in subjects}
    for name, command in subjects:
        run_once(server, command, url)  # warm-up
    for _ in range(options.runs):
        for name, command in subjects:
            results[name].append(run_once(server, command, url))

    print(f"{options.runs} runs each; start-up = process start to the page script's first request; "
          "memory = whole process tree after the page settled")
    print(f"| subject | start-up median (min-max) ms | RSS median MiB | PSS median MiB | processes |")
    print("|---|---|---|---|---|")
    for name, _ in subjects:
        runs = results[name]
        times = [r[0] * 1000 for r in runs]
        rss = statistics.median(r[1] for r in runs) / 1024
        pss = statistics.median(r[2] for r in runs) / 1024
        procs = statistics.median(r[3] for r in runs)
        print(f"| {name} | {statistics.median(times):.0f} ({min(times):.0f}-{max(times):.0f}) | "
              f"{rss:.0f} | {pss:.0f} | {procs:.0f} |")


if __name__ == "__main__":
    main()
