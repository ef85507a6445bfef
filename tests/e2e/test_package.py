"""Builds the Debian package, installs it on this machine, checks what it installed, runs the
installed exporter the way its systemd unit does, and removes the package again.

Needs root (dpkg). The package is purged whatever happens; a skewgauge package that was installed
before the test is left alone and the test skips.
"""

import glob
import gzip
import http.client
import os
import pwd
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest

import harness

SOURCE_DIR = os.environ.get("SG_SOURCE_DIR",
                            os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD_DIR = os.environ.get("SG_BUILD_DIR", os.path.join(SOURCE_DIR, "build"))

PACKAGE = "skewgauge"
BINARY = "/usr/bin/skewgauge"
CONFFILE = "/etc/vellum-exporter/skewgauge.yaml"
UNIT = "/lib/systemd/system/skewgauge.service"
MANPAGE = "/usr/share/man/man1/skewgauge.1.gz"
BASH_COMPLETION = "/usr/share/bash-completion/completions/skewgauge"
ZSH_COMPLETION = "/usr/share/zsh/vendor-completions/_skewgauge"
# The PATH the unit fixes; a fake ntpq goes in front of it only in this test.
UNIT_PATH = "/usr/sbin:/usr/bin:/sbin:/bin"

# Every flag an operator is meant to see in help, man page and completion.
VISIBLE_FLAGS = ["--help", "--scrape_uri", "--insecure", "--config", "--rate_limit_interval",
                 "--rate_limit_size", "--use_ratelimit", "--web.config.file"]


def run(cmd, **kw):
    kw.setdefault("stdout", subprocess.PIPE)
    kw.setdefault("stderr", subprocess.PIPE)
    kw.setdefault("text", True)
    kw.setdefault("timeout", 300)
    return subprocess.run(cmd, **kw)


def installed(package):
    r = run(["dpkg-query", "-W", "-f=${Status}", package])
    return r.returncode == 0 and r.stdout.endswith(" installed")


def dpkg(*args):
    """Runs dpkg, waiting while another package operation holds the lock."""
    deadline = time.monotonic() + 120
    while True:
        r = run(["dpkg", *args], env={**os.environ, "DEBIAN_FRONTEND": "noninteractive"})
        if r.returncode == 0 or "lock" not in r.stderr or time.monotonic() > deadline:
            return r
        time.sleep(2)


def unit_settings(path):
    """The unit file as {section: {key: [values in order]}}: systemd keys may repeat."""
    sections, current = {}, None
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line or line.startswith(("#", ";")):
                continue
            if line.startswith("["):
                current = sections.setdefault(line.strip("[]"), {})
            else:
                key, _, value = line.partition("=")
                current.setdefault(key.strip(), []).append(value.strip())
    return sections


def yaml_scalar(text, key):
    """The value of `key:` in a simple YAML file (comments stripped), or None."""
    for line in text.splitlines():
        m = re.match(r"^\s*" + re.escape(key) + r":\s*(.*?)\s*(#.*)?$", line)
        if m:
            return m.group(1)
    return None


class PackageTest(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if os.geteuid() != 0:
            raise unittest.SkipTest("installing the Debian package needs root")
        if installed(PACKAGE):
            raise unittest.SkipTest(f"{PACKAGE} is already installed on this machine; not touching it")
        cls.tmp = tempfile.mkdtemp(prefix="sg-package-")
        cls.addClassCleanup(shutil.rmtree, cls.tmp, ignore_errors=True)

        r = run(["cmake", "--build", BUILD_DIR, "--target", "skewgauge_docs"], timeout=600)
        if r.returncode != 0:
            raise AssertionError(f"building the man page and completions failed:\n{r.stdout}{r.stderr}")
        r = run(["cpack", "-G", "DEB", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                 "-B", cls.tmp], timeout=600)
        debs = glob.glob(os.path.join(cls.tmp, "skewgauge_*.deb"))
        if r.returncode != 0 or len(debs) != 1:
            raise AssertionError(f"cpack failed:\n{r.stdout}{r.stderr}")
        cls.deb = debs[0]

        cls.addClassCleanup(cls._purge)
        r = dpkg("-i", cls.deb)
        if r.returncode != 0:
            raise AssertionError(f"dpkg -i failed:\n{r.stdout}{r.stderr}")

    @classmethod
    def _purge(cls):
        r = dpkg("--purge", PACKAGE)
        if r.returncode != 0 or installed(PACKAGE):
            raise AssertionError(f"dpkg --purge failed:\n{r.stdout}{r.stderr}")
        for path in (BINARY, CONFFILE, UNIT, MANPAGE, BASH_COMPLETION, ZSH_COMPLETION):
            if os.path.lexists(path):
                raise AssertionError(f"{path} is still there after the purge")

    def test_control_fields(self):
        def field(name):
            return run(["dpkg-deb", "-f", self.deb, name]).stdout.strip()

        self.assertEqual(field("Package"), PACKAGE)
        self.assertEqual(field("Version"), "1.0.0")
        self.assertEqual(field("Recommends"), "ntpsec | ntp")
        # The NTP tool is only recommended; library dependencies come from the binary, and a
        # statically linked one has none.
        self.assertNotRegex(field("Depends"), r"\bntp")
        extracted = tempfile.mkdtemp(prefix="sg-deb-")
        try:
            run(["dpkg-deb", "-x", self.deb, extracted])
            dynamic = "NEEDED" in run(["objdump", "-p", extracted + BINARY]).stdout
        finally:
            shutil.rmtree(extracted, ignore_errors=True)
        if dynamic:
            self.assertIn("libc6", field("Depends"))
        else:
            self.assertEqual(field("Depends"), "")

    def test_installed_files(self):
        self.assertTrue(os.access(BINARY, os.X_OK))
        for path in (CONFFILE, UNIT, MANPAGE, BASH_COMPLETION, ZSH_COMPLETION):
            with self.subTest(path=path):
                st = os.stat(path)
                self.assertEqual(st.st_uid, 0)
                self.assertEqual(st.st_mode & 0o7777, 0o644)
        conffiles = run(["dpkg-query", "-W", "-f=${Conffiles}", PACKAGE]).stdout.split()
        self.assertIn(CONFFILE, conffiles)
        owned = set(run(["dpkg-query", "-L", PACKAGE]).stdout.split())
        self.assertLessEqual({BINARY, CONFFILE, UNIT, MANPAGE, BASH_COMPLETION, ZSH_COMPLETION}, owned)

    def test_config_logs_into_the_folder_the_unit_gives_the_service(self):
        with open(CONFFILE) as f:
            log_path = yaml_scalar(f.read(), "log_path")
        service = unit_settings(UNIT)["Service"]
        logs_dir = service["LogsDirectory"][-1]
        # Rotation renames files next to the log file, so its folder must be the service's own.
        self.assertEqual(os.path.dirname(log_path), "/var/log/" + logs_dir)
        self.assertEqual(service["ExecStart"][-1].split()[0], BINARY)
        self.assertIn(CONFFILE, service["ExecStart"][-1])

    def test_config_points_at_the_web_configuration_for_remote_scrapes(self):
        with open(CONFFILE) as f:
            text = f.read()
        # The comment on the listening address: TLS and authentication exist, and how to turn
        # them on under systemd.
        self.assertNotIn("no TLS and no authentication", text)
        self.assertIn("--web.config.file=", text)
        self.assertIn("systemctl edit skewgauge", text)

    def test_unit_is_valid_and_hardened(self):
        service = unit_settings(UNIT)["Service"]
        expected = [
            ("NoNewPrivileges", "yes"), ("ProtectSystem", "strict"), ("PrivateTmp", "yes"),
            ("CapabilityBoundingSet", ""), ("Environment", "PATH=" + UNIT_PATH),
            ("RestrictAddressFamilies", "AF_INET AF_INET6 AF_UNIX"),
            ("Restart", "on-failure"), ("KillSignal", "SIGTERM"), ("LogsDirectory", "skewgauge"),
        ]
        for key, value in expected:
            with self.subTest(key=key):
                self.assertEqual(service.get(key, [None])[-1], value)
        self.assertTrue(service.get("DynamicUser", ["no"])[-1] == "yes" or
                        service.get("User", ["root"])[-1] not in ("root", "0"))
        # Nothing that would cut ntpq off from ntpd on the loopback address.
        self.assertNotIn("PrivateNetwork", service)
        self.assertNotIn("IPAddressDeny", service)

        if shutil.which("systemd-analyze") is None:
            self.skipTest("systemd-analyze is not installed")
        r = run(["systemd-analyze", "verify", UNIT])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertNotIn("skewgauge.service", r.stderr)
        # Exposure is given in tenths: 25 means 2.5 of 10, well inside "OK".
        r = run(["systemd-analyze", "security", "--offline=yes", "--threshold=25", UNIT])
        self.assertEqual(r.returncode, 0, r.stdout[-400:] + r.stderr)

    def test_man_page_renders_cleanly_and_lists_every_flag(self):
        with gzip.open(MANPAGE, "rt") as f:
            self.assertTrue(f.read().lstrip().startswith((".TH", "'\\\"", ".\\\"")))
        r = run(["man", "--warnings", "-l", MANPAGE],
                env={**os.environ, "MANWIDTH": "100", "MAN_KEEP_FORMATTING": "", "LC_ALL": "C.UTF-8",
                     "MANPAGER": "cat", "PAGER": "cat"})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stderr, "")
        text = re.sub(r".\x08", "", r.stdout)
        self.assertIn("skewgauge", text)
        for flag in VISIBLE_FLAGS:
            self.assertIn(flag, text)

    def test_bash_completion_offers_every_flag(self):
        script = f"""
            [ -r /usr/share/bash-completion/bash_completion ] && . /usr/share/bash-completion/bash_completion
            . {BASH_COMPLETION}
            spec=$(complete -p skewgauge) || exit 3
            func=$(sed -n 's/.*-F \\([^ ]*\\) .*/\\1/p' <<<"$spec")
            [ -n "$func" ] || exit 4
            COMP_WORDS=(skewgauge --); COMP_CWORD=1; COMP_LINE='skewgauge --'; COMP_POINT=${{#COMP_LINE}}
            COMPREPLY=()
            "$func" skewgauge -- skewgauge
            printf '%s\\n' "${{COMPREPLY[@]}}"
        """
        r = run(["bash", "--norc", "--noprofile", "-c", script], env={**os.environ, "PATH": UNIT_PATH})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLessEqual(set(VISIBLE_FLAGS), set(r.stdout.split()))

    def test_zsh_completion_offers_every_flag(self):
        if shutil.which("zsh") is None:
            self.skipTest("zsh is not installed")
        # What compinit does with the installed file: autoload it from fpath under its own name and
        # call it on the first Tab. compadd and friends are stand-ins that print the candidates.
        script = f"""
            fpath=({os.path.dirname(ZSH_COMPLETION)} $fpath)
            compdef() {{ }}
            compset() {{ }}
            _files() {{ }}
            compadd() {{
              local arr
              [[ $1 == -a ]] && {{ arr=$2; print -rl -- ${{(P)arr}}; return; }}
              [[ $1 == -- ]] && shift
              print -rl -- "$@"
            }}
            autoload -Uz {os.path.basename(ZSH_COMPLETION)}
            words=(skewgauge --); CURRENT=2; PREFIX=--
            {os.path.basename(ZSH_COMPLETION)}
        """
        r = run(["zsh", "-f", "-c", script], env={**os.environ, "PATH": UNIT_PATH})
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertLessEqual(set(VISIBLE_FLAGS), set(r.stdout.split()))

    def test_installed_exporter_serves_as_unprivileged_user(self):
        nobody = pwd.getpwnam("nobody")
        work = tempfile.mkdtemp(prefix="sg-installed-", dir=self.tmp)
        os.chmod(self.tmp, 0o755)
        os.chmod(work, 0o755)
        bindir = os.path.join(work, "bin")
        os.mkdir(bindir, 0o755)
        harness.fake_ntpq(bindir, harness.ntpq_printing())
        # The folder LogsDirectory= would create: owned by the service's user, nothing above it.
        logdir = os.path.join(work, "log")
        os.mkdir(logdir, 0o750)
        os.chown(logdir, nobody.pw_uid, nobody.pw_gid)
        log_path = os.path.join(logdir, "exporter.log")

        # The installed configuration with only the port and the log path moved, so that the
        # binary reading the copy shows that the rest of the installed file is accepted as it is.
        port = harness.free_port()
        with open(CONFFILE) as f:
            installed_text = f.read()
        text, n_port = re.subn(r"(?m)^port:.*$", f"port: {port}", installed_text)
        text, n_log = re.subn(r"(?m)^(\s+log_path:).*$", rf"\g<1> {log_path}", text)
        self.assertEqual((n_port, n_log), (1, 1), "port and log.log_path must be set in " + CONFFILE)
        config = os.path.join(work, "skewgauge.yaml")
        with open(config, "w") as f:
            f.write(text)
        os.chmod(config, 0o644)

        out = open(os.path.join(work, "stdout"), "w+")
        err = open(os.path.join(work, "stderr"), "w+")
        self.addCleanup(out.close)
        self.addCleanup(err.close)
        proc = subprocess.Popen(
            ["setpriv", f"--reuid={nobody.pw_uid}", f"--regid={nobody.pw_gid}", "--clear-groups",
             "--no-new-privs", BINARY, "-c", config],
            stdin=subprocess.DEVNULL, stdout=out, stderr=err, cwd="/",
            env={"PATH": bindir + ":" + UNIT_PATH, "LANG": "C.UTF-8"})

        def kill():
            if proc.poll() is None:
                proc.kill()
                proc.wait()
        self.addCleanup(kill)

        deadline = time.monotonic() + 10
        while True:
            self.assertIsNone(proc.poll(), "the installed exporter exited at start-up")
            try:
                with socket.create_connection(("127.0.0.1", port), timeout=0.2):
                    break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the installed exporter is not listening")
                time.sleep(0.05)
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
        try:
            conn.request("GET", "/metrics")
            resp = conn.getresponse()
            self.assertEqual(resp.status, 200)
            metrics = resp.read().decode()
        finally:
            conn.close()
        self.assertRegex(metrics, r"(?m)^ntp_scrape_success 1$")
        # The installed configuration turns the extended metrics on; they name a peer without its
        # tally mark.
        for peer in harness.PEERS:
            stratum = peer.values()["ntp_stratum"]
            self.assertIn(f'ntp_stratum{{server="{peer.remote}"}} {stratum}', metrics.splitlines())
            self.assertIn(f'ntp_peer_stratum{{peer="{peer.address}"}} {stratum}',
                          metrics.splitlines())
        self.assertRegex(metrics, r"(?m)^ntp_sys_scrape_success [01]$")

        # The stop signal of the unit ends the exporter cleanly.
        proc.send_signal(signal.SIGTERM)
        self.assertEqual(proc.wait(timeout=15), 0)

        err.seek(0)
        stderr = err.read()
        self.assertIn("CommonConfig file loaded", stderr)
        self.assertNotIn("Failed to parse config file", stderr)
        st = os.stat(log_path)
        self.assertEqual(st.st_uid, nobody.pw_uid)
        with open(log_path) as f:
            log = f.read()
        self.assertIn("service received signal: terminated", log)
        self.assertNotIn("Failed to unpack config", log)


if __name__ == "__main__":
    unittest.main()
