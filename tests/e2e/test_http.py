"""Routing and connection handling of the real binary's HTTP server."""

import http.client
import socket
import unittest

from harness import Exporter, ntpq_printing

TEXT = "text/plain; version=0.0.4; charset=utf-8; escaping=underscores"


def raw_exchange(port, data):
    """Sends `data` on a fresh connection; returns everything read until the server closes."""
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        try:
            s.sendall(data)
        except OSError:
            pass  # the server may close before it has read everything
        out = b""
        while True:
            try:
                chunk = s.recv(65536)
            except ConnectionResetError:
                break
            if not chunk:
                break
            out += chunk
        return out


class RoutingTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.exp = Exporter(ntpq=ntpq_printing()).start()

    @classmethod
    def tearDownClass(cls):
        cls.exp.__exit__(None, None, None)

    def test_routes(self):
        cases = [
            # method, path, status, Location or body start
            ("GET", "/metrics", 200, b"# HELP"),
            ("POST", "/metrics", 200, b"# HELP"),
            ("PUT", "/metrics?x=1", 200, b"# HELP"),
            ("GET", "//metrics", 301, "/metrics"),
            ("GET", "//metrics?a=b&c=d", 301, "/metrics?a=b&c=d"),
            ("POST", "/x/../metrics", 301, "/metrics"),
            ("GET", "/./favicon.ico", 301, "/favicon.ico"),
            ("GET", "/metrics/", 404, b"404 page not found\n"),
            ("POST", "/nothing", 404, b"404 page not found\n"),
        ]
        for method, path, status, want in cases:
            with self.subTest(method=method, path=path):
                got, headers, body = self.exp.request(path, method=method)
                self.assertEqual(got, status)
                if status == 301:
                    self.assertEqual(headers["location"], want)
                elif status == 200:
                    self.assertEqual(headers["content-type"], TEXT)
                    self.assertTrue(body.startswith(want), body[:80])
                else:
                    self.assertEqual(body, want)

    def test_keep_alive_and_head(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.exp.port, timeout=30)
        try:
            conn.request("GET", "/")
            first = conn.getresponse()
            first.read()
            sock = conn.sock
            conn.request("HEAD", "/metrics")
            head = conn.getresponse()
            self.assertEqual(head.read(), b"")
            conn.request("GET", "/favicon.ico")
            icon = conn.getresponse()
            self.assertEqual(len(icon.read()), 4286)
            self.assertIs(conn.sock, sock)  # one connection for all three
            self.assertEqual((first.status, head.status, icon.status), (200, 200, 200))
        finally:
            conn.close()

    def test_malformed_and_oversized_requests_close_the_connection(self):
        cases = [
            (b"NOT A REQUEST\r\n\r\n", b"HTTP/1.1 400 "),
            (b"GET / HTTP/1.1\r\nHost: x\r\nbroken header\r\n\r\n", b"HTTP/1.1 400 "),
            (b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n",
             b"HTTP/1.1 431 "),
        ]
        for data, status_line in cases:
            with self.subTest(data[:30]):
                reply = raw_exchange(self.exp.port, data)
                self.assertTrue(reply.startswith(status_line), reply[:80])
                self.assertIn(b"\r\nConnection: close\r\n", reply)
        self.assertEqual(self.exp.request("/")[0], 200)


class SubtreeMetricsPathTest(unittest.TestCase):
    def test_metrics_path_with_trailing_slash_serves_its_subtree(self):
        exp = Exporter(ntpq=ntpq_printing())
        with open(exp.config_path, "a") as f:
            f.write("metricsPath: /probe/\n")
        with exp:
            status, headers, _ = exp.request("/probe/node/1")
            self.assertEqual((status, headers["content-type"]), (200, TEXT))
            status, headers, _ = exp.request("/probe?target=a")
            self.assertEqual((status, headers["location"]), (301, "/probe/?target=a"))


if __name__ == "__main__":
    unittest.main()
