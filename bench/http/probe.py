#!/usr/bin/python3
"""Start-up probe: runs a command and prints the milliseconds from exec to the first 200 answer
of `url`, then stops the command. Usage: probe.py URL COMMAND [ARGS...]"""

import http.client
import subprocess
import sys
import time
import urllib.parse


def main():
    url = urllib.parse.urlsplit(sys.argv[1])
    t0 = time.monotonic()
    proc = subprocess.Popen(sys.argv[2:], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - t0 < 30:
            if proc.poll() is not None:
                sys.exit(f"exited with {proc.returncode} before answering")
            conn = http.client.HTTPConnection(url.hostname, url.port, timeout=5)
            try:
                conn.request("GET", url.path or "/")
                if conn.getresponse().status == 200:
                    print(f"{(time.monotonic() - t0) * 1000:.1f}")
                    return
            except OSError:
                time.sleep(0.0005)
            finally:
                conn.close()
        sys.exit("no answer within 30 s")
    finally:
        proc.terminate()
        proc.wait()


if __name__ == "__main__":
    main()
