"""The token bucket in front of the metrics path, through the real binary."""

import time
import unittest

from harness import Exporter, log_messages, ntpq_printing


class RateLimitTest(unittest.TestCase):
    def limited(self, *args):
        return Exporter(ntpq=ntpq_printing(), args=("--use_ratelimit", *args))

    def assert_refused(self, answer):
        status, headers, body = answer
        self.assertEqual(status, 429)
        self.assertEqual(headers["content-type"], "text/html")
        self.assertEqual(body, b"rate limited")

    def test_small_bucket_refuses_then_landing_page_and_icon_stay_free(self):
        with self.limited("--rate_limit_size=2", "--rate_limit_interval=1m") as ex:
            for _ in range(2):
                self.assertEqual(ex.request("/metrics")[0], 200)
            self.assert_refused(ex.request("/metrics"))
            self.assert_refused(ex.request("/metrics", method="POST"))
            for _ in range(5):
                self.assertEqual(ex.request("/")[0], 200)
                self.assertEqual(ex.request("/favicon.ico")[0], 200)
            messages = log_messages(ex.log())
            self.assertIn("ratelimit middleware init", messages)
            self.assertTrue(any(m.startswith("ratelimit middleware init rateLimitInterval: 1m0s, "
                                             "rateLimitSize: 2") for m in messages), messages)

    def test_a_token_comes_back_after_an_interval(self):
        with self.limited("--rate_limit_size=1", "--rate_limit_interval=1s") as ex:
            self.assertEqual(ex.request("/metrics")[0], 200)
            self.assert_refused(ex.request("/metrics"))
            time.sleep(1.2)
            self.assertEqual(ex.request("/metrics")[0], 200)

    def test_refused_settings_are_logged_and_the_path_served_unlimited(self):
        cases = [
            (("--rate_limit_size=0",), "limit must be greater than zero"),
            (("--rate_limit_size=0", "--rate_limit_interval=0"), "limit must be greater than zero"),
            (("--rate_limit_size=5", "--rate_limit_interval=-1s"), "invalid limit"),
        ]
        for args, error in cases:
            with self.subTest(args=args), self.limited(*args) as ex:
                for _ in range(3):
                    self.assertEqual(ex.request("/metrics")[0], 200)
                messages = log_messages(ex.log())
                self.assertIn("ratelimit middleware init error: " + error, messages)
                self.assertNotIn("ratelimit middleware init", messages)

    def test_off_by_default(self):
        with Exporter(ntpq=ntpq_printing(), args=("--rate_limit_size=1",)) as ex:
            for _ in range(3):
                self.assertEqual(ex.request("/metrics")[0], 200)
            self.assertFalse(any(m.startswith("ratelimit") for m in log_messages(ex.log())))


if __name__ == "__main__":
    unittest.main()
