"""TLS, client certificates, basic authentication and headers from --web.config.file, checked
with curl, Python's ssl module and a real Prometheus server against the real binary."""

import base64
import http.client
import os
import shutil
import socket
import ssl
import subprocess
import tempfile
import time
import unittest

from harness import PEERS, Exporter, free_port, ntpq_printing
from test_prometheus import Prometheus

TOOLS = ("openssl", "curl", "htpasswd")
MISSING = [t for t in TOOLS if shutil.which(t) is None]

CERTS = None  # the folder of the module's certificates
HASH = None  # the bcrypt hash (cost 4) of "secret"
USER = "prometheus"
PASSWORD = "secret"
PLAIN_HTTP_ANSWER = b"Client sent an HTTP request to an HTTPS server.\n"
# curl speaking TLS 1.1 at most, with the SHA-1 signatures that version needs.
TLS11 = ("--tlsv1.1", "--tls-max", "1.1", "--ciphers", "DEFAULT@SECLEVEL=0")


def openssl(*args):
    subprocess.run(["openssl", *args], cwd=CERTS, check=True, capture_output=True, timeout=60)


def make_certificates():
    """ca (CA), server and server-renewed (for IP 127.0.0.1), client (for DNS scraper.example),
    other (a client certificate for DNS other.example), expired (a client certificate expired
    yesterday), stranger (a client certificate of another CA), wrong.key."""
    key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes"]
    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", *key, "-keyout", f"{ca}.key", "-out", f"{ca}.crt", "-days", "30",
                "-subj", f"/CN={ca}")
    server_ext = "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n"
    client_ext = "extendedKeyUsage=clientAuth\n"
    for name, ca, ext, days in (("server", "ca", server_ext, 30),
                                ("server-renewed", "ca", server_ext, 30),
                                ("client", "ca",
                                 client_ext + "subjectAltName=DNS:scraper.example\n", 30),
                                ("other", "ca",
                                 client_ext + "subjectAltName=DNS:other.example\n", 30),
                                ("expired", "ca", client_ext, -1),
                                ("stranger", "other-ca", client_ext, 30)):
        with open(os.path.join(CERTS, name + ".ext"), "w") as f:
            f.write(ext)
        openssl("req", "-new", *key, "-keyout", f"{name}.key", "-out", f"{name}.csr",
                "-subj", f"/CN={name}")
        openssl("x509", "-req", "-in", f"{name}.csr", "-CA", f"{ca}.crt", "-CAkey", f"{ca}.key",
                "-CAcreateserial", "-out", f"{name}.crt", "-days", str(days),
                "-extfile", f"{name}.ext")
    openssl("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
            "-out", "wrong.key")


def setUpModule():
    global CERTS, HASH
    if MISSING:
        return
    CERTS = tempfile.mkdtemp(prefix="sg-webconfig-certs-")
    make_certificates()
    line = subprocess.run(["htpasswd", "-nbBC", "4", USER, PASSWORD], check=True,
                          capture_output=True, text=True, timeout=30).stdout.strip()
    HASH = line.split(":", 1)[1]


def tearDownModule():
    if CERTS:
        shutil.rmtree(CERTS, ignore_errors=True)


def cert(name):
    return os.path.join(CERTS, name)


def tls_section(extra=""):
    return (f"tls_server_config:\n  cert_file: {cert('server.crt')}\n"
            f"  key_file: {cert('server.key')}\n{extra}")


def users_section(count=1):
    lines = [f"  {USER}: {HASH}"] + [f"  user{i}: {HASH}" for i in range(1, count)]
    return "basic_auth_users:\n" + "\n".join(lines) + "\n"


class WebExporter(Exporter):
    """The exporter with a web configuration file of `web` text (or bytes) in its folder."""

    def __init__(self, web, args=(), ntpq=None, **kwargs):
        super().__init__(ntpq=ntpq or ntpq_printing(), **kwargs)
        self.web_path = os.path.join(self.tmp, "web.yml")
        with open(self.web_path, "wb") as f:
            f.write(web.encode() if isinstance(web, str) else web)
        self.args += [f"--web.config.file={self.web_path}", *args]


def curl(port, path="/", *options):
    """curl over HTTPS against the test CA: (exit status, HTTP status, body)."""
    proc = subprocess.run(["curl", "-sS", "--max-time", "10", "--cacert", cert("ca.crt"),
                           "-w", "\n%{http_code}", *options, f"https://127.0.0.1:{port}{path}"],
                          capture_output=True, text=True, timeout=30)
    body, _, code = proc.stdout.rpartition("\n")
    return proc.returncode, int(code or 0), body


def with_client(name):
    return ("--cert", cert(name + ".crt"), "--key", cert(name + ".key"))


def peer_name(port):
    """The CN of the certificate the server shows to a new connection."""
    context = ssl.create_default_context(cafile=cert("ca.crt"))
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            subject = dict(item[0] for item in tls.getpeercert()["subject"])
            return subject["commonName"]


def s_client(port, *options):
    """One handshake by `openssl s_client`: (exit status, its output)."""
    proc = subprocess.run(["openssl", "s_client", "-connect", f"127.0.0.1:{port}",
                           "-CAfile", cert("ca.crt"), *options],
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=30)
    return proc.returncode, proc.stdout + proc.stderr


def peer_name_with_client(port, client):
    """peer_name, for a server that asks for the client certificate `client`."""
    context = ssl.create_default_context(cafile=cert("ca.crt"))
    context.load_cert_chain(cert(client + ".crt"), cert(client + ".key"))
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="127.0.0.1") as tls:
            subject = dict(item[0] for item in tls.getpeercert()["subject"])
            return subject["commonName"]


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class TlsTest(unittest.TestCase):
    def test_https_pages_versions_and_plain_http(self):
        web = tls_section() + ("http_server_config:\n  headers:\n"
                               "    Strict-Transport-Security: max-age=31536000\n")
        with WebExporter(web) as ex:
            code, status, body = curl(ex.port, "/", "-D", os.path.join(ex.tmp, "head"))
            self.assertEqual((code, status), (0, 200), body)
            self.assertIn("skewgauge", body)
            with open(os.path.join(ex.tmp, "head")) as f:
                self.assertIn("strict-transport-security: max-age=31536000", f.read().lower())
            code, status, body = curl(ex.port, "/metrics")
            self.assertEqual((code, status), (0, 200))
            self.assertIn("\nntp_scrape_success 1\n", body)
            self.assertIn(f"Listening and serving skewgauge on [https://127.0.0.1:{ex.port}]",
                          ex.stdout())

            # TLS 1.2 is the default floor: 1.2 is served, 1.1 is not.
            self.assertEqual(curl(ex.port, "/", "--tls-max", "1.2")[:2], (0, 200))
            self.assertNotEqual(curl(ex.port, "/", *TLS11)[0], 0)

            # Plain HTTP to the TLS port: 400, with the configured headers, then closed.
            status, headers, body = ex.request("/")
            self.assertEqual(status, 400)
            self.assertEqual(body, PLAIN_HTTP_ANSWER)
            self.assertEqual(headers["strict-transport-security"], "max-age=31536000")
            self.assertEqual(headers["connection"], "close")
            self.assertIsNone(ex.proc.poll())
        # The refusal was the server's: with min_version TLS11 the same client is served.
        with WebExporter(tls_section("  min_version: TLS11\n")) as ex:
            self.assertEqual(curl(ex.port, "/", *TLS11)[:2], (0, 200))

    def test_client_auth_types(self):
        ok = 0
        cases = {
            # type: outcome without a certificate, with client, with stranger, with expired
            "NoClientCert": (ok, ok, ok, ok),
            "RequestClientCert": (ok, ok, ok, ok),
            "RequireAnyClientCert": (None, ok, ok, ok),
            "VerifyClientCertIfGiven": (ok, ok, None, None),
            "RequireAndVerifyClientCert": (None, ok, None, None),
        }
        for kind, outcomes in cases.items():
            ca = f"  client_ca_file: {cert('ca.crt')}\n" if "Verify" in kind else ""
            with WebExporter(tls_section(f"  client_auth_type: {kind}\n{ca}")) as ex:
                for client, want in zip((None, "client", "stranger", "expired"), outcomes):
                    with self.subTest(kind=kind, client=client):
                        code, status, _ = curl(ex.port, "/", *(with_client(client) if client
                                                               else ()))
                        if want is None:
                            self.assertNotEqual(code, 0)
                        else:
                            self.assertEqual((code, status), (0, 200))

    def test_client_allowed_sans(self):
        for kind in ("RequireAnyClientCert", "RequireAndVerifyClientCert"):
            web = tls_section(f"  client_auth_type: {kind}\n  client_ca_file: {cert('ca.crt')}\n"
                              "  client_allowed_sans: [nobody.example, scraper.example]\n")
            with WebExporter(web) as ex:
                for client, works in ((None, False), ("client", True), ("other", False),
                                      ("stranger", False)):
                    with self.subTest(kind=kind, client=client):
                        code, status, _ = curl(ex.port, "/", *(with_client(client) if client
                                                               else ()))
                        if works:
                            self.assertEqual((code, status), (0, 200))
                        else:
                            self.assertNotEqual(code, 0)

    def test_cipher_suites_curves_and_their_order(self):
        aes128, aes256 = "ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES256-GCM-SHA384"
        chosen = ("  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384,"
                  " TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256]\n"
                  "  curve_preferences: [CurveP384, CurveP256]\n")
        # The client offers AES-128 and P-256 first: the server's order wins unless turned off.
        for prefer, agreed, curve in (
                ("", aes256, "secp384r1"),
                ("  prefer_server_cipher_suites: true\n", aes256, "secp384r1"),
                ("  prefer_server_cipher_suites: false\n", aes128, "prime256v1")):
            with self.subTest(prefer=prefer), WebExporter(tls_section(chosen + prefer)) as ex:
                code, out = s_client(ex.port, "-tls1_2", "-cipher", f"{aes128}:{aes256}",
                                     "-groups", "P-256:P-384")
                self.assertEqual(code, 0, out)
                self.assertIn(f"Cipher is {agreed}\n", out)
                self.assertIn(f"Server Temp Key: ECDH, {curve},", out)
                # Suites and curves beyond the lists are refused.
                code, out = s_client(ex.port, "-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305")
                self.assertNotEqual(code, 0, out)
                code, out = s_client(ex.port, "-groups", "X25519")
                self.assertNotEqual(code, 0, out)
                code, out = s_client(ex.port, "-groups", "X25519:P-256")
                self.assertEqual(code, 0, out)
                self.assertIn("Server Temp Key: ECDH, prime256v1,", out)
        # Without the lists, OpenSSL's defaults: both refused ones are served.
        with WebExporter(tls_section()) as ex:
            code, out = s_client(ex.port, "-tls1_2", "-cipher", "ECDHE-ECDSA-CHACHA20-POLY1305")
            self.assertEqual(code, 0, out)
            code, out = s_client(ex.port, "-groups", "X25519")
            self.assertEqual(code, 0, out)

    def test_inline_pem(self):
        def block(key, name):
            with open(cert(name)) as f:
                return f"  {key}: |\n" + "".join("    " + line for line in f)

        web = ("tls_server_config:\n" + block("cert", "server.crt") + block("key", "server.key")
               + block("client_ca", "ca.crt")
               + "  client_auth_type: RequireAndVerifyClientCert\n")
        with WebExporter(web) as ex:
            self.assertEqual(peer_name_with_client(ex.port, "client"), "server")
            self.assertEqual(curl(ex.port, "/", *with_client("client"))[:2], (0, 200))
            self.assertNotEqual(curl(ex.port, "/", *with_client("stranger"))[0], 0)

    def test_renewed_certificate_is_served_without_restart(self):
        # Relative names: beside the web configuration file.
        ex = WebExporter("tls_server_config:\n  cert_file: live/server.crt\n"
                         "  key_file: live/server.key\n")
        live = os.path.join(ex.tmp, "live")
        os.makedirs(live)
        for suffix in (".crt", ".key"):
            shutil.copy(cert("server" + suffix), os.path.join(live, "server" + suffix))
        with ex:
            self.assertEqual(peer_name(ex.port), "server")
            # As a renewal tool does it: new files renamed into place.
            for suffix in (".crt", ".key"):
                tmp = os.path.join(live, "new" + suffix)
                shutil.copy(cert("server-renewed" + suffix), tmp)
                os.replace(tmp, os.path.join(live, "server" + suffix))
            self.assertEqual(peer_name(ex.port), "server-renewed")
            # A broken renewal keeps the last good certificate, and says so in the log.
            with open(os.path.join(live, "server.crt"), "w") as f:
                f.write("not a certificate\n")
            self.assertEqual(peer_name(ex.port), "server-renewed")
            self.assertIn("Failed to reload the TLS certificate files", ex.log())

    def test_unfinished_handshakes_do_not_block_the_landing_page(self):
        with WebExporter(tls_section()) as ex:
            stalled = []
            try:
                for i in range(200):
                    s = socket.create_connection(("127.0.0.1", ex.port), timeout=10)
                    stalled.append(s)
                    if i % 2:
                        # The start of a ClientHello record that never ends.
                        s.sendall(b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03")
                start = time.monotonic()
                code, status, body = curl(ex.port, "/")
                self.assertEqual((code, status), (0, 200), body)
                self.assertLess(time.monotonic() - start, 5)
            finally:
                for s in stalled:
                    s.close()
            self.assertEqual(curl(ex.port, "/")[:2], (0, 200))
            self.assertIsNone(ex.proc.poll())


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class BasicAuthTest(unittest.TestCase):
    def test_every_route_before_the_rate_limiter(self):
        # The fake ntpq notes each run beside itself.
        ntpq = 'echo run >> "$(dirname "$0")/runs"\n' + ntpq_printing()
        with WebExporter(users_section(), ntpq=ntpq,
                         args=("--use_ratelimit", "--rate_limit_size=1",
                               "--rate_limit_interval=1h")) as ex:
            right = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            wrong = "Basic " + base64.b64encode(f"{USER}:Secret".encode()).decode()
            refused = (
                ("missing", None),
                ("wrong", wrong),
                ("unknown user", "Basic " + base64.b64encode(b"nobody:secret").decode()),
                ("malformed base64", "Basic %%%not-base64"),
                ("other scheme", "Bearer " + PASSWORD),
            )
            for path in ("/", "/favicon.ico", "/metrics"):
                for name, value in refused:
                    with self.subTest(path=path, case=name):
                        status, headers, body = ex.request(
                            path, headers={"Authorization": value} if value else {})
                        self.assertEqual(status, 401)
                        self.assertEqual(headers["www-authenticate"], "Basic")
                        self.assertEqual(body, b"Unauthorized\n")
            self.assertFalse(os.path.exists(os.path.join(ex.tmp, "bin", "runs")))
            # The one token of the limiter is still there for the first authorised scrape.
            for path in ("/", "/favicon.ico", "/metrics"):
                self.assertEqual(ex.request(path, headers={"Authorization": right})[0], 200)
            self.assertEqual(ex.request("/metrics", headers={"Authorization": right})[0], 429)
            with open(os.path.join(ex.tmp, "bin", "runs")) as f:
                self.assertEqual(f.read(), "run\n")
            # A 1 MB header is refused as too large; the server goes on.
            status, _, _ = ex.request("/", headers={"Authorization": "Basic " + "A" * (1 << 20)})
            self.assertEqual(status, 431)
            self.assertEqual(ex.request("/", headers={"Authorization": right})[0], 200)
            log = ex.log() + ex.stderr() + ex.stdout()
            for secret in (PASSWORD, HASH, right, wrong):
                self.assertNotIn(secret, log)

    def test_rate_limit_comes_before_authentication_and_every_route(self):
        ntpq = 'echo run >> "$(dirname "$0")/runs"\n' + ntpq_printing()
        web = "rate_limit:\n  interval: 1h\n  burst: 3\n" + users_section()
        with WebExporter(web, ntpq=ntpq) as ex:
            right = "Basic " + base64.b64encode(f"{USER}:{PASSWORD}".encode()).decode()
            wrong = "Basic " + base64.b64encode(f"{USER}:wrong".encode()).decode()
            # Three tokens: spent by a wrong password, a missing one and a scrape.
            self.assertEqual(ex.request("/", headers={"Authorization": wrong})[0], 401)
            self.assertEqual(ex.request("/favicon.ico")[0], 401)
            self.assertEqual(ex.request("/metrics", headers={"Authorization": right})[0], 200)
            for path, auth in (("/metrics", right), ("/", right), ("/", wrong), ("/", None)):
                with self.subTest(path=path, auth=auth):
                    status, headers, body = ex.request(
                        path, headers={"Authorization": auth} if auth else {})
                    self.assertEqual((status, body), (429, b"Too Many Requests\n"))
                    self.assertNotIn("www-authenticate", headers)
            with open(os.path.join(ex.tmp, "bin", "runs")) as f:
                self.assertEqual(f.read(), "run\n")
        # Off with an interval of 0; plain HTTP without users is limited too.
        with WebExporter("rate_limit:\n  interval: 0s\n  burst: 1\n") as ex:
            for _ in range(3):
                self.assertEqual(ex.request("/")[0], 200)
        with WebExporter("rate_limit:\n  interval: 1h\n  burst: 1\n") as ex:
            self.assertEqual(ex.request("/")[0], 200)
            self.assertEqual(ex.request("/")[0], 429)

    def test_thousands_of_users_and_ignored_keys(self):
        web = tls_section() + "http_server_config:\n  http2: false\n" + users_section(5000)
        with WebExporter(web) as ex:
            self.assertEqual(curl(ex.port, "/", "-u", f"user4999:{PASSWORD}")[:2], (0, 200))
            self.assertEqual(curl(ex.port, "/", "-u", f"user4999:x")[:2], (0, 401))
            self.assertEqual(curl(ex.port, "/")[:2], (0, 401))
            warnings = [line for line in ex.log().splitlines()
                        if "is not supported and is ignored" in line]
            self.assertEqual(len(warnings), 1, ex.log())
            self.assertIn(": http_server_config: http2 is not supported and is ignored",
                          warnings[0])


def raw_exchange(port, head, then=b"", timeout=10):
    """Sends `head`; once the first answer came, sends `then`. Returns the answers' status codes
    in order and whether the server closed the connection afterwards."""
    statuses, data = [], b""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as sock:
        sock.sendall(head)
        closed = False
        while True:
            try:
                chunk = sock.recv(65536)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                closed = True
                break
            data += chunk
            while b"\r\n\r\n" in data:
                top, _, rest = data.partition(b"\r\n\r\n")
                status = int(top.split(b" ", 2)[1])
                statuses.append(status)
                length = 0
                for line in top.split(b"\r\n")[1:]:
                    name, _, value = line.partition(b":")
                    if name.strip().lower() == b"content-length":
                        length = int(value)
                if len(rest) < length:
                    break
                data = rest[length:]
                if status == 100 and then:
                    sock.sendall(then)
    return statuses, closed


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


# bcrypt's alphabet, in the order of the values its characters stand for.
BCRYPT_DIGITS = "./ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"


def threads_of(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class HostileClientTest(unittest.TestCase):
    def test_credentials_in_a_trailer_and_bodies_before_authentication(self):
        ntpq = 'echo run >> "$(dirname "$0")/runs"\n' + ntpq_printing()
        with WebExporter(users_section(), ntpq=ntpq) as ex:
            right = basic(USER, PASSWORD).encode()
            chunked = (b"POST /metrics HTTP/1.1\r\nHost: t\r\nTransfer-Encoding: chunked\r\n"
                       b"Trailer: Authorization\r\n\r\n")
            cases = (
                # The trailer's credentials are not the request's.
                ("trailer", chunked + b"5\r\nhello\r\n0\r\nAuthorization: " + right
                 + b"\r\n\r\n", b"", [401]),
                # Refused before any body: no interim answer, and the body is never waited for.
                ("expect, no credentials", b"POST /metrics HTTP/1.1\r\nHost: t\r\n"
                 b"Expect: 100-continue\r\nContent-Length: 1000000000\r\n\r\n", b"", [401]),
                ("expect, wrong password", b"POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                 b"Authorization: " + basic(USER, "Secret").encode()
                 + b"\r\nContent-Length: 5\r\n\r\n", b"", [401]),
                ("chunks never sent", chunked, b"", [401]),
                # Granted: the interim answer, then the answer, then the connection goes.
                ("expect, granted", b"POST / HTTP/1.1\r\nHost: t\r\nExpect: 100-continue\r\n"
                 b"Authorization: " + right + b"\r\nContent-Length: 5\r\n\r\n",
                 b"hello GET / HTTP/1.1\r\nHost: t\r\n\r\n", [100, 200]),
            )
            for name, head, then, want in cases:
                with self.subTest(name):
                    statuses, closed = raw_exchange(ex.port, head, then)
                    self.assertEqual(statuses, want)
                    self.assertTrue(closed)
            self.assertFalse(os.path.exists(os.path.join(ex.tmp, "bin", "runs")))

    def test_a_salt_spelled_with_the_bits_bcrypt_ignores_logs_in(self):
        # The last salt character's four low bits are ignored: flipping its lowest bit spells the
        # same salt, as another tool may have written it.
        last = BCRYPT_DIGITS.index(HASH[28])
        sibling = HASH[:28] + BCRYPT_DIGITS[last ^ 1] + HASH[29:]
        web = f"basic_auth_users:\n  {USER}: '{sibling}'\n"
        with WebExporter(web) as ex:
            self.assertEqual(ex.request("/", headers={"Authorization": basic(USER, PASSWORD)})[0],
                             200)
            self.assertEqual(ex.request("/", headers={"Authorization": basic(USER, "x")})[0], 401)

    def test_a_flood_of_wrong_passwords_starts_no_thread_per_request(self):
        # Cost 10, as operators' files have it: about 50 ms a check.
        line = subprocess.run(["htpasswd", "-nbBC", "10", USER, PASSWORD], check=True,
                              capture_output=True, text=True, timeout=30).stdout.strip()
        web = f"basic_auth_users:\n  {line.replace(':', ': ', 1)}\n"
        with WebExporter(web) as ex:
            right = basic(USER, PASSWORD)
            self.assertEqual(ex.request("/", headers={"Authorization": right})[0], 200)
            idle = threads_of(ex.proc.pid)
            wrong = ("GET / HTTP/1.1\r\nHost: t\r\nAuthorization: "
                     + basic(USER, "wrong") + "\r\n\r\n").encode()
            socks = []
            try:
                for _ in range(300):
                    sock = socket.create_connection(("127.0.0.1", ex.port), timeout=30)
                    sock.sendall(wrong)
                    socks.append(sock)
                most = threads_of(ex.proc.pid)
                # Remembered credentials are answered meanwhile, and so is the landing page.
                started = time.monotonic()
                self.assertEqual(ex.request("/", headers={"Authorization": right})[0], 200)
                self.assertLess(time.monotonic() - started, 2)
                answers = {}
                for sock in socks:
                    most = max(most, threads_of(ex.proc.pid))
                    status = int(sock.recv(4096).split(b" ", 2)[1])
                    answers[status] = answers.get(status, 0) + 1
            finally:
                for sock in socks:
                    sock.close()
            # One checking thread beside those the idle service had.
            self.assertLessEqual(most, idle + 1, answers)
            self.assertEqual(set(answers) - {401, 503}, set(), answers)
            self.assertGreater(answers.get(503, 0), 0, answers)


@unittest.skipIf(MISSING, f"needs {', '.join(MISSING)}")
class StartUpTest(unittest.TestCase):
    def refused(self, web, problem):
        ex = WebExporter(web)
        try:
            ex.start(wait=False)
            self.assertEqual(ex.wait(timeout=30), 1)
            last = ex.stderr().rstrip("\n").splitlines()[-1]
            self.assertTrue(last.startswith(f"web configuration {ex.web_path}: "), last)
            self.assertIn(problem, last)
            # Nothing listened.
            self.assertNotIn("Listening and serving", ex.stdout())
            # An inline key is never echoed.
            self.assertNotIn("SECRETKEYTEXT", ex.stderr() + ex.stdout() + ex.log())
        finally:
            ex.__exit__(None, None, None)

    def test_files_that_do_not_load_end_the_start(self):
        md5 = subprocess.run(["openssl", "passwd", "-1", "secret"], capture_output=True,
                             text=True, check=True).stdout.strip()
        deep = "a: " + "[" * 5000 + "]" * 5000 + "\n"
        cases = {
            "plain password": (f"basic_auth_users:\n  {USER}: secret\n", "hash is not bcrypt"),
            "md5 hash": (f"basic_auth_users:\n  {USER}: '{md5}'\n", "hash is not bcrypt"),
            "no certificate": (f"tls_server_config:\n  cert_file: {cert('none.crt')}\n"
                               f"  key_file: {cert('server.key')}\n", "no such file"),
            "wrong key": (f"tls_server_config:\n  cert_file: {cert('server.crt')}\n"
                          f"  key_file: {cert('wrong.key')}\n", "does not match"),
            "client auth type": (tls_section("  client_auth_type: Sometimes\n"),
                                 "client_auth_type \"Sometimes\" is not one of"),
            "version": (tls_section("  min_version: TLS14\n"), "min_version \"TLS14\""),
            "both forms of the key": (
                tls_section("  key: |\n    -----BEGIN PRIVATE KEY-----\n    SECRETKEYTEXT\n"),
                "key_file and key are both set; give one of them"),
            "inline key that does not load": (
                f"tls_server_config:\n  cert_file: {cert('server.crt')}\n"
                "  key: SECRETKEYTEXT\n", "key: no PEM private key"),
            "insecure suite": (tls_section("  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n"),
                               "cipher_suites: \"TLS_RSA_WITH_RC4_128_SHA\" is insecure"),
            "unknown suite": (tls_section("  cipher_suites: [AES128-SHA]\n"),
                              "cipher_suites: \"AES128-SHA\" is not a known cipher suite"),
            "unknown curve": (tls_section("  curve_preferences: [P-256]\n"),
                              "curve_preferences: \"P-256\" is not one of"),
            "rate limit refusing everything": ("rate_limit:\n  interval: 1s\n  burst: 0\n",
                                               "rate_limit: burst 0 would refuse every request"),
            "sans without a required certificate": (
                tls_section(f"  client_auth_type: VerifyClientCertIfGiven\n"
                            f"  client_ca_file: {cert('ca.crt')}\n"
                            "  client_allowed_sans: [scraper.example]\n"),
                "client_allowed_sans needs client_auth_type RequireAnyClientCert or "
                "RequireAndVerifyClientCert, not VerifyClientCertIfGiven"),
            "unknown key": ("tls_server_config:\n  cert_fil: x\n",
                            "yaml: unmarshal errors: line 2: field cert_fil not found"),
            "binary bytes": (b"\x00\xff\xfe binary \x01\x02\n", "yaml: "),
            "deep yaml": (deep, "yaml: "),
        }
        for name, (web, problem) in cases.items():
            with self.subTest(case=name):
                self.refused(web, problem)

    def test_a_100_mb_file_and_a_missing_one(self):
        ex = WebExporter("")
        try:
            with open(ex.web_path, "wb") as f:
                f.truncate(100 << 20)  # sparse: no 100 MB written
            ex.start(wait=False)
            self.assertEqual(ex.wait(timeout=30), 1)
            self.assertTrue(ex.stderr().rstrip("\n").endswith(
                f"web configuration {ex.web_path}: larger than 8388608 bytes"), ex.stderr())
            os.remove(ex.web_path)
            ex.stop()
            ex.start(wait=False)
            self.assertEqual(ex.wait(timeout=30), 1)
            self.assertTrue(ex.stderr().rstrip("\n").endswith(
                f"web configuration {ex.web_path}: open: no such file or directory"), ex.stderr())
        finally:
            ex.__exit__(None, None, None)


class TlsPrometheus(Prometheus):
    """Prometheus scraping over HTTPS with a client certificate: with the right password (job
    "right"), with a wrong one (job "wrong"), and with the right one but a certificate of the
    same CA that lacks the allowed name (job "lacking")."""

    def __init__(self, target_port):
        self.tmp = tempfile.mkdtemp(prefix="sg-prom-")
        self.port = free_port()
        config = os.path.join(self.tmp, "prometheus.yml")
        jobs = ""
        for job, client, password in (("right", "client", PASSWORD), ("wrong", "client", "wrong"),
                                      ("lacking", "other", PASSWORD)):
            jobs += (f"  - job_name: {job}\n    scheme: https\n"
                     f"    tls_config:\n      ca_file: {cert('ca.crt')}\n"
                     f"      cert_file: {cert(client + '.crt')}\n"
                     f"      key_file: {cert(client + '.key')}\n"
                     f"    basic_auth:\n      username: {USER}\n      password: {password}\n"
                     f"    static_configs:\n      - targets: ['127.0.0.1:{target_port}']\n")
        with open(config, "w") as f:
            f.write("global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
                    "scrape_configs:\n" + jobs)
        self.log = open(os.path.join(self.tmp, "prometheus.log"), "wb")
        self.proc = subprocess.Popen(
            ["prometheus", f"--config.file={config}",
             f"--storage.tsdb.path={os.path.join(self.tmp, 'data')}",
             f"--web.listen-address=127.0.0.1:{self.port}"],
            stdin=subprocess.DEVNULL, stdout=self.log, stderr=subprocess.STDOUT)


@unittest.skipIf(MISSING or shutil.which("prometheus") is None,
                 "needs openssl, curl, htpasswd and prometheus")
class PrometheusOverTlsTest(unittest.TestCase):
    def test_scrapes_with_client_certificate_and_basic_auth(self):
        web = (tls_section(f"  client_auth_type: RequireAndVerifyClientCert\n"
                           f"  client_ca_file: {cert('ca.crt')}\n"
                           "  client_allowed_sans: [scraper.example]\n") + users_section())
        with WebExporter(web) as ex:
            prom = TlsPrometheus(ex.port)
            self.addCleanup(prom.close)
            deadline = time.monotonic() + 60
            up = {}
            while time.monotonic() < deadline:
                self.assertIsNone(prom.proc.poll(), prom.output())
                try:
                    up = {dict(k)["job"]: v for k, v in prom.query("up").items()}
                except (OSError, RuntimeError, ValueError, http.client.HTTPException):
                    pass
                if up == {"right": "1", "wrong": "0", "lacking": "0"}:
                    break
                time.sleep(0.25)
            self.assertEqual(up, {"right": "1", "wrong": "0", "lacking": "0"}, prom.output())
            instance = f"127.0.0.1:{ex.port}"
            self.assertEqual(prom.query('ntp_scrape_success{job="right"}'),
                             {(("__name__", "ntp_scrape_success"), ("instance", instance),
                               ("job", "right")): "1"})
            self.assertEqual(len(prom.query('ntp_stratum{job="right"}')), len(PEERS))
            self.assertEqual(prom.query('ntp_scrape_success{job="wrong"}'), {})
            self.assertEqual(prom.query('ntp_scrape_success{job="lacking"}'), {})


if __name__ == "__main__":
    unittest.main()
