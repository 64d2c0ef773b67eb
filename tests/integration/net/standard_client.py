#!/usr/bin/env python3
"""Speaks to our WebSocket server with a client we did not write (python3-websockets)."""
import asyncio
import subprocess
import sys

import websockets

PROTOCOL = "ravelmoor-rooms-v1"


async def check(port):
    uri = f"ws://127.0.0.1:{port}/"
    async with websockets.connect(uri, subprotocols=["other-v0", PROTOCOL]) as ws:
        assert ws.subprotocol == PROTOCOL, ws.subprotocol
        await ws.send(b"\x82\xa4type\xa4ping\xa1n\x01")
        reply = await asyncio.wait_for(ws.recv(), 5)
        assert reply == b"\x82\xa4type\xa4ping\xa1n\x01", reply
        await ws.send('{"type":"hello"}')
        reply = await asyncio.wait_for(ws.recv(), 5)
        assert reply == b'{"type":"hello"}', reply
        await ws.send(b"x" * 5000)  # over the server's 4096-byte limit
        try:
            await asyncio.wait_for(ws.recv(), 5)
            raise AssertionError("an oversized message was answered")
        except websockets.ConnectionClosed as closed:
            assert closed.rcvd is None or closed.rcvd.code == 1009, closed

    async with websockets.connect(uri, subprotocols=[PROTOCOL]) as ws:
        await ws.send("close me")
        try:
            await asyncio.wait_for(ws.recv(), 5)
            raise AssertionError("the server did not close")
        except websockets.ConnectionClosedOK as closed:
            assert closed.rcvd.code == 1000, closed

    for offered in ([], ["other-v0"]):
        try:
            async with websockets.connect(uri, subprotocols=offered or None):
                raise AssertionError(f"accepted a client offering {offered}")
        except websockets.InvalidStatusCode as refused:
            assert refused.status_code == 400, refused


def main():
    server = subprocess.Popen([sys.argv[1], PROTOCOL], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              text=True)
    try:
        first = server.stdout.readline().split()
        assert first[0] == "port", first
        asyncio.run(asyncio.wait_for(check(int(first[1])), 30))
    finally:
        server.stdin.close()
        server.wait(timeout=10)
    print("standard websocket client: every check held")


if __name__ == "__main__":
    main()
