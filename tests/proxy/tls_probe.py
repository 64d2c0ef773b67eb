#!/usr/bin/env python3
"""Talks to the TLS proxy as a browser would, trusting only the proxy's own authority.

Usage:
  tls_probe.py ws URL CA_FILE HELLO_JSON UNTIL_TYPE [PROTOCOL ...]
      Opens a WebSocket offering the protocols (none when none are given). Prints
      {"refused": STATUS} when the upgrade is refused, else {"open": SELECTED} and, after
      sending the hello (unless it is empty), every message received until one of type
      UNTIL_TYPE, "error" or "ended".
  tls_probe.py http METHOD URL CA_FILE [BODY [CONTENT_TYPE [COOKIE]]]
      Prints {"status", "location", "set_cookie", "body"} of the answer, redirects not followed.
Every line printed is one JSON text.
"""
import asyncio
import http.client
import json
import ssl
import sys
import urllib.parse

import websockets


def context(ca_file):
    ctx = ssl.create_default_context(cafile=ca_file)
    ctx.check_hostname = True
    return ctx


def say(record):
    print(json.dumps(record), flush=True)


async def ws(url, ca_file, hello, until, protocols):
    try:
        connection = await websockets.connect(
            url, ssl=context(ca_file), subprotocols=protocols or None, open_timeout=10)
    except websockets.InvalidStatusCode as refused:
        say({"refused": refused.status_code})
        return
    try:
        say({"open": connection.subprotocol})
        if hello:
            await converse(connection, hello, until)
    finally:
        await connection.close()


async def converse(connection, hello, until):
    await connection.send(hello)
    while True:
        try:
            message = await asyncio.wait_for(connection.recv(), 20)
        except (websockets.ConnectionClosed, asyncio.TimeoutError):
            return
        text = message.decode() if isinstance(message, bytes) else message
        packet = json.loads(text)
        say({"message": packet})
        if packet.get("type") in (until, "error", "ended"):
            return


def http_call(method, url, ca_file, body=None, content_type="application/json", cookie=None):
    parts = urllib.parse.urlsplit(url)
    connection = http.client.HTTPSConnection(
        parts.hostname, parts.port, context=context(ca_file), timeout=10)
    body = body or None
    headers = {}
    if body is not None and content_type:
        headers["Content-Type"] = content_type
    if cookie:
        headers["Cookie"] = cookie
    path = parts.path + ("?" + parts.query if parts.query else "")
    connection.request(method, path, body=body.encode() if body is not None else None,
                       headers=headers)
    answer = connection.getresponse()
    say({"status": answer.status, "location": answer.getheader("Location", ""),
         "set_cookie": answer.getheader("Set-Cookie", ""),
         "body": answer.read().decode("utf-8", "replace")})


def main():
    mode = sys.argv[1]
    if mode == "ws":
        url, ca_file, hello, until = sys.argv[2:6]
        asyncio.run(ws(url, ca_file, hello, until, sys.argv[6:]))
    elif mode == "http":
        method, url, ca_file = sys.argv[2:5]
        http_call(method, url, ca_file, *sys.argv[5:8])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
