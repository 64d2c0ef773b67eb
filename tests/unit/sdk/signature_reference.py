#!/usr/bin/env python3
"""Signs server calls with Python's own hmac and base64, as a check written apart from ours.

Reads one case per line on standard input: server id, secret, timestamp, nonce and body, each
hex-encoded and separated by spaces. Writes one signature per line.
"""
import base64
import hashlib
import hmac
import sys

for line in sys.stdin:
    fields = [bytes.fromhex(f) for f in line.split()]
    if len(fields) != 5:
        continue
    server_id, secret, timestamp, nonce, body = fields
    message = server_id + b"\n" + timestamp + b"\n" + nonce + b"\n" + body
    digest = hmac.new(secret, message, hashlib.sha256).digest()
    print(base64.urlsafe_b64encode(digest).decode().rstrip("="))
