"""NIST leap-seconds.list files for the tests that give ntpd a `leapfile`.

ntpd refuses a list whose "#h" line does not match its contents, so the fixtures are written here
rather than by hand: the hash is SHA-1 over the digits of the "#$" (last update) line, the "#@"
(expiry) line and every data line up to its comment, in file order, printed as five 32-bit words
in hexadecimal. Running this file writes the fixtures into testdata/.
"""

import hashlib
import os
import re

# Seconds between the NTP era (1900) and the Unix epoch.
NTP_UNIX_OFFSET = 2208988800

# (NTP seconds, TAI - UTC from then on) since 1972, as IERS Bulletin C lists them.
LEAPS = [
    (2272060800, 10), (2287785600, 11), (2303683200, 12), (2335219200, 13), (2366755200, 14),
    (2398291200, 15), (2429913600, 16), (2461449600, 17), (2492985600, 18), (2524521600, 19),
    (2571782400, 20), (2603318400, 21), (2634854400, 22), (2698012800, 23), (2776982400, 24),
    (2840140800, 25), (2871676800, 26), (2918937600, 27), (2950473600, 28), (2982009600, 29),
    (3029443200, 30), (3076704000, 31), (3124137600, 32), (3345062400, 33), (3439756800, 34),
    (3550089600, 35), (3644697600, 36), (3692217600, 37),
]

# The last leap second of the list, 2017-01-01T00:00Z, as Unix time.
LAST_LEAP_UNIX = LEAPS[-1][0] - NTP_UNIX_OFFSET

TESTDATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "testdata")

# name -> (last update, expiry), both Unix time.
FIXTURES = {
    # Expired on 2024-06-28, long before any run of these tests.
    "leap-seconds-expired.list": (1704067200, 1719532800),
    # Expires on 2099-06-28.
    "leap-seconds-valid.list": (1704067200, 4086288000),
}


def digest(lines):
    """The "#h" words that ntpd computes for the lines of a list."""
    sha = hashlib.sha1()
    for line in lines:
        if line.startswith(("#$", "#@")):
            body = line[2:]
        elif line[:1].isdigit():
            body = line
        else:
            continue
        sha.update(re.sub(r"[^0-9]", "", body.split("#")[0]).encode())
    hexa = sha.hexdigest()
    return " ".join(hexa[i:i + 8] for i in range(0, 40, 8))


def render(updated_unix, expires_unix):
    """A whole list, last update and expiry given as Unix time."""
    lines = [
        # ntpd reads at most 49 bytes of a line at a time: keep every line shorter.
        "#\tA leap second list for skewgauge's tests,",
        "#\tnot for use on a real host.",
        "#",
        "#\tLast update, NTP seconds:",
        f"#$\t{updated_unix + NTP_UNIX_OFFSET}",
        "#\tExpiry, NTP seconds:",
        f"#@\t{expires_unix + NTP_UNIX_OFFSET}",
        "#",
    ]
    lines += [f"{ntp}\t{tai}" for ntp, tai in LEAPS]
    lines += ["#", f"#h\t{digest(lines)}"]
    return "\n".join(lines) + "\n"


def path(name):
    return os.path.join(TESTDATA, name)


if __name__ == "__main__":
    for name, (updated, expires) in FIXTURES.items():
        with open(path(name), "w") as f:
            f.write(render(updated, expires))
