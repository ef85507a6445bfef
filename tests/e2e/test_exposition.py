"""The metrics exposition of the real binary: formats, compression, escaping, promtool."""

import gzip
import re
import shutil
import subprocess
import time
import unittest

from harness import PEERS, Exporter, ntpq_printing

PROTO = "application/vnd.google.protobuf; proto=io.prometheus.client.MetricFamily"
TEXT = "text/plain; version=0.0.4; charset=utf-8"
# The peers in the order the exposition lists them.
SORTED_PEERS = sorted(PEERS, key=lambda p: p.remote)


def family(name, help_text, samples):
    lines = [f"# HELP {name} {help_text}", f"# TYPE {name} gauge"]
    lines += [f"{name}{labels} {value}" for labels, value in samples]
    return "\n".join(lines) + "\n"


def per_peer(name, help_text):
    return family(name, help_text,
                  [(f'{{server="{p.remote}"}}', p.values()[name]) for p in SORTED_PEERS])


# The exposition with drift and duration values replaced by DRIFT and DURATION.
EXPECTED = "".join([
    family("ntp_build_info", "Build information of the NTP tool", [('{version="ntpq"}', "1")]),
    family("ntp_drift_seconds", "Time drift in seconds",
           [(f'{{server="{p.remote}"}}', "DRIFT") for p in SORTED_PEERS]),
    per_peer("ntp_leap", "Leap second indicator"),
    per_peer("ntp_precision_seconds", "Time precision in seconds"),
    per_peer("ntp_reference_timestamp_seconds", "Reference timestamp in seconds"),
    per_peer("ntp_root_delay_seconds", "Root delay in seconds"),
    per_peer("ntp_root_dispersion_seconds", "Root dispersion in seconds"),
    per_peer("ntp_root_distance_seconds", "Root distance in seconds"),
    per_peer("ntp_rtt_seconds", "Round-trip time (RTT) in seconds"),
    family("ntp_scrape_duration_seconds", "Time taken to scrape NTP metrics", [("", "DURATION")]),
    family("ntp_scrape_errors_total", "Total number of scrape errors", [("", "0")]),
    family("ntp_scrape_retries_total", "Total number of scrape retries", [("", "0")]),
    family("ntp_scrape_success", "Whether the NTP scrape was successful", [("", "1")]),
    per_peer("ntp_server_reachable", "Whether the NTP server is reachable"),
    per_peer("ntp_stratum", "Current NTP stratum"),
])

DRIFT = re.compile(r"^(ntp_drift_seconds\{[^}]*\}) (\S+)$", re.M)
DURATION = re.compile(r"^ntp_scrape_duration_seconds (\S+)$", re.M)


def normalise(test, body, before, after):
    """Checks the values that vary between scrapes and replaces them with placeholders."""
    text = body.decode("utf-8")
    drifts = DRIFT.findall(text)
    test.assertEqual(len(drifts), len(PEERS), text)
    for labels, value in drifts:
        peer = next(p for p in PEERS if labels == f'ntp_drift_seconds{{server="{p.remote}"}}')
        test.assertGreaterEqual(float(value), peer.drift(int(before)))
        test.assertLessEqual(float(value), peer.drift(int(after)))
    duration = DURATION.findall(text)
    test.assertEqual(len(duration), 1, text)
    test.assertGreater(float(duration[0]), 0)
    test.assertLess(float(duration[0]), 10)
    text = DRIFT.sub(r"\1 DRIFT", text)
    return DURATION.sub("ntp_scrape_duration_seconds DURATION", text)


class ExpositionTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.ex = Exporter(ntpq=ntpq_printing())
        cls.ex.start()

    @classmethod
    def tearDownClass(cls):
        cls.ex.__exit__(None, None, None)

    def scrape(self, headers=None, method="GET"):
        before = time.time()
        status, hdrs, body = self.ex.request("/metrics", method=method, headers=headers)
        return status, hdrs, body, before, time.time()

    def test_default_scrape_is_the_sorted_text_format(self):
        for method in ("GET", "POST"):
            status, hdrs, body, before, after = self.scrape(method=method)
            self.assertEqual(status, 200)
            self.assertEqual(hdrs["content-type"], TEXT + "; escaping=underscores")
            self.assertNotIn("content-encoding", hdrs)
            self.assertEqual(normalise(self, body, before, after), EXPECTED)

    def test_negotiated_formats_and_encodings(self):
        delim = PROTO + "; encoding=delimited"
        cases = [
            # Accept, Accept-Encoding, content type, content encoding
            (None, None, TEXT + "; escaping=underscores", None),
            ("application/openmetrics-text; version=1.0.0", None,
             TEXT + "; escaping=underscores", None),
            (PROTO.replace(" ", "") + ";encoding=delimited;q=0.8,text/plain;q=0.5", None,
             delim + "; escaping=underscores", None),
            (PROTO + ";encoding=compact-text;escaping=allow-utf-8", None,
             PROTO + "; encoding=compact-text; escaping=allow-utf-8", None),
            (None, "gzip", TEXT + "; escaping=underscores", "gzip"),
            (None, "gzip;q=0.5, zstd", TEXT + "; escaping=underscores", "zstd"),
            (None, "gzip;q=0, identity;q=0", TEXT + "; escaping=underscores", None),
            (None, "*", TEXT + "; escaping=underscores", None),
        ]
        for accept, encoding, ctype, cenc in cases:
            with self.subTest(accept=accept, encoding=encoding):
                headers = {}
                if accept is not None:
                    headers["Accept"] = accept
                if encoding is not None:
                    headers["Accept-Encoding"] = encoding
                status, hdrs, body, before, after = self.scrape(headers)
                self.assertEqual(status, 200)
                self.assertEqual(hdrs["content-type"], ctype)
                self.assertEqual(hdrs.get("content-encoding"), cenc)
                if cenc == "gzip":
                    body = gzip.decompress(body)
                elif cenc == "zstd":
                    # The zstd command is not a test dependency; the unit tests decode zstd.
                    if not shutil.which("zstd"):
                        continue
                    body = subprocess.run(["zstd", "-d", "-c"], input=body, check=True,
                                          stdout=subprocess.PIPE, timeout=10).stdout
                if ctype.startswith(TEXT):
                    self.assertEqual(normalise(self, body, before, after), EXPECTED)
                elif "compact-text" in ctype:
                    lines = body.decode().splitlines()
                    self.assertEqual(len(lines), 15)
                    self.assertTrue(lines[0].startswith('name: "ntp_build_info"'), lines[0])
                else:
                    # Length-delimited messages; the first is ntp_build_info (field 1, 14 bytes).
                    self.assertEqual(body[1:3], b"\x0a\x0e")
                    self.assertEqual(body[3:17], b"ntp_build_info")

    def test_promtool_accepts_the_text_exposition(self):
        _, _, body, _, _ = self.scrape()
        result = subprocess.run(["promtool", "check", "metrics"], input=body,
                                capture_output=True, timeout=30)
        complaints = (result.stdout + result.stderr).decode().splitlines()
        # Only the two gauges whose names end in "_total" draw a lint note.
        self.assertEqual(sorted(complaints), [
            'ntp_scrape_errors_total non-counter metrics should not have "_total" suffix',
            'ntp_scrape_retries_total non-counter metrics should not have "_total" suffix',
        ])


class LabelValueTest(unittest.TestCase):
    def test_escaped_and_invalid_utf8_peer_names_are_served(self):
        ntpq = ("printf ' remote refid st t when poll reach delay offset jitter\\n'\n"
                "printf '%s\\n' '*a\"b\\c.example .GPS. 1 u 1 64 1 0.5 0.1 0.2'\n"
                "printf '+bad\\377name.example .GPS. 2 u 1 64 1 0.5 0.1 0.2\\n'\n")
        with Exporter(ntpq=ntpq) as ex:
            for _ in range(2):
                status, _, body = ex.request("/metrics")
                self.assertEqual(status, 200, body)
                text = body.decode("utf-8")
                self.assertIn('ntp_stratum{server="*a\\"b\\\\c.example"} 1\n', text)
                self.assertIn('ntp_stratum{server="+bad\ufffdname.example"} 2\n', text)
            self.assertIsNone(ex.proc.poll())


if __name__ == "__main__":
    unittest.main()
