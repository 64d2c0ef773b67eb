#!/usr/bin/env python3
"""A room guest over python3-websockets, a WebSocket client we did not write.

Usage: ws_guest.py URL PROTOCOL HELLO_JSON ACTION_JSON
Sends the hello, answers the first "state" with the action, and prints every message it
receives, one JSON text a line, until the server ends the room or closes the connection.
"""
import asyncio
import json
import sys

import websockets


async def run(url, protocol, hello, action):
    async with websockets.connect(url, subprotocols=[protocol], max_size=1 << 20) as ws:
        await ws.send(hello)
        acted = False
        while True:
            try:
                message = await asyncio.wait_for(ws.recv(), 30)
            except (websockets.ConnectionClosed, asyncio.TimeoutError):
                return
            text = message.decode() if isinstance(message, bytes) else message
            print(text, flush=True)
            packet = json.loads(text)
            if packet.get("type") == "state" and not acted:
                await ws.send(action)
                acted = True
            if packet.get("type") in ("ended", "error"):
                return


def main():
    url, protocol, hello, action = sys.argv[1:5]
    asyncio.run(run(url, protocol, hello, action))


if __name__ == "__main__":
    main()
