#!/usr/bin/env python3
"""Speaks to the gateway with a client and an encoder we did not write (python3-websockets,
python3-msgpack): every message kind both ways, ignored kinds, closing messages, the subprotocol."""
import asyncio
import subprocess
import sys

import msgpack
import websockets

PROTOCOL = "vantrel-game-v1"
MAX_BYTES = 4096


def pack(record):
    return msgpack.packb(record, use_bin_type=True)


async def reply(ws):
    data = await asyncio.wait_for(ws.recv(), 5)
    assert isinstance(data, bytes), data
    return msgpack.unpackb(data, raw=False)


async def expect_closed(ws, what):
    try:
        while True:
            extra = await asyncio.wait_for(ws.recv(), 5)
            raise AssertionError(f"{what}: answered with {extra!r}")
    except websockets.ConnectionClosed:
        pass


async def both_ways(uri):
    async with websockets.connect(uri, subprotocols=["other-v0", PROTOCOL]) as ws:
        assert ws.subprotocol == PROTOCOL, ws.subprotocol

        ticket = {"ticket": "tkt-1", "allocation_id": "al-1", "seat": 2, "ratio": 0.25,
                  "tags": ["a", None, True], "name": "Zoë", "big": 2**40}
        await ws.send(pack({"type": "admission", "payload": ticket}))
        assert await reply(ws) == {"type": "admission_result",
                                   "payload": {"accepted": True, "echo": ticket}}

        await ws.send(pack({"type": "admission"}))
        assert await reply(ws) == {"type": "admission_result",
                                   "payload": {"accepted": True, "echo": {}}}

        inputs = {"seq": 9, "move": [-1.5, 0.0], "fire": False}
        await ws.send(pack({"type": "input", "packet": inputs}))
        assert await reply(ws) == {"type": "snapshot", "payload": {"echo": inputs}}
        assert await reply(ws) == {"type": "delta", "payload": {"echo": inputs}}

        event = {"name": "chat", "text": "hello", "to": [3, 4]}
        await ws.send(pack({"type": "reliable_event", "event": event}))
        assert await reply(ws) == {"type": "reliable_event", "event": event}

        # Ignored, and the connection stays: the pong is the next thing to come back.
        for ignored in ({"type": "snapshot", "payload": {}}, {"type": "teleport"}, {"kind": "x"},
                        {"type": 5}, {"type": "admission", "payload": [1, 2]},
                        {"type": "input", "packet": "left"}):
            await ws.send(pack(ignored))
        await ws.send(pack({"type": "ping", "payload": {"sent_ms": 1234}}))
        assert await reply(ws) == {"type": "pong", "payload": {"sent_ms": 1234}}

        # The largest message that fits is read.
        record = {"type": "ping", "payload": {"pad": ""}}
        record["payload"]["pad"] = "x" * (MAX_BYTES - len(pack(record)) - 2)
        assert len(pack(record)) == MAX_BYTES, len(pack(record))
        await ws.send(pack(record))
        assert (await reply(ws))["payload"] == record["payload"]


async def closing(uri):
    oversized = pack({"type": "ping", "payload": {"pad": "x" * MAX_BYTES}})
    for what, message in (("oversized", oversized),
                          ("empty", b""),
                          ("a list", pack(["type", "ping"])),
                          ("a number", pack(7)),
                          ("a reserved byte", b"\xc1"),
                          ("binary value", pack({"type": b"ping"})),
                          ("extension value", msgpack.packb({"type": msgpack.ExtType(1, b"x")})),
                          ("truncated", pack({"type": "ping", "payload": {}})[:-1]),
                          ("trailing bytes", pack({"type": "ping"}) + b"\xc0"),
                          ("JSON text frame", '{"type":"ping"}')):
        async with websockets.connect(uri, subprotocols=[PROTOCOL]) as ws:
            await ws.send(message)
            await ws.send(pack({"type": "ping", "payload": {"after": what}}))
            await expect_closed(ws, what)


async def refused(uri):
    for offered in (None, ["other-v0"], ["VANTREL-GAME-V1"]):
        try:
            async with websockets.connect(uri, subprotocols=offered):
                raise AssertionError(f"accepted a client offering {offered}")
        except websockets.InvalidStatusCode as refusal:
            assert refusal.status_code == 400, refusal
        except websockets.InvalidHandshake:
            pass


async def check(port):
    uri = f"ws://127.0.0.1:{port}/"
    await both_ways(uri)
    await closing(uri)
    await refused(uri)
    # Still serving after all of that.
    async with websockets.connect(uri, subprotocols=[PROTOCOL]) as ws:
        await ws.send(pack({"type": "ping"}))
        assert await reply(ws) == {"type": "pong", "payload": {}}


def main():
    server = subprocess.Popen([sys.argv[1], str(MAX_BYTES)], stdin=subprocess.PIPE,
                              stdout=subprocess.PIPE, text=True)
    try:
        first = server.stdout.readline().split()
        assert first and first[0] == "port", first
        asyncio.run(asyncio.wait_for(check(int(first[1])), 40))
    finally:
        server.stdin.close()
        code = server.wait(timeout=10)
    assert code == 0, f"the gateway program ended with {code}"
    print("standard gateway client: every check held")


if __name__ == "__main__":
    main()
