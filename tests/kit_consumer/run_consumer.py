#!/usr/bin/env python3
"""The kit as an outsider uses it: install it into an empty prefix, build the project in
project/ against that prefix only (find_package and pkg-config), and run its players against
devsite and the realtime sample server, each on free ports of 127.0.0.1.

  run_consumer.py BUILD_DIR DEVSITE SAMPLE_SERVER
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SECRET = "kit-consumer-secret-0123456789-abcdefghijklmnopqrstuvwxyz"
# The only third-party headers an installed header may name: the record type's.
ALLOWED_OUTSIDE = {
    "platform/core/json.h": {"nlohmann/json_fwd.hpp"},
    "platform/core/json_full.h": {"nlohmann/json.hpp", "tsl/ordered_map.h"},
}
ANGLE = re.compile(r'^\s*#\s*include\s*<([^>]+)>', re.M)
QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, **kw):
    done = subprocess.run(args, capture_output=True, text=True, **kw)
    if done.returncode != 0:
        fail("%s exited %d\n%s%s" % (" ".join(args), done.returncode, done.stdout[-6000:],
                                     done.stderr[-6000:]))
    return done


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(check, seconds, what):
    give_up = time.monotonic() + seconds
    while time.monotonic() < give_up:
        if check():
            return
        time.sleep(0.05)
    fail("waited %d s for %s" % (seconds, what))


def check_headers(include_dir):
    """Installed headers name no third-party header beyond the record type's, nothing of tests/,
    and only kit headers that were installed too."""
    count = 0
    for folder, _, files in os.walk(include_dir):
        for name in files:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, include_dir)
            with open(path) as f:
                text = f.read()
            count += 1
            for inc in ANGLE.findall(text):
                third_party = "/" in inc or inc.endswith(".hpp")
                if third_party and inc not in ALLOWED_OUTSIDE.get(rel, set()):
                    fail("%s includes the third-party header <%s>" % (rel, inc))
            for inc in QUOTED.findall(text):
                if inc.startswith("tests/"):
                    fail("%s includes %s from tests/" % (rel, inc))
                beside = os.path.join(folder, inc)
                if not os.path.exists(os.path.join(include_dir, inc)) and not os.path.exists(beside):
                    fail("%s includes %s, which is not installed" % (rel, inc))
    if count == 0:
        fail("no headers installed under " + include_dir)
    print("installed headers checked: %d" % count)


def start(args, log, env=None):
    out = open(log, "w")
    return subprocess.Popen(args, stdout=out, stderr=subprocess.STDOUT, env=env), log


def read(log):
    with open(log) as f:
        return f.read()


def player(program, args, log, env, must_print):
    done = subprocess.run([program] + args, capture_output=True, text=True, env=env, timeout=90)
    with open(log, "w") as f:
        f.write(done.stdout + done.stderr)
    if done.returncode != 0:
        fail("%s exited %d\n%s%s" % (os.path.basename(program), done.returncode,
                                     done.stdout[-6000:], done.stderr[-6000:]))
    for line in must_print:
        if line not in done.stdout:
            fail("%s did not print %r:\n%s" % (os.path.basename(program), line, done.stdout))
    print("%s: %s" % (os.path.basename(program),
                      [l for l in done.stdout.splitlines() if l.startswith(("snapshot", "done"))]))
    return done.stdout


def main():
    build_dir, devsite, sample = sys.argv[1:4]
    # A fixed place in the build tree, so the compiler cache knows the consumer's commands from
    # the last run; emptied first and removed after.
    work = os.path.join(os.path.abspath(build_dir), "kit-consumer")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    children = []
    try:
        prefix = os.path.join(work, "prefix")
        run(["cmake", "--install", build_dir, "--component", "kit", "--prefix", prefix])
        check_headers(os.path.join(prefix, "include", "ravelmoor-kit"))

        env = dict(os.environ)
        env["PKG_CONFIG_PATH"] = os.path.join(prefix, "lib", "pkgconfig")
        configure = ["cmake", "-S", os.path.join(HERE, "project"), "-B", os.path.join(work, "build"),
                     "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Debug", "-DCMAKE_CXX_FLAGS_DEBUG=-O1 -g",
                     "-DCMAKE_PREFIX_PATH=" + prefix]
        if shutil.which("ccache"):
            configure.append("-DCMAKE_CXX_COMPILER_LAUNCHER=ccache")
        run(configure, env=env)
        run(["cmake", "--build", os.path.join(work, "build"), "-j4"], env=env)
        programs = os.path.join(work, "build")

        with open(os.path.join(work, "secret"), "w") as f:
            f.write(SECRET + "\n")
        room_udp, room_ws = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
        sample_udp = free_port(socket.SOCK_DGRAM)
        port_file = os.path.join(work, "site.port")
        site, site_log = start([devsite, "--port", "0", "--db", ":memory:", "--server-secret-file",
                                os.path.join(work, "secret"), "--port-file", port_file,
                                "--exit-with-parent", "--room-server-endpoint",
                                "enet://127.0.0.1:%d" % room_udp], os.path.join(work, "site.log"))
        children.append(site)
        wait_for(lambda: os.path.exists(port_file) or site.poll() is not None, 20, "devsite")
        if site.poll() is not None:
            fail("devsite ended:\n" + read(site_log))
        with open(port_file) as f:
            site_url = "http://127.0.0.1:%d" % int(f.read().strip())

        server_env = {k: v for k, v in os.environ.items() if not k.startswith("GAME_")}
        server_env.update({
            "GAME_SERVER_API_BASE_URL": site_url,
            "GAME_REALTIME_SERVER_AUTH_SECRET_FILE": os.path.join(work, "secret"),
            "GAME_SERVER_ID": "sample-1", "GAME_SERVER_REGION": "default",
            "GAME_SERVER_PUBLIC_ENDPOINT": "enet://127.0.0.1:%d" % sample_udp,
            "RAVELMOOR_MEMORY_CREDENTIALS": "1"})
        server, server_log = start([sample, "--server", "--port", str(sample_udp), "--bind",
                                    "127.0.0.1"], os.path.join(work, "server.log"), server_env)
        children.append(server)
        wait_for(lambda: "heartbeat_ok" in read(server_log) or server.poll() is not None, 30,
                 "the sample server's registration")
        if server.poll() is not None:
            fail("the sample server ended:\n" + read(server_log))

        env["RAVELMOOR_MEMORY_CREDENTIALS"] = "1"
        for program in ("realtime_client", "realtime_client_pc"):
            player(os.path.join(programs, program), [site_url], os.path.join(work, program + ".log"),
                   env, ["kit | ", "snapshot | ", '"ack_input_sequence"',
                         "done | the wave came back"])
        player(os.path.join(programs, "room_client"), [site_url, str(room_udp), str(room_ws)],
               os.path.join(work, "room_client.log"), env,
               ["host | started | host=yes", "guest | started | host=no", '"kind":"wave"',
                "state | guest sees revision 2", "done | "])
        player(os.path.join(programs, "panel_client"), [], os.path.join(work, "panel.log"), env,
               ["panel | "])
    finally:
        for child in children:
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(15)
                except subprocess.TimeoutExpired:
                    child.kill()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
