#!/usr/bin/env python3
"""A WebSocket echo server over python3-websockets, for the page's WebSocket client.

Listens on 127.0.0.1 on a free port with the one subprotocol given, prints the port, and sends
every message back as it came (text as text, binary as binary); the message "close" closes that
connection instead, and "burst COUNT SIZE" (text or binary) sends COUNT text messages at once,
each SIZE characters long and starting with its number ("00000 xxx..."). Ends when its standard
input closes, so it never outlives the test.
"""
import asyncio
import logging
import sys

import websockets


async def echo(ws):
    async for message in ws:
        if message in ("close", b"close"):
            await ws.close(1000, "asked")
            return
        words = (message if isinstance(message, str) else message.decode("latin-1")).split(" ")
        if words[0] == "burst":
            count, size = int(words[1]), int(words[2])
            for i in range(count):
                await ws.send(f"{i:05d} ".ljust(size, "x"))
            continue
        await ws.send(message)


async def main(protocol):
    async with websockets.serve(echo, "127.0.0.1", 0, subprotocols=[protocol]) as server:
        port = server.sockets[0].getsockname()[1]
        print(port, flush=True)
        loop = asyncio.get_running_loop()
        await loop.run_in_executor(None, sys.stdin.read)


if __name__ == "__main__":
    # A handshake the client drops on purpose (a refused subprotocol) is not news.
    logging.getLogger("websockets").setLevel(logging.CRITICAL)
    asyncio.run(main(sys.argv[1]))
