"""The log file of the real binary: its line format, its levels, and logging that fails."""

import contextlib
import datetime
import os
import re
import shutil
import signal
import stat
import subprocess
import tempfile
import time
import unittest

from harness import Exporter, log_messages

LINE = re.compile(r"\[(ERROR|WARNING|INFO|DEBUG)\] "
                  r"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d)(\.\d{1,9})?(Z|[+-]\d\d:\d\d)  "
                  r"\[(/[^\]]+):(\d+)\]:  (.*)")


@contextlib.contextmanager
def exporter(log_path=None, **log):
    """An exporter, not yet started, whose config file holds the given log settings."""
    exp = Exporter()
    try:
        exp.log_path = log_path or exp.log_path
        settings = {"log_path": exp.log_path, **log}
        text = f"address: 127.0.0.1\nport: {exp.port}\nlog:\n"
        text += "".join(f"  {k}: {v}\n" for k, v in settings.items())
        with open(exp.config_path, "w") as f:
            f.write(text)
        yield exp
    finally:
        exp.__exit__(None, None, None)


def stop(test, exp):
    exp.signal(signal.SIGTERM)
    test.assertEqual(exp.wait(), 0, exp.stderr())


class FileFormatTest(unittest.TestCase):
    def check_lines(self, text, started):
        """Every line is in the file format, timed within the run, naming the logging statement."""
        lines = text.split("\n")
        self.assertEqual(lines[-1], "", "the file ends with a line end")
        previous = None
        for line in lines[:-1]:
            if line == "":  # a message that ends in a line end leaves an empty line after it
                self.assertIsNotNone(previous)
                previous = None
                continue
            m = LINE.fullmatch(line)
            self.assertIsNotNone(m, line)
            stamp = datetime.datetime.fromisoformat(
                m[2] + (m[3] or "")[:7] + m[4].replace("Z", "+00:00"))
            now = datetime.datetime.now(datetime.timezone.utc)
            self.assertLessEqual(started - datetime.timedelta(seconds=1), stamp, line)
            self.assertLessEqual(stamp, now, line)
            if m[3]:
                self.assertFalse(m[3].endswith("0"), "trailing zeros are dropped: " + line)
            path, number = m[5], int(m[6])
            with open(path) as source:
                statement = source.read().splitlines()[number - 1]
            self.assertRegex(statement, r"LOG_(ERROR|WARN|INFO|DEBUG)\(", line)
            previous = line

    def test_lines_of_a_run_are_in_the_file_format(self):
        started = datetime.datetime.now(datetime.timezone.utc)
        with Exporter(log_level="debug") as exp:
            self.assertEqual(exp.request("/")[0], 200)
            stop(self, exp)
            text = exp.log()
            self.check_lines(text, started)
            messages = log_messages(text)
            self.assertIn("Shutting down server...", messages)
            self.assertIn("Exit exporter server completed", messages)
            # Before the file is set up, lines go to standard error in the key=value form.
            self.assertEqual(exp.stderr().splitlines()[0],
                             'level=info msg="skewgauge version: 1.0.0\\n"')
            self.assertFalse(any(m.startswith("skewgauge version") for m in messages))

    def test_level_text_sets_what_is_written(self):
        cases = [
            ("warn", [], "INFO"),
            ("Info", [], "DEBUG"),
            ("verbose", ["unknown log level: verbose, use default level: warn",
                         "support level is [debug,info,warn]"], "INFO"),
        ]
        for level, first, absent in cases:
            with self.subTest(level), exporter(level=level) as exp:
                started = datetime.datetime.now(datetime.timezone.utc)
                exp.start()
                self.assertEqual(exp.request("/")[0], 200)
                stop(self, exp)
                text = exp.log()
                self.check_lines(text, started)
                self.assertEqual(log_messages(text)[:len(first)], first)
                self.assertNotIn(f"[{absent}]", text)
                if level == "verbose":
                    self.assertIn("/src/logger/logger.cpp:", text.splitlines()[0])

    def test_rotation_keeps_four_numbered_files(self):
        with exporter(max_size=0) as exp:
            exp.start()
            for _ in range(3):
                self.assertEqual(exp.request("/")[0], 200)
            stop(self, exp)
            names = sorted(os.listdir(os.path.dirname(exp.log_path)))
            self.assertEqual(names, ["exporter.log"] + [f"exporter.log.{n}" for n in range(1, 5)])
            for name in names:  # one line per file with a size limit of 0
                with open(os.path.join(os.path.dirname(exp.log_path), name)) as f:
                    lines = [l for l in f.read().split("\n") if l]
                self.assertEqual(len(lines), 1, name)
            self.assertEqual(log_messages(exp.log()), ["Exit exporter server completed"])
            self.assertEqual(exp.stderr().count("Failed to write to log"), 0)


class NotARegularFileTest(unittest.TestCase):
    """Something other than a regular file at log_path is written through and never rotated,
    however small the limits. Only a link to the null device is used, never the device itself."""

    def serve(self, exp):
        exp.start()
        for _ in range(3):
            self.assertEqual(exp.request("/")[0], 200)
        stop(self, exp)
        self.assertNotIn("Failed to write to log", exp.stderr())
        self.assertEqual(os.listdir(os.path.dirname(exp.log_path)), ["exporter.log"])

    def test_link_to_the_null_device(self):
        with exporter(max_size=0, max_age="1ms") as exp:
            os.makedirs(os.path.dirname(exp.log_path))
            os.symlink("/dev/null", exp.log_path)
            self.serve(exp)
            self.assertTrue(os.path.islink(exp.log_path))
            self.assertEqual(os.readlink(exp.log_path), "/dev/null")
        self.assertTrue(stat.S_ISCHR(os.lstat("/dev/null").st_mode))

    def test_fifo_with_a_reader(self):
        with exporter(max_size=0, max_age="1ms") as exp:
            os.makedirs(os.path.dirname(exp.log_path))
            os.mkfifo(exp.log_path)
            # The pipe holds the few lines of the run until they are read at the end.
            reader = os.open(exp.log_path, os.O_RDONLY | os.O_NONBLOCK)
            try:
                self.serve(exp)
                text = b""
                while chunk := os.read(reader, 65536):
                    text += chunk
            finally:
                os.close(reader)
            self.assertTrue(stat.S_ISFIFO(os.lstat(exp.log_path).st_mode))
            messages = log_messages(text.decode())
            self.assertIn("Shutting down server...", messages)
            self.assertEqual(messages[-1], "Exit exporter server completed")


class LiveFileTest(unittest.TestCase):
    def test_deleted_log_file_is_created_anew(self):
        with exporter() as exp:
            exp.start()
            before = log_messages(exp.log())
            self.assertTrue(before)
            os.remove(exp.log_path)
            stop(self, exp)
            self.assertNotIn("Failed to write to log", exp.stderr())
            after = log_messages(exp.log())
            self.assertEqual(after[-1:], ["Exit exporter server completed"])
            self.assertFalse(set(before) & set(after), "the new file starts at the deletion")

    def test_replaced_target_of_a_linked_log_path_gets_the_later_lines(self):
        with tempfile.TemporaryDirectory() as elsewhere, exporter() as exp:
            target = os.path.join(elsewhere, "real.log")
            open(target, "w").close()
            os.makedirs(os.path.dirname(exp.log_path))
            os.symlink(target, exp.log_path)
            exp.start()
            with open(target) as f:
                before = log_messages(f.read())
            self.assertTrue(before)
            # Deleted and made again, as a log shipper or an operator would: the link stays.
            os.remove(target)
            open(target, "w").close()
            stop(self, exp)
            self.assertNotIn("Failed to write to log", exp.stderr())
            with open(target) as f:
                after = log_messages(f.read())
            self.assertEqual(after[-1:], ["Exit exporter server completed"])
            self.assertIn("Shutting down server...", after)
            self.assertFalse(set(before) & set(after), "the new file starts at the replacement")
            self.assertEqual(os.readlink(exp.log_path), target)
            self.assertEqual(os.listdir(elsewhere), ["real.log"], "nothing rotated or moved")


class SetUpFailureTest(unittest.TestCase):
    def test_unreadable_max_size_stops_the_service(self):
        with exporter(max_size="'10 bytes'") as exp:
            exp.start(wait=False)
            self.assertEqual(exp.wait(), 1)
            err = exp.stderr().splitlines()
            self.assertEqual(err[-4:], [
                'level=error msg="Parsing log size failed: unhandled size name: bytes"',
                'level=error msg="SetUp error: unhandled size name: bytes"',
                'level=error msg="SetUp error: unhandled size name: bytes"',
                "unhandled size name: bytes"])
            self.assertFalse(os.path.exists(exp.log_path))
            self.assertEqual(exp.stdout(), "")


class FailingLogTest(unittest.TestCase):
    """The log file cannot take lines: the service serves on and says so on standard error."""

    def serve_and_stop(self, exp):
        exp.start()
        for _ in range(2):
            self.assertEqual(exp.request("/")[0], 200)
        stop(self, exp)
        return exp.stderr().splitlines()

    def test_log_folder_is_a_file(self):
        blocker = tempfile.NamedTemporaryFile(prefix="sg-e2e-blocker-")
        with blocker, exporter(log_path=os.path.join(blocker.name, "exporter.log")) as exp:
            err = self.serve_and_stop(exp)
            failed = f"Failed to write to log, stat {exp.log_path}: not a directory"
            self.assertGreater(err.count(failed), 3)
            self.assertEqual(err[-1], failed, "the last line, too, is lost")

    def test_rotation_that_cannot_remove_the_oldest_file(self):
        """Lines are lost while the rotation fails; once the cause is gone, it comes back."""
        with exporter(max_size=0) as exp:
            oldest = exp.log_path + ".4"
            os.makedirs(os.path.join(oldest, "keep"))  # a folder that is not empty
            exp.start()
            for _ in range(2):
                self.assertEqual(exp.request("/")[0], 200)
            failures = [l for l in exp.stderr().splitlines()
                        if l.startswith("Failed to write to log, ")]
            self.assertGreaterEqual(len(failures), 2)  # every start-up line after the first
            self.assertEqual(set(failures),
                             {f"Failed to write to log, remove {oldest}: directory not empty"})
            self.assertEqual(len(log_messages(exp.log())), 1, "only the first line got in")

            shutil.rmtree(oldest)
            time.sleep(1.2)  # the next try comes at most a second after the last one
            self.assertEqual(exp.request("/")[0], 200)
            stop(self, exp)
            self.assertEqual(exp.stderr().count("Failed to write to log"), len(failures))
            self.assertEqual(log_messages(exp.log()), ["Exit exporter server completed"])
            self.assertTrue(os.path.isfile(oldest))

    def test_full_disk(self):
        if os.geteuid() != 0:
            self.skipTest("mounting a small tmpfs needs root")
        folder = tempfile.mkdtemp(prefix="sg-e2e-full-")
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tmpfs", folder],
                                 capture_output=True)
        if mounted.returncode != 0:
            os.rmdir(folder)
            self.skipTest("cannot mount a tmpfs here: " + mounted.stderr.decode().strip())
        try:
            filler = os.open(os.path.join(folder, "filler"), os.O_WRONLY | os.O_CREAT)
            try:
                while os.write(filler, b"x" * 512):
                    pass
            except OSError:
                pass
            finally:
                os.close(filler)
            with exporter(log_path=os.path.join(folder, "exporter.log")) as exp:
                err = self.serve_and_stop(exp)
                failed = f"Failed to write to log, write {exp.log_path}: no space left on device"
                self.assertGreater(err.count(failed), 3)
        finally:
            subprocess.run(["umount", folder], check=False)
            os.rmdir(folder)


if __name__ == "__main__":
    unittest.main()
