"""A real Prometheus server scrapes the real binary, in the text and the protobuf format."""

import http.client
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse

from harness import PEERS, Exporter, free_port, ntpq_printing
from test_extended_metrics import PEER_FAMILIES, SYS_FAMILIES, TESTDATA, extended, fake_ntpq

DELIMITED = ("application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily; "
             "encoding=delimited; escaping=underscores")
TEXT = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"


class RecordingProxy:
    """Forwards scrapes to the exporter unchanged and records what was asked and answered."""

    def __init__(self, upstream_port):
        self.exchanges = []  # (Accept, Content-Type, Content-Encoding)
        proxy = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                conn = http.client.HTTPConnection("127.0.0.1", upstream_port, timeout=30)
                headers = {k: v for k, v in self.headers.items()
                           if k.lower() in ("accept", "accept-encoding")}
                conn.request("GET", self.path, headers=headers)
                resp = conn.getresponse()
                body = resp.read()
                conn.close()
                proxy.exchanges.append((self.headers.get("Accept", ""),
                                        resp.getheader("Content-Type"),
                                        resp.getheader("Content-Encoding")))
                self.send_response(resp.status)
                for name in ("Content-Type", "Content-Encoding"):
                    if resp.getheader(name):
                        self.send_header(name, resp.getheader(name))
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.port = self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Prometheus:
    """A Prometheus scraping one target every second; with `rules` (a rule file's path) it also
    evaluates those rules every second."""

    def __init__(self, target_port, features=(), rules=None):
        self.tmp = tempfile.mkdtemp(prefix="sg-prom-")
        self.port = free_port()
        config = os.path.join(self.tmp, "prometheus.yml")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n")
            if rules:
                f.write(f"  evaluation_interval: 1s\nrule_files:\n  - {rules}\n")
            f.write("scrape_configs:\n  - job_name: skewgauge\n    static_configs:\n"
                    f"      - targets: ['127.0.0.1:{target_port}']\n")
        args = ["prometheus", f"--config.file={config}",
                f"--storage.tsdb.path={os.path.join(self.tmp, 'data')}",
                f"--web.listen-address=127.0.0.1:{self.port}", *features]
        self.log = open(os.path.join(self.tmp, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=subprocess.STDOUT)

    def api(self, path, **params):
        """The `data` of GET /api/v1/<path>; raises unless Prometheus says it succeeded."""
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=5)
        try:
            conn.request("GET", f"/api/v1/{path}?" + urllib.parse.urlencode(params))
            resp = conn.getresponse()
            data = json.loads(resp.read())
        finally:
            conn.close()
        if data.get("status") != "success":
            raise RuntimeError(data)
        return data["data"]

    def query(self, expr):
        return {tuple(sorted(r["metric"].items())): r["value"][1]
                for r in self.api("query", query=expr)["result"]}

    def wait_up(self, timeout=60):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("prometheus exited: " + self.output())
            try:
                if list(self.query("up").values()) == ["1"]:
                    return
            except (OSError, RuntimeError, ValueError, http.client.HTTPException):
                pass
            time.sleep(0.25)
        raise TimeoutError("no successful scrape: " + self.output())

    def output(self):
        with open(self.log.name, "rb") as f:
            return f.read().decode("utf-8", "replace")[-3000:]

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.log.close()
        shutil.rmtree(self.tmp, ignore_errors=True)


def series(name, value, **labels):
    labels.update({"__name__": name, "instance": labels.pop("instance"), "job": "skewgauge"})
    return tuple(sorted(labels.items())), value


class PrometheusScrapeTest(unittest.TestCase):
    def run_scrape(self, features, expected_type):
        with Exporter(ntpq=ntpq_printing()) as ex:
            proxy = RecordingProxy(ex.port)
            self.addCleanup(proxy.close)
            prom = Prometheus(proxy.port, features)
            self.addCleanup(prom.close)
            prom.wait_up()
            instance = f"127.0.0.1:{proxy.port}"
            target = {"instance": instance}
            expected = {
                name: dict(series(name, p.values()[name], server=p.remote, **target)
                           for p in PEERS)
                for name in ("ntp_stratum", "ntp_root_delay_seconds", "ntp_precision_seconds",
                             "ntp_server_reachable")
            }
            expected.update({
                "ntp_build_info": dict([series("ntp_build_info", "1", version="ntpq", **target)]),
                "ntp_scrape_success": dict([series("ntp_scrape_success", "1", **target)]),
                "ntp_scrape_errors_total": dict([series("ntp_scrape_errors_total", "0", **target)]),
                "up": {(("__name__", "up"), ("instance", instance), ("job", "skewgauge")): "1"},
            })
            for name, want in expected.items():
                with self.subTest(metric=name):
                    self.assertEqual(prom.query(name), want)
            # Prometheus keeps the type it was told.
            meta = prom.query('count by (__name__) ({__name__=~"ntp_.*"})')
            self.assertEqual(len(meta), 15, meta)
            self.assertTrue(proxy.exchanges)
            for accept, ctype, encoding in proxy.exchanges:
                self.assertEqual(ctype, expected_type, accept)
                self.assertEqual(encoding, "gzip")
            return proxy.exchanges[0][0]

    def test_default_scrape_uses_the_text_format(self):
        accept = self.run_scrape((), TEXT)
        self.assertIn("text/plain;version=0.0.4", accept)

    def test_extended_families_are_stored(self):
        tmp = tempfile.mkdtemp(prefix="sg-prom-ext-")
        self.addCleanup(shutil.rmtree, tmp, ignore_errors=True)
        shutil.copy(os.path.join(TESTDATA, "rv_classic.txt"), os.path.join(tmp, "rv"))
        with extended(Exporter(ntpq=fake_ntpq(tmp, f"cat {tmp}/rv"))) as ex:
            prom = Prometheus(ex.port)
            self.addCleanup(prom.close)
            prom.wait_up()
            instance = f"127.0.0.1:{ex.port}"
            names = prom.query('count by (__name__) ({__name__=~"ntp_(peer|sys)_.*"})')
            self.assertEqual(len(names), len(PEER_FAMILIES) + len(SYS_FAMILIES), names)
            self.assertEqual(prom.query("ntp_sys_synchronized"),
                             dict([series("ntp_sys_synchronized", "1", instance=instance)]))
            self.assertEqual(prom.query("ntp_sys_offset_seconds"),
                             dict([series("ntp_sys_offset_seconds", "-0.000342189",
                                          instance=instance)]))
            self.assertEqual(prom.query("ntp_peer_reach_ratio"), dict([
                series("ntp_peer_reach_ratio", "1", peer="192.0.2.10", instance=instance),
                series("ntp_peer_reach_ratio", "0.875", peer="198.51.100.7", instance=instance),
                series("ntp_peer_reach_ratio", "0", peer="203.0.113.5", instance=instance)]))

    def test_native_histograms_scrape_uses_protobuf_delimited(self):
        accept = self.run_scrape(("--enable-feature=native-histograms",), DELIMITED)
        self.assertTrue(accept.startswith("application/vnd.google.protobuf;"
                                          "proto=io.prometheus.client.MetricFamily;"
                                          "encoding=delimited"), accept)


if __name__ == "__main__":
    unittest.main()
