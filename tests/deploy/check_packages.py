#!/usr/bin/env python3
"""The Debian packages of this build: what they hold, and the server run from an installed root.

  check_packages.py build OUT              makes the three packages into OUT with CPack (the
                                           kit's by a run of its own, for its own version)
  check_packages.py contents OUT           file lists, dependencies, conffiles
  check_packages.py installed OUT          server installed (dpkg -i) into a fresh root: exit 2 for a
                                           missing environment; online from the installed
                                           settings; SIGTERM drains to exit 0
  check_packages.py debian-root OUT BASE   the server package installed with apt into a copy of
                                           a fresh Debian root (debootstrap, kept in BASE):
                                           there it reads its installed settings and refuses a
                                           missing environment with exit 2 (root only)
  check_packages.py unit OUT               systemd-analyze verify of the installed unit, and the
                                           stop and restart rules the drain needs

The packages are made from the tree under test, so their programs are the sanitizer build.
"""
import glob
import http.server
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

SKIP = 77
GAME_FILES = {
    "./usr/bin/ravelmoor",
    "./usr/share/ravelmoor/project.cfg",
    "./usr/share/applications/ravelmoor.desktop",
    "./usr/share/icons/hicolor/scalable/apps/ravelmoor.svg",
}
SERVER_FILES = {
    "./usr/bin/ravelmoor-server",
    "./usr/share/ravelmoor-server/project.cfg",
    "./usr/lib/systemd/system/ravelmoor-server.service",
    "./etc/ravelmoor/ravelmoor-server.env",
    "./usr/share/doc/ravelmoor-server/README.md",
}
KIT_FILES = {
    "./usr/lib/ravelmoor-kit/libsdk.a",
    "./usr/lib/ravelmoor-kit/libsdk_ui.a",
    "./usr/lib/ravelmoor-kit/libplatform.a",
    "./usr/lib/ravelmoor-kit/libplatform_ui.a",
    "./usr/lib/cmake/RavelmoorKit/RavelmoorKitConfig.cmake",
    "./usr/lib/cmake/RavelmoorKit/RavelmoorKitConfigVersion.cmake",
    "./usr/lib/cmake/RavelmoorKit/RavelmoorKitTargets.cmake",
    "./usr/lib/pkgconfig/ravelmoor-kit.pc",
    "./usr/lib/pkgconfig/ravelmoor-kit-ui.pc",
    "./usr/include/ravelmoor-kit/sdk/quova_room_session.h",
    "./usr/include/ravelmoor-kit/sdk/quova_multiplayer.h",
    "./usr/include/ravelmoor-kit/sdk/quova_kit_version.h",
    "./usr/include/ravelmoor-kit/platform/core/json.h",
    "./usr/include/ravelmoor-kit/platform/core/build_environment.h",
    "./usr/share/doc/libravelmoor-kit-dev/getting-started.md",
}
# What a game built on the kit's static libraries needs to compile and link.
KIT_DEPENDS = ("nlohmann-json3-dev", "libtsl-ordered-map-dev", "libssl-dev", "libcurl",
               "libenet-dev", "libinih-dev", "libre2-dev", "libsecret-1-dev", "libsimdjson-dev",
               "libsdl2-dev", "libsdl2-mixer-dev", "libcairo2-dev", "libpango1.0-dev", "librsvg2-dev")
ENV_FILE = "/etc/ravelmoor/ravelmoor-server.env"
UNIT = "usr/lib/systemd/system/ravelmoor-server.service"
DRAIN_SECONDS = 8 + 1  # the room server's drain grace and goodbye


def fail(message):
    print("FAIL: " + message)
    sys.exit(1)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, **kw)


def package(out, name):
    found = glob.glob(os.path.join(out, name + "_*.deb"))
    if len(found) != 1:
        fail("expected one %s package in %s, found %s" % (name, out, found))
    return found[0]


def contents(deb):
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    return {line.split()[5] for line in listing if line.split()[0].startswith("-")}


def field(deb, name):
    return run(["dpkg-deb", "-f", deb, name]).stdout.strip()


def extract(deb):
    root = tempfile.mkdtemp(prefix="ravelmoor-root-")
    if run(["dpkg-deb", "-x", deb, root]).returncode != 0:
        fail("dpkg-deb -x failed for " + deb)
    return root


def build(build_dir, out):
    os.makedirs(out, exist_ok=True)
    for old in glob.glob(os.path.join(out, "*.deb")):
        os.remove(old)
    made = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackConfig.cmake"),
                "-B", out], cwd=build_dir)
    if made.returncode != 0:
        fail("cpack failed:\n" + made.stdout + made.stderr)
    package(out, "ravelmoor")
    package(out, "ravelmoor-server")
    made = run(["cpack", "-G", "DEB", "--config", os.path.join(build_dir, "CPackKitConfig.cmake"),
                "-B", out], cwd=build_dir)
    if made.returncode != 0:
        fail("cpack of the kit failed:\n" + made.stdout + made.stderr)
    package(out, "libravelmoor-kit-dev")


def check_kit_contents(out, game_files, server_files):
    kit = package(out, "libravelmoor-kit-dev")
    kit_files = contents(kit)
    if not KIT_FILES <= kit_files:
        fail("kit package lacks %s" % sorted(KIT_FILES - kit_files))
    if kit_files & (game_files | server_files):
        fail("the kit package shares %s with the others" %
             sorted(kit_files & (game_files | server_files)))
    strays = [f for f in kit_files if "/tests/" in f or "/native/" in f or "/web/" in f or
              f.endswith(("memory_transport.h", "http_fake.h", "tree_harness.h"))]
    if strays:
        fail("the kit package carries test doubles or backends: %s" % strays)
    # Its own version, not the game's.
    if field(kit, "Version") == field(package(out, "ravelmoor"), "Version"):
        fail("the kit package carries the game's version " + field(kit, "Version"))
    depends = field(kit, "Depends")
    missing = [d for d in KIT_DEPENDS if d not in depends]
    if missing:
        fail("kit Depends lacks %s: %s" % (missing, depends))
    print("kit package holds %d files, version %s" % (len(kit_files), field(kit, "Version")))


def check_contents(out):
    game, server = package(out, "ravelmoor"), package(out, "ravelmoor-server")
    game_files, server_files = contents(game), contents(server)
    if not GAME_FILES <= game_files:
        fail("game package lacks %s" % sorted(GAME_FILES - game_files))
    art = {f for f in game_files if f.startswith("./usr/share/ravelmoor/art/")}
    sources = {os.path.basename(p) for p in glob.glob(os.path.join(SOURCE_DIR, "art", "*.svg"))}
    if {os.path.basename(f) for f in art} != sources:
        fail("game art %s is not the source art %s" % (sorted(art), sorted(sources)))
    if not SERVER_FILES <= server_files:
        fail("server package lacks %s" % sorted(SERVER_FILES - server_files))
    if game_files & server_files:
        fail("both packages hold %s, so they cannot be installed together" %
             sorted(game_files & server_files))
    if any("/etc/" in f or "systemd" in f for f in game_files):
        fail("the game package carries server files")

    game_depends, server_depends = field(game, "Depends"), field(server, "Depends")
    for needed in ("libsdl2", "libcairo2", "librsvg2", "libcurl4", "fonts-ebgaramond"):
        if needed not in game_depends:
            fail("game Depends lacks %s: %s" % (needed, game_depends))
    for display in ("libsdl2", "libcairo", "libpango", "librsvg"):
        if display in server_depends:
            fail("server Depends names a display library %s: %s" % (display, server_depends))
    if "libenet" not in server_depends or "libcurl4" not in server_depends:
        fail("server Depends lacks its network libraries: " + server_depends)

    control = tempfile.mkdtemp(prefix="ravelmoor-control-")
    run(["dpkg-deb", "-e", server, control])
    with open(os.path.join(control, "conffiles")) as f:
        if f.read().split() != [ENV_FILE]:
            fail("the environment template is not the package's one conffile")
    shutil.rmtree(control)

    with open(os.path.join(SOURCE_DIR, "deploy/desktop/ravelmoor.desktop")) as f:
        entry = f.read()
    for line in ("Exec=ravelmoor", "Icon=ravelmoor", "Type=Application"):
        if line not in entry.splitlines():
            fail("desktop entry lacks " + line)
    print("packages hold: game %d files, server %d files" % (len(game_files), len(server_files)))
    check_kit_contents(out, game_files, server_files)


def free_port(kind):
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def template_values(root):
    values = {}
    with open(root + ENV_FILE) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                name, _, value = line.partition("=")
                values[name] = value
    return values


class RecordingSidecar(http.server.BaseHTTPRequestHandler):
    """A stand-in for the fleet scheduler's sidecar: answers 200 and keeps every call."""
    calls = []

    def _record(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode() if length else ""
        RecordingSidecar.calls.append((self.command, self.path, body))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"{}")

    do_POST = do_PUT = _record

    def log_message(self, *args):
        pass


def paths(calls):
    return [path for _, path, _ in calls]


def install(deb):
    """dpkg -i into a fresh, empty root: its own dpkg database, the maintainer scripts run
    outside it (they leave the running system alone under DPKG_ROOT), and the libraries the
    package depends on taken from this machine when the program runs."""
    root = tempfile.mkdtemp(prefix="ravelmoor-root-")
    os.makedirs(os.path.join(root, "var/lib/dpkg/info"))
    os.makedirs(os.path.join(root, "var/lib/dpkg/updates"))
    open(os.path.join(root, "var/lib/dpkg/status"), "w").close()
    done = run(["dpkg", "--root=" + root, "--force-depends", "--force-script-chrootless",
                "--force-not-root", "-i", deb])
    if done.returncode != 0:
        fail("dpkg -i into a fresh root failed:\n" + done.stdout + done.stderr)
    query = run(["dpkg-query", "--admindir=" + os.path.join(root, "var/lib/dpkg"), "-W",
                 "-f=${Status}|${Conffiles}", "ravelmoor-server"]).stdout
    if not query.startswith("install ok installed|") or ENV_FILE not in query:
        fail("dpkg does not hold ravelmoor-server as installed with its conffile: " + query)
    return root


def check_installed(out):
    root = install(package(out, "ravelmoor-server"))
    try:
        server = os.path.join(root, "usr/bin/ravelmoor-server")
        base = {k: v for k, v in os.environ.items()
                if k.endswith("SAN_OPTIONS") or k in ("PATH", "LANG")}

        # No environment: the first start-up check refuses, exit 2, not a crash.
        bare = run([server], env=base, timeout=60)
        print("missing environment -> exit %d: %s" % (bare.returncode, bare.stderr.strip()))
        if bare.returncode != 2 or "does not match its managed environment" not in bare.stderr:
            fail("expected exit 2 and the environment message, got %d:\n%s%s" %
                 (bare.returncode, bare.stdout, bare.stderr))

        # The template holds this build's website and environment; filled in, the server starts
        # from the installed settings (marked here so that no other project.cfg can pass).
        settings = os.path.join(root, "usr/share/ravelmoor-server/project.cfg")
        with open(settings) as f:
            text = f.read()
        with open(settings, "w") as f:
            f.write(re.sub(r'online/game_key = "[^"]*"', 'online/game_key = "installedprobe"', text))
        secret = os.path.join(root, "secret")
        with open(secret, "w") as f:
            f.write("package-test-secret-0123456789-abcdefghijklmnopqrstuvwxyz\n")
        udp, ws = free_port(socket.SOCK_DGRAM), free_port(socket.SOCK_STREAM)
        env = dict(base, **template_values(root))
        env.update({"GAME_SERVER_PORT": str(udp), "GAME_SERVER_WEB_PORT": str(ws),
                    "GAME_SERVER_ID": "package-test", "GAME_SERVER_REGION": "eu",
                    "GAME_SERVER_PUBLIC_ENDPOINT": "enet://127.0.0.1:%d" % udp,
                    "GAME_SERVER_DRAIN_FILE": os.path.join(root, "drain"),
                    "GAME_REALTIME_SERVER_AUTH_SECRET_FILE": secret,
                    "RAVELMOOR_USER_DIR": os.path.join(root, "user")})
        sidecar = http.server.ThreadingHTTPServer(("127.0.0.1", 0), RecordingSidecar)
        threading.Thread(target=sidecar.serve_forever, daemon=True).start()
        env["AGONES_SDK_HTTP_PORT"] = str(sidecar.server_port)
        log = open(os.path.join(root, "server.out"), "w+")
        child = subprocess.Popen([server], env=env, stdout=log, stderr=subprocess.STDOUT,
                                 text=True)
        try:
            deadline = time.time() + 30
            said = ""
            while time.time() < deadline and "| online |" not in said and child.poll() is None:
                time.sleep(0.1)
                log.seek(0)
                said = log.read()
            if "| online | game=installedprobe |" not in said:
                fail("the installed server did not come online from its installed settings:\n" +
                     said)
            # The sidecar hears ready, the label and health pings while the server runs.
            deadline = time.time() + 20
            while time.time() < deadline and paths(RecordingSidecar.calls).count("/health") < 2:
                time.sleep(0.1)
            before = list(RecordingSidecar.calls)
            child.send_signal(signal.SIGTERM)
            code = child.wait(timeout=DRAIN_SECONDS + 10)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
            sidecar.shutdown()
        log.seek(0)
        said = log.read()
        if code != 0:
            fail("SIGTERM should drain to exit 0, got %d:\n%s" % (code, said))
        seen = paths(before)
        # Ready and the first health ping leave in the same frame on their own connections, so
        # either may arrive first; ready must be the first state the server announces.
        states = [p for p in seen if p in ("/ready", "/allocate")]
        if states[:1] != ["/ready"] or seen.count("/health") < 2 or "/metadata/label" not in seen:
            fail("the sidecar heard %s before the SIGTERM\n%s" % (seen, said))
        label = [json.loads(b) for _, p, b in before if p == "/metadata/label"][0]
        if label != {"key": "players", "value": "0"}:
            fail("unexpected label %s" % label)
        after = paths(RecordingSidecar.calls[len(before):])
        if "/shutdown" not in after or paths(RecordingSidecar.calls)[-1] != "/shutdown":
            fail("the drain did not end with /shutdown: %s" % after)
        print("installed server: online from /usr/share/ravelmoor-server; sidecar heard %s; "
              "SIGTERM -> /shutdown -> exit 0" % sorted(set(seen)))
    finally:
        shutil.rmtree(root, ignore_errors=True)


def skip(message):
    print("SKIP: " + message)
    sys.exit(SKIP)


def machine_mirror(suite):
    """The address this machine's own apt configuration fetches the suite's main packages from."""
    entries = []
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.isfile(path):
            for line in open(path, encoding="utf-8", errors="replace"):
                words = re.sub(r"\[[^\]]*\]", " ", line.split("#", 1)[0]).split()
                if len(words) >= 4 and words[0] == "deb":
                    entries.append(([words[1]], [words[2]], words[3:]))
    for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
        for stanza in open(path, encoding="utf-8", errors="replace").read().split("\n\n"):
            fields = {}
            for line in stanza.splitlines():
                if ":" in line and not line.startswith(("#", " ")):
                    key, value = line.split(":", 1)
                    fields[key.strip().lower()] = value.split()
            if "deb" in fields.get("types", []) and fields.get("enabled", ["yes"]) != ["no"]:
                entries.append((fields.get("uris", []), fields.get("suites", []),
                                fields.get("components", [])))
    for uris, suites, components in entries:
        if suite in suites and "main" in components and uris:
            return uris[0]
    return None


def debian_base(base):
    """A minimal Debian root made once by debootstrap and kept for later runs."""
    marker = os.path.join(base, ".ravelmoor-complete")
    if os.path.exists(marker):
        return
    shutil.rmtree(base, ignore_errors=True)
    suite = run(["sh", "-c", ". /etc/os-release && echo $VERSION_CODENAME"]).stdout.strip()
    suite = suite or "bookworm"
    mirror = machine_mirror(suite)
    if mirror is None:
        fail("this machine's apt sources name no %s main archive for debootstrap" % suite)
    made = run(["debootstrap", "--variant=minbase", suite, base, mirror], timeout=900)
    if made.returncode != 0:
        fail("debootstrap could not make a Debian root from %s:\n" % mirror +
             made.stdout[-2000:] + made.stderr[-2000:])
    open(marker, "w").close()


def check_debian_root(out, base):
    if os.geteuid() != 0 or not shutil.which("debootstrap"):
        skip("a Debian root needs root and debootstrap")
    debian_base(base)
    root = base + "-work"
    shutil.rmtree(root, ignore_errors=True)
    if run(["cp", "-a", base, root]).returncode != 0:
        fail("could not copy the Debian root")
    proc = os.path.join(root, "proc")
    mounted = False
    try:
        shutil.copy("/etc/resolv.conf", os.path.join(root, "etc/resolv.conf"))
        deb = package(out, "ravelmoor-server")
        shutil.copy(deb, os.path.join(root, "tmp"))
        inside = "/tmp/" + os.path.basename(deb)
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        installed = run(["chroot", root, "apt-get", "install", "-y", "-q", inside], env=env,
                        timeout=600)
        if installed.returncode != 0:
            fail("apt-get install in the Debian root failed:\n" + installed.stdout[-3000:] +
                 installed.stderr[-3000:])
        mounted = run(["mount", "-t", "proc", "proc", proc]).returncode == 0
        if not mounted:
            skip("cannot mount /proc in the Debian root")
        env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin"}
        env.update({k: v for k, v in os.environ.items() if k.endswith("SAN_OPTIONS")
                    and "suppressions" not in v})
        bare = run(["chroot", root, "/usr/bin/ravelmoor-server"], env=env, timeout=60)
        said = bare.stdout + bare.stderr
        print("in a Debian root: exit %d: %s" % (bare.returncode, said.strip()))
        if bare.returncode != 2 or "does not match its managed environment" not in said:
            fail("expected exit 2 and the environment message")
        if "cannot read" in said:
            fail("the installed server did not find its installed settings")
    finally:
        if mounted:
            run(["umount", proc])
        shutil.rmtree(root, ignore_errors=True)


def unit_settings(path):
    settings = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if "=" in line and not line.startswith("#"):
                name, _, value = line.partition("=")
                settings.setdefault(name, []).append(value)
    return settings


def check_unit(out):
    root = extract(package(out, "ravelmoor-server"))
    try:
        unit = unit_settings(os.path.join(root, UNIT))
        one = lambda name: unit.get(name, [""])[-1]
        if one("KillSignal") not in ("SIGTERM", "") or one("ExecStart") != "/usr/bin/ravelmoor-server":
            fail("the unit must stop /usr/bin/ravelmoor-server with SIGTERM")
        if float(one("TimeoutStopSec")) <= DRAIN_SECONDS:
            fail("TimeoutStopSec=%s does not cover the %d s drain" % (one("TimeoutStopSec"),
                                                                     DRAIN_SECONDS))
        if one("Restart") != "on-failure" or "2" not in one("RestartPreventExitStatus").split():
            fail("the unit must restart after 78 but never after 0 or 2")
        if float(one("RestartSec") or 0) < 1:
            fail("the unit restarts without a pause")
        if one("StandardOutput") not in ("journal", "") or one("StandardError") not in ("journal",
                                                                                       ""):
            fail("the log lines must reach the journal as they are")
        with open(os.path.join(root, UNIT)) as f:
            text = f.read()
        if "GAME_REALTIME_SERVER_AUTH_SECRET=" in text:
            fail("the unit carries the secret itself")
        if not any(v.startswith("GAME_REALTIME_SERVER_AUTH_SECRET_FILE=") for v in
                   unit.get("Environment", [])):
            fail("the unit does not name the secret file")

        analyze = shutil.which("systemd-analyze")
        if not analyze:
            print("SKIP: systemd-analyze is not installed")
            sys.exit(SKIP)
        # The root gets the system's own units, which the service's dependencies name.
        units = os.path.join(root, "usr/lib/systemd/system")
        for system_units in ("/lib/systemd/system", "/usr/lib/systemd/system"):
            if os.path.isdir(system_units):
                for name in os.listdir(system_units):
                    if not os.path.exists(os.path.join(units, name)):
                        src = os.path.join(system_units, name)
                        if os.path.isfile(src) and not os.path.islink(src):
                            shutil.copy(src, units)
        verify = run([analyze, "verify", "--root=" + root, "ravelmoor-server.service"])
        said = (verify.stdout + verify.stderr).strip()
        if verify.returncode != 0 and re.search(r"(Failed to (connect|initialize)|not booted|"
                                                r"Operation not permitted)", said):
            print("SKIP: systemd-analyze cannot run here: " + said)
            sys.exit(SKIP)
        # verify only warns about unknown keys and bad values; any word from it is a fault.
        if verify.returncode != 0 or said:
            fail("systemd-analyze verify: rc=%d\n%s" % (verify.returncode, said))
        print("systemd-analyze verify: clean")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    SOURCE_DIR = os.environ.get("RAVELMOOR_SOURCE_DIR",
                                os.path.dirname(os.path.dirname(os.path.dirname(
                                    os.path.abspath(__file__)))))
    what = sys.argv[1]
    if what == "build":
        build(sys.argv[2], sys.argv[3])
    elif what == "contents":
        check_contents(sys.argv[2])
    elif what == "installed":
        check_installed(sys.argv[2])
    elif what == "debian-root":
        check_debian_root(sys.argv[2], sys.argv[3])
    elif what == "unit":
        check_unit(sys.argv[2])
    else:
        fail("unknown case " + what)
