#!/usr/bin/env python3
"""Measures how devsite serves a normal client while slow clients hold connections open.

Run by hand: slow_clients_check.py PATH_TO_DEVSITE [--seconds N] [--trickle-interval S]
Starts the site on a free 127.0.0.1 port, opens 16 connections that send one header byte every
S seconds and 16 that send nothing, and for N seconds has a normal client ask for the server
listing, one connection a call. Prints the answers it got and their latencies, then the time one
54,000-key object body takes to be refused.
"""
import argparse
import os
import socket
import subprocess
import tempfile
import threading
import time

REQUEST = b"GET /api/games/realtime/servers?game_key=ravelmoor HTTP/1.1\r\nHost: 127.0.0.1\r\n"


def start_site(path, folder):
    port_file = os.path.join(folder, "port")
    proc = subprocess.Popen([path, "--port", "0", "--port-file", port_file, "--db", ":memory:"],
                            stdout=subprocess.DEVNULL)
    for _ in range(500):
        if os.path.exists(port_file):
            with open(port_file) as f:
                text = f.read().strip()
            if text:
                return proc, int(text)
        time.sleep(0.01)
    proc.kill()
    raise SystemExit("devsite did not start")


def trickle(port, interval, stop):
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=5)
        s.sendall(REQUEST)
        while not stop.is_set():
            s.sendall(b"X")
            stop.wait(interval)
    except OSError:
        pass  # the site closed it, which is what a deadline does


def normal_call(port, path=b"/api/games/realtime/servers?game_key=ravelmoor", body=None):
    start = time.monotonic()
    try:
        s = socket.create_connection(("127.0.0.1", port), timeout=30)
        if body is None:
            s.sendall(b"GET " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        else:
            s.sendall(b"POST " + path + b" HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                      b"Content-Type: application/json\r\nContent-Length: " +
                      str(len(body)).encode() + b"\r\n\r\n" + body)
        reply = s.recv(64)
        s.close()
        return reply.startswith(b"HTTP/1.1"), time.monotonic() - start
    except OSError:
        return False, time.monotonic() - start


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("devsite")
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--trickle-interval", type=float, default=2)
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        proc, port = start_site(args.devsite, folder)
        stop = threading.Event()
        threads = [threading.Thread(target=trickle, args=(port, args.trickle_interval, stop))
                   for _ in range(16)]
        for t in threads:
            t.start()
        silent = [socket.create_connection(("127.0.0.1", port)) for _ in range(16)]
        time.sleep(0.2)
        answered, latencies = 0, []
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            ok, took = normal_call(port)
            if ok:
                answered += 1
                latencies.append(took)
        stop.set()
        for s in silent:
            s.close()
        for t in threads:
            t.join()
        latencies.sort()
        print(f"flood: {answered} answers in {args.seconds:.0f} s", end="")
        if latencies:
            print(f", median {latencies[len(latencies) // 2] * 1000:.1f} ms,"
                  f" max {latencies[-1] * 1000:.1f} ms")
        else:
            print()
        keys = b"{" + b",".join(b'"k%d":1' % i for i in range(54000)) + b"}"
        ok, took = normal_call(port, b"/api/games/save/upload", keys)
        print(f"54000-key body ({len(keys)} bytes) answered={ok} in {took * 1000:.1f} ms")
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
