#!/usr/bin/env python3
"""The fleet manifests parse as YAML and give the room server what it reads; the fleet start
script finds the public endpoint through a stand-in sidecar.

  check_manifests.py SOURCE_DIR
"""
import http.server
import json
import os
import re
import subprocess
import sys
import tempfile
import threading

import yaml


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def load(source, name):
    with open(os.path.join(source, "deploy/agones", name)) as f:
        documents = [d for d in yaml.safe_load_all(f) if d is not None]
    if len(documents) != 1:
        fail("%s should hold one document, holds %d" % (name, len(documents)))
    return documents[0]


def variables_the_server_reads(source):
    """Every environment variable name the managed environment reads."""
    with open(os.path.join(source, "sdk/quova_managed_environment.cpp")) as f:
        names = set(re.findall(r'"((?:GAME|AGONES)_[A-Z_]+)"', f.read()))
    if "GAME_SERVER_PORT" not in names:
        fail("could not read the server's variables from quova_managed_environment.cpp")
    return names


def check_fleet(source):
    fleet = load(source, "fleet.yaml")
    if (fleet.get("apiVersion"), fleet.get("kind")) != ("agones.dev/v1", "Fleet"):
        fail("fleet.yaml is not a Fleet")
    spec = fleet["spec"]["template"]["spec"]
    pod = spec["template"]["spec"]
    container = pod["containers"][0]
    env = {e["name"]: e for e in container["env"]}

    needed = variables_the_server_reads(source)
    # Supplied elsewhere: the secret comes from a file, the endpoint from the start script, the
    # sidecar port from the scheduler, and a drain from SIGTERM. Browsers of a fleet use the
    # site's own room address, so no proxy address is announced.
    elsewhere = {"GAME_REALTIME_SERVER_AUTH_SECRET", "GAME_SERVER_PUBLIC_ENDPOINT",
                 "AGONES_SDK_HTTP_PORT", "GAME_SERVER_DRAIN_FILE",
                 "GAME_SERVER_PUBLIC_WEBSOCKET_ENDPOINT"}
    missing = needed - elsewhere - set(env)
    if missing:
        fail("the fleet's container lacks %s" % sorted(missing))
    unknown = {n for n in env if n.startswith("GAME_")} - needed
    if unknown:
        fail("the fleet sets variables the server never reads: %s" % sorted(unknown))
    if "GAME_REALTIME_SERVER_AUTH_SECRET" in env:
        fail("the secret must come from the mounted file, not the manifest")

    ports = {p["name"]: p for p in spec["ports"]}
    enet = ports.get("enet")
    if not enet or enet["protocol"] != "UDP":
        fail("the fleet has no UDP port named enet")
    if str(enet["containerPort"]) != env["GAME_SERVER_PORT"]["value"]:
        fail("GAME_SERVER_PORT %s is not the container port %s" %
             (env["GAME_SERVER_PORT"]["value"], enet["containerPort"]))
    if env["GAME_SERVER_WEBSOCKET_BIND"]["value"] != "127.0.0.1":
        fail("the browser listener must bind the loopback address")

    secret_file = env["GAME_REALTIME_SERVER_AUTH_SECRET_FILE"]["value"]
    mounts = {m["name"]: m for m in container["volumeMounts"]}
    volumes = {v["name"]: v for v in pod["volumes"]}
    covered = False
    for name, mount in mounts.items():
        volume = volumes.get(name, {})
        if "secret" in volume and secret_file.startswith(mount["mountPath"].rstrip("/") + "/"):
            items = {i["path"] for i in volume["secret"].get("items", [])}
            covered = not items or os.path.relpath(secret_file, mount["mountPath"]) in items
    if not covered:
        fail("no secret volume provides %s" % secret_file)

    if pod.get("terminationGracePeriodSeconds", 30) <= 8 + 1:
        fail("the pod is killed before the drain can end")
    if spec["health"]["periodSeconds"] < 2:
        fail("the health period is shorter than the server's 2 s ping")
    if container.get("command", [None])[0] != "/usr/bin/ravelmoor-fleet-start":
        fail("the container does not start through ravelmoor-fleet-start")
    return fleet


def check_autoscaler(source, fleet):
    scaler = load(source, "fleetautoscaler.yaml")
    if (scaler.get("apiVersion"), scaler.get("kind")) != ("autoscaling.agones.dev/v1",
                                                          "FleetAutoscaler"):
        fail("fleetautoscaler.yaml is not a FleetAutoscaler")
    if scaler["spec"]["fleetName"] != fleet["metadata"]["name"]:
        fail("the autoscaler names another fleet")
    policy = scaler["spec"]["policy"]
    buffer = policy.get("buffer", {})
    if policy["type"] != "Buffer" or int(buffer.get("bufferSize", 0)) < 1:
        fail("the autoscaler keeps no buffer of ready servers")
    if not int(buffer["minReplicas"]) <= int(buffer["maxReplicas"]):
        fail("minReplicas above maxReplicas")


class Sidecar(http.server.BaseHTTPRequestHandler):
    record = {}

    def do_GET(self):
        body = json.dumps(Sidecar.record).encode()
        self.send_response(200 if self.path == "/gameserver" else 404)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def check_start_script(source):
    script = os.path.join(source, "deploy/agones/ravelmoor-fleet-start")
    site = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sidecar)
    threading.Thread(target=site.serve_forever, daemon=True).start()
    with tempfile.TemporaryDirectory() as tmp:
        stand_in = os.path.join(tmp, "server")
        with open(stand_in, "w") as f:
            f.write("#!/bin/sh\necho \"endpoint=$GAME_SERVER_PUBLIC_ENDPOINT\"\n")
        os.chmod(stand_in, 0o755)
        env = dict(os.environ, AGONES_SDK_HTTP_PORT=str(site.server_port),
                   RAVELMOOR_SERVER_PROGRAM=stand_in, RAVELMOOR_FLEET_WAIT_SECONDS="2")
        cases = [
            ("placed", {"status": {"address": "203.0.113.7",
                                   "ports": [{"name": "web", "port": 1},
                                             {"name": "enet", "port": 7301}]}},
             0, "endpoint=enet://203.0.113.7:7301"),
            ("not placed yet", {"status": {"address": "", "ports": []}}, 2, "no address"),
        ]
        for what, record, code, said in cases:
            Sidecar.record = record
            run = subprocess.run([sys.executable, script], env=env, capture_output=True,
                                 text=True, timeout=30)
            if run.returncode != code or said not in run.stdout + run.stderr:
                fail("start script, %s: exit %d\n%s%s" % (what, run.returncode, run.stdout,
                                                          run.stderr))
    site.shutdown()


if __name__ == "__main__":
    source_dir = sys.argv[1]
    check_autoscaler(source_dir, check_fleet(source_dir))
    check_start_script(source_dir)
    print("fleet manifests and start script: ok")
