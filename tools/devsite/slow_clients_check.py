#!/usr/bin/env python3
"""Measures how devsite serves a normal client while other clients misbehave.

Run by hand: slow_clients_check.py PATH_TO_DEVSITE [--seconds N] [--trickling N] [--silent N]
             [--trickle-interval S] [--login-guessers N] [--rate R]
Starts the site on a free 127.0.0.1 port and opens the misbehaving connections: N that send one
header byte every S seconds, N that send nothing, and N threads posting sign-ins to /login with
wrong passwords (each at a new user name, so every try is hashed). For N seconds a normal client
then asks for the server listing, --rate calls a second on a fixed schedule, one connection a
call. Prints how many calls were answered
and their latency (p50, p99, max), then the time one 54,000-key object body takes to be refused.
"""
import argparse
import itertools
import os
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse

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
    # Reconnects when the site closes it, as a patient attacker would.
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.sendall(REQUEST)
            while not stop.is_set():
                s.sendall(b"X")
                stop.wait(interval)
        except OSError:
            stop.wait(0.05)


def hold_silent(port, stop):
    while not stop.is_set():
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=5)
            s.settimeout(0.5)
            while not stop.is_set():
                try:
                    if s.recv(1) == b"":
                        break  # closed by the site: open another
                except socket.timeout:
                    pass
            s.close()
        except OSError:
            stop.wait(0.05)


counter = itertools.count()


def guess_logins(port, stop):
    while not stop.is_set():
        name = "guess%d" % next(counter)
        for password in ("first", "wrong"):
            body = urllib.parse.urlencode({"username": name, "password": password}).encode()
            try:
                s = socket.create_connection(("127.0.0.1", port), timeout=30)
                s.sendall(b"POST /login HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n"
                          b"Content-Type: application/x-www-form-urlencoded\r\n"
                          b"Content-Length: " + str(len(body)).encode() + b"\r\n\r\n" + body)
                s.recv(64)
                s.close()
            except OSError:
                pass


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


def percentile(sorted_values, fraction):
    return sorted_values[min(len(sorted_values) - 1, int(len(sorted_values) * fraction))]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("devsite")
    ap.add_argument("--seconds", type=float, default=12)
    ap.add_argument("--trickling", type=int, default=16)
    ap.add_argument("--silent", type=int, default=16)
    ap.add_argument("--trickle-interval", type=float, default=2)
    ap.add_argument("--login-guessers", type=int, default=0)
    ap.add_argument("--rate", type=float, default=50, help="normal calls a second")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory() as folder:
        proc, port = start_site(args.devsite, folder)
        stop = threading.Event()
        threads = [threading.Thread(target=trickle, args=(port, args.trickle_interval, stop))
                   for _ in range(args.trickling)]
        threads += [threading.Thread(target=hold_silent, args=(port, stop))
                    for _ in range(args.silent)]
        threads += [threading.Thread(target=guess_logins, args=(port, stop))
                    for _ in range(args.login_guessers)]
        for t in threads:
            t.start()
        time.sleep(0.5)
        # Calls on a fixed schedule, each on its own connection and thread, so a stall delays
        # every call made during it and shows in the percentiles as users would feel it.
        results = []
        callers = []
        start = time.monotonic()
        for i in range(int(args.seconds * args.rate)):
            wait = start + i / args.rate - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            t = threading.Thread(target=lambda: results.append(normal_call(port)))
            t.start()
            callers.append(t)
        for t in callers:
            t.join()
        latencies = [took for ok, took in results if ok]
        answered, failed = len(latencies), len(results) - len(latencies)
        stop.set()
        for t in threads:
            t.join()
        latencies.sort()
        print(f"{args.trickling} trickling, {args.silent} silent, {args.login_guessers} login "
              f"guessers: {answered} answers, {failed} failed in {args.seconds:.0f} s", end="")
        if latencies:
            print(f", p50 {percentile(latencies, 0.5) * 1000:.1f} ms,"
                  f" p99 {percentile(latencies, 0.99) * 1000:.1f} ms,"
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
