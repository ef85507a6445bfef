"""The configuration file through the real binary: what it changes, and what is logged."""

import http.client
import socket
import time
import unittest

from harness import Exporter, log_messages, ntpq_printing


def stderr_messages(text):
    """The msg values of the key=value lines written before the log file is set up."""
    out = []
    for line in text.splitlines():
        if ' msg="' in line:
            out.append(line.split(' msg="', 1)[1].rsplit('"', 1)[0])
        elif " msg=" in line:
            out.append(line.split(" msg=", 1)[1])
    return out


def wait_listening(host, port, proc, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            raise RuntimeError(f"exporter exited with {proc.returncode}")
        try:
            with socket.create_connection((host, port), timeout=0.2):
                return
        except OSError:
            time.sleep(0.02)
    raise TimeoutError(f"nothing listens on {host}:{port}")


def get(host, port, path):
    conn = http.client.HTTPConnection(host, port, timeout=30)
    try:
        conn.request("GET", path)
        resp = conn.getresponse()
        return resp.status, resp.read()
    finally:
        conn.close()


class ConfigFileTest(unittest.TestCase):
    def exporter(self, body, **kwargs):
        """An exporter whose file is `body` formatted with its port and log path; cleaned up
        at the end of the test."""
        exp = Exporter(ntpq=ntpq_printing(), **kwargs)
        with open(exp.config_path, "w") as f:
            f.write(body.format(port=exp.port, log=exp.log_path))
        self.addCleanup(exp.__exit__, None, None, None)
        return exp

    def test_file_sets_address_port_and_metrics_path(self):
        body = ("address: 127.0.0.2\nport: {port}\nmetricsPath: /probe\nlisten: 1.2.3.4\n"
                "log:\n  level: info\n  log_path: {log}\n")
        exp = self.exporter(body)
        exp.start(wait=False)
        wait_listening("127.0.0.2", exp.port, exp.proc)
        status, text = get("127.0.0.2", exp.port, "/probe")
        self.assertEqual(status, 200)
        self.assertIn(b"# TYPE ntp_stratum gauge", text)
        messages = stderr_messages(exp.stderr())
        self.assertEqual(messages[1:3], [f"Loaded config file from: {exp.config_path}",
                                         "CommonConfig file loaded"], messages)
        self.assertIn(f"Listening and serving skewgauge on [http://127.0.0.2:{exp.port}]",
                      exp.stdout())

    def test_scrape_uri_flag_overrides_the_file_with_a_log_line(self):
        body = "port: {port}\nscrape_uri: http://from/file\nlog:\n  log_path: {log}\n"
        line = "Using command-line parameters to override configuration parameters"
        exp = self.exporter(body, args=("--scrape_uri=http://from/flag",)).start()
        self.assertIn(line, log_messages(exp.log()))
        exp = self.exporter(body).start()
        self.assertNotIn(line, log_messages(exp.log()))

    def test_exporter_settings_that_fail_to_decode_are_logged_and_set_up_goes_on(self):
        body = "port: {port}\ninsecure: \"yes\"\nlog:\n  log_path: {log}\n"
        exp = self.exporter(body).start()
        self.assertEqual(exp.request("/metrics")[0], 200)
        log = exp.log()
        self.assertIn("Failed to unpack config: yaml: unmarshal errors:\n"
                      "  line 2: cannot unmarshal !!str `yes` into bool", log)
        messages = log_messages(log)
        self.assertIn("Use default config", messages)

    def test_a_file_that_fails_to_decode_keeps_every_default(self):
        # The defaults include port 8080 and the system log path, so only the lines on stderr
        # are watched, and the process is stopped right after them.
        exp = self.exporter("address: 0.0.0.0\nport: abc\nlog:\n  log_path: {log}\n")
        exp.start(wait=False)
        deadline = time.monotonic() + 10
        while "Use default config" not in exp.stderr() and time.monotonic() < deadline:
            time.sleep(0.02)
        exp.stop()
        messages = stderr_messages(exp.stderr())
        self.assertEqual(messages[1:3], [
            "Failed to parse config file: yaml: unmarshal errors:\\n"
            "  line 2: cannot unmarshal !!str `abc` into int64",
            "Use default config"])

    def test_a_document_of_only_dashes_clears_the_settings_and_set_up_fails(self):
        exp = self.exporter("---\n")
        exp.start(wait=False)
        self.assertEqual(exp.wait(), 1)
        messages = stderr_messages(exp.stderr())
        self.assertEqual(messages[1:3], [f"Loaded config file from: {exp.config_path}",
                                         "CommonConfig file loaded"])


if __name__ == "__main__":
    unittest.main()
