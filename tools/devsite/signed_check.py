#!/usr/bin/env python3
"""Signs room-server calls with Python's own hmac and checks that devsite accepts exactly the
correctly signed ones. Usage: signed_check.py PATH_TO_DEVSITE"""

import base64
import hashlib
import hmac
import json
import os
import secrets
import signal
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

SECRET = "python-check-secret-" + "k" * 40
SERVER = "room-py-1"
FAILURES = []


def b64url(raw):
    return base64.urlsafe_b64encode(raw).decode("ascii").rstrip("=")


def call(base, path, body_text, headers):
    request = urllib.request.Request(base + path, data=body_text.encode("utf-8"), method="POST")
    request.add_header("Accept", "application/json")
    request.add_header("Content-Type", "application/json")
    for name, value in headers.items():
        request.add_header(name, value)
    try:
        with urllib.request.urlopen(request, timeout=10) as answer:
            return answer.status, json.loads(answer.read().decode("utf-8"))
    except urllib.error.HTTPError as error:
        return error.code, json.loads(error.read().decode("utf-8"))


def signed(base, path, body, server=SERVER, secret=SECRET, stamp_shift=0, nonce=None, tamper=None):
    text = json.dumps(body, separators=(",", ":"))
    stamp = str(int(time.time()) + stamp_shift)
    nonce = nonce or b64url(secrets.token_bytes(24))
    message = "\n".join([server, stamp, nonce, text]).encode("utf-8")
    signature = b64url(hmac.new(secret.encode("utf-8"), message, hashlib.sha256).digest())
    if tamper:
        text = tamper(text)
    headers = {
        "X-QV-Realtime-Timestamp": stamp,
        "X-QV-Realtime-Nonce": nonce,
        "X-QV-Realtime-Server": server,
        "X-QV-Realtime-Signature": signature,
    }
    status, answer = call(base, path, text, headers)
    return status, answer, nonce


def expect(name, condition, detail=""):
    if not condition:
        FAILURES.append(name + (": " + str(detail) if detail else ""))


def heartbeat_body(capacity=8):
    return {
        "server_id": SERVER, "game_key": "ravelmoor", "region_id": "eu",
        "endpoint": "enet://127.0.0.1:41000", "transport": "enet_udp",
        "protocol_version": "ravelmoor-room-1", "status": "online", "capacity": capacity,
        "current_sessions": 0, "tick_rate": 30, "snapshot_rate": 10, "build_version": "0.1.6",
        "metadata": {"runtime_instance_id": "runtime_py", "process_started_unix": 1,
                     "pending_admissions": 0},
    }


def main():
    devsite = sys.argv[1]
    with tempfile.TemporaryDirectory() as folder:
        secret_file = os.path.join(folder, "secret")
        port_file = os.path.join(folder, "port")
        with open(secret_file, "w") as out:
            out.write("\n  " + SECRET + "  \n")
        process = subprocess.Popen([devsite, "--port", "0", "--port-file", port_file, "--db",
                                    os.path.join(folder, "site.db"), "--server-secret-file",
                                    secret_file, "--exit-with-parent"],
                                   stdout=subprocess.DEVNULL)
        try:
            for _ in range(1000):
                if os.path.exists(port_file):
                    break
                time.sleep(0.01)
            with open(port_file) as f:
                base = "http://127.0.0.1:" + f.read().strip()
            path = "/api/games/realtime/server/heartbeat"

            status, answer, nonce = signed(base, path, heartbeat_body())
            expect("good signature accepted", status == 200 and answer.get("ok") is True, answer)
            # Non-ASCII text in the body is signed as its UTF-8 bytes.
            body = heartbeat_body()
            body["build_version"] = "0.1.6-é"
            status, answer, _ = signed(base, path, body)
            expect("UTF-8 body accepted", status == 200, answer)

            status, answer, _ = signed(base, path, heartbeat_body(), nonce=nonce)
            expect("replayed nonce refused", status == 401 and answer.get("error") == "nonce_replayed", answer)

            cases = [
                ("wrong secret", dict(secret=SECRET + "x"), "signature_invalid"),
                ("untrimmed secret", dict(secret="  " + SECRET), "signature_invalid"),
                ("stale timestamp", dict(stamp_shift=-400), "timestamp_out_of_window"),
                ("future timestamp", dict(stamp_shift=400), "timestamp_out_of_window"),
                ("changed body", dict(tamper=lambda t: t.replace('"capacity":8', '"capacity":9')), "signature_invalid"),
                ("other server id", dict(server="room-py-2", tamper=None), None),
            ]
            for name, options, error in cases:
                status, answer, _ = signed(base, path, heartbeat_body(), **options)
                if error is None:
                    # Correctly signed, but the body names another server.
                    expect(name, status == 403 and answer.get("ok") is False, answer)
                else:
                    expect(name, status == 401 and answer.get("error") == error, (status, answer))

            status, answer = call(base, path, json.dumps(heartbeat_body()), {})
            expect("unsigned refused", status == 401 and answer.get("ok") is False, answer)

            status, answer, _ = signed(base, "/api/games/realtime/server/drain",
                                       {"server_id": SERVER, "offline": False})
            expect("signed drain accepted", status == 200 and answer.get("status") == "draining", answer)
        finally:
            process.send_signal(signal.SIGTERM)
            process.wait(timeout=10)
    if FAILURES:
        for failure in FAILURES:
            print("FAILED:", failure)
        return 1
    print("signed server calls: all checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
