#!/usr/bin/env python3
"""Start-up and idle-memory figures of a served plugin.

    bench/handshake.py BINARY [RUNS]

Starts BINARY as the host would (magic cookie, protocol versions, and a client certificate for
automatic mutual TLS; then again without one, in plaintext), and reports the time from process
start to the handshake line on stdout, and the resident memory (RSS and PSS) of the idle served
process half a second later. Standard library plus the openssl command line tool.
"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

COOKIE = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"


def client_cert(tmp):
    key, cert = os.path.join(tmp, "k.pem"), os.path.join(tmp, "c.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                    "ec_paramgen_curve:P-521", "-nodes", "-keyout", key, "-out", cert,
                    "-days", "1", "-subj", "/CN=localhost",
                    "-addext", "subjectAltName=DNS:localhost"],
                   check=True, capture_output=True)
    with open(cert) as f:
        return f.read()


def memory_kib(pid):
    """(RSS, PSS) in KiB: resident pages, and resident pages with shared ones divided among the
    processes that map them."""
    rss = pss = -1
    with open(f"/proc/{pid}/smaps_rollup") as f:
        for line in f:
            if line.startswith("Rss:"):
                rss = int(line.split()[1])
            elif line.startswith("Pss:"):
                pss = int(line.split()[1])
    return rss, pss


def run_once(binary, env):
    t0 = time.perf_counter()
    p = subprocess.Popen([binary], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                         stdin=subprocess.DEVNULL)
    line = p.stdout.readline()
    elapsed = time.perf_counter() - t0
    if not line.startswith(b"1|5|unix|"):
        p.kill()
        raise SystemExit(f"unexpected handshake line: {line!r}")
    time.sleep(0.5)
    rss, pss = memory_kib(p.pid)
    p.kill()
    p.wait()
    # Killed without a Shutdown call, the plugin cannot remove its socket directory itself.
    socket = line.decode().split("|")[3]
    shutil.rmtree(os.path.dirname(socket), ignore_errors=True)
    return elapsed, rss, pss


def report(name, samples):
    times = sorted(s[0] * 1000 for s in samples)
    rss = sorted(s[1] for s in samples)
    pss = sorted(s[2] for s in samples)
    p90 = times[int(len(times) * 0.9) - 1] if len(times) >= 10 else times[-1]
    print(f"{name}: start to handshake median {statistics.median(times):.2f} ms, "
          f"p90 {p90:.2f} ms, min {times[0]:.2f} ms; idle RSS median "
          f"{statistics.median(rss) / 1024:.1f} MiB (max {rss[-1] / 1024:.1f} MiB), "
          f"PSS median {statistics.median(pss) / 1024:.1f} MiB; {len(samples)} runs")


def main():
    if len(sys.argv) < 2:
        raise SystemExit(__doc__)
    binary = sys.argv[1]
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 20
    base = dict(os.environ, TF_PLUGIN_MAGIC_COOKIE=COOKIE, PLUGIN_PROTOCOL_VERSIONS="6,5")
    with tempfile.TemporaryDirectory() as tmp:
        mtls = dict(base, PLUGIN_CLIENT_CERT=client_cert(tmp))
        report("mTLS", [run_once(binary, mtls) for _ in range(runs)])
    report("plaintext", [run_once(binary, base) for _ in range(runs)])


if __name__ == "__main__":
    main()
