"""The command line of the real binary: help, generators, error lines and exit statuses."""

import fcntl
import os
import pty
import shutil
import struct
import subprocess
import tempfile
import termios
import unittest

from harness import BINARY, Exporter, log_messages

VERSION_LINE = 'level=info msg="skewgauge version: 1.0.0\\n"'

# The help at 80 columns; the unit tests of the start-up compare the declarations against it too.
HELP_FILE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src",
                         "testdata", "help.txt")
with open(HELP_FILE, encoding="utf-8") as f:
    HELP_80 = f.read()


def run(args, columns="80", **kwargs):
    env = dict(os.environ)
    env.pop("COLUMNS", None)
    if columns is not None:
        env["COLUMNS"] = columns
    proc = subprocess.run([BINARY, *args], stdin=subprocess.DEVNULL, capture_output=True,
                          env=env, timeout=20, **kwargs)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def without_version(stderr):
    lines = stderr.splitlines(keepends=True)
    assert lines and lines[0].rstrip("\n") == VERSION_LINE, stderr
    return "".join(lines[1:])


class HelpTest(unittest.TestCase):
    def test_help_goes_to_stderr_with_status_0(self):
        for args in (["-h"], ["--help"], ["--rate_limit_size=abc", "--help"],
                     ["-h", "--rate_limit_interval=5"], ["--config=/a", "-c/b", "-h"]):
            with self.subTest(args=args):
                rc, out, err = run(args)
                self.assertEqual(rc, 0)
                self.assertEqual(out, "")
                self.assertEqual(without_version(err), HELP_80)

    def test_width_from_columns_else_the_terminal_of_stderr(self):
        rc, _, err = run(["--help"], columns="200")
        self.assertEqual(rc, 0)
        self.assertIn("  -h, --help                    Show context-sensitive help (also try "
                      "--help-long and --help-man).\n", err)

        # No COLUMNS: the width of the terminal on standard error (here 60 columns).
        master, slave = pty.openpty()
        fcntl.ioctl(slave, termios.TIOCSWINSZ, struct.pack("HHHH", 24, 60, 0, 0))
        env = dict(os.environ)
        env.pop("COLUMNS", None)
        proc = subprocess.Popen([BINARY, "--help"], stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=slave, env=env)
        os.close(slave)
        self.assertEqual(proc.wait(timeout=20), 0)
        text = b""
        while True:
            try:
                chunk = os.read(master, 65536)
            except OSError:
                break
            if not chunk:
                break
            text += chunk
        os.close(master)
        lines = text.decode().replace("\r\n", "\n").splitlines()
        help_lines = lines[lines.index("Flags:") + 1:]
        self.assertEqual(help_lines[:3], [
            "  -h, --help                    Show context-sensitive help",
            "                                (also try --help-long and",
            "                                --help-man)."])
        self.assertTrue(all(len(line) <= 60 for line in help_lines if "--config=" not in line),
                        lines)

        # Neither: 80 columns.
        rc, _, err = run(["--help"], columns=None)
        self.assertEqual(without_version(err), HELP_80)


class ErrorLineTest(unittest.TestCase):
    CASES = [
        (["--port=80"], "unknown long flag '--port'"),
        (["--no-config"], "unknown long flag '--no-config'"),
        (["-x"], "unknown short flag '-x'"),
        (["-c"], "expected argument for flag '-c'"),
        (["--config", "--use_ratelimit"], "expected argument for flag '--config'"),
        (["foo"], "unexpected foo"),
        (["--", "-h"], "unexpected -h"),
        (["--use_ratelimit=true"], "unexpected true"),
        (["--config=/a", "--config=/b"], "flag 'config' cannot be repeated"),
        (["--rate_limit_interval=5"], 'time: missing unit in duration "5"'),
        (["--rate_limit_interval=7d"], 'time: unknown unit "d" in duration "7d"'),
        (["--rate_limit_interval=x"], 'time: invalid duration "x"'),
        (["--rate_limit_size=abc"], 'strconv.ParseFloat: parsing "abc": invalid syntax'),
        (["--rate_limit_size=1e400"], 'strconv.ParseFloat: parsing "1e400": value out of range'),
        (["--help", "foo"], "unexpected foo"),
        (["@/nonexistent/args"],
         'failed to open arguments file "/nonexistent/args": No such file or directory'),
    ]

    def test_one_line_on_stderr_and_status_1_before_any_set_up(self):
        for args, message in self.CASES:
            with self.subTest(args=args):
                rc, out, err = run(args)
                self.assertEqual(rc, 1)
                self.assertEqual(out, "")
                self.assertEqual(without_version(err),
                                 f"skewgauge: error: {message}, try --help\n")

    def test_program_name_is_the_base_name_of_the_invocation(self):
        folder = tempfile.mkdtemp(prefix="sg-cli-")
        try:
            link = os.path.join(folder, "renamed")
            os.symlink(os.path.abspath(BINARY), link)
            proc = subprocess.run([link, "--bogus"], capture_output=True, timeout=20)
            self.assertEqual(proc.returncode, 1)
            self.assertTrue(proc.stderr.decode().endswith(
                "renamed: error: unknown long flag '--bogus', try --help\n"))
        finally:
            shutil.rmtree(folder)


class GeneratorTest(unittest.TestCase):
    def test_manual_page_renders_cleanly(self):
        rc, page, _ = run(["--help-man"])
        self.assertEqual(rc, 0)
        if shutil.which("groff"):
            check = subprocess.run(["groff", "-man", "-ww", "-z"], input=page.encode(),
                                   capture_output=True, timeout=20)
            self.assertEqual(check.stderr.decode(), "")
        if not shutil.which("man"):
            self.skipTest("man is not installed")
        with tempfile.NamedTemporaryFile("w", suffix=".1") as f:
            f.write(page)
            f.flush()
            shown = subprocess.run(["man", "-l", f.name], capture_output=True, timeout=20,
                                   env=dict(os.environ, MANPAGER="cat", PAGER="cat",
                                            MANWIDTH="100"))
        self.assertEqual(shown.returncode, 0, shown.stderr)
        text = shown.stdout.decode()
        for expected in ("SKEWGAUGE(1)", "-c, --config=\"/etc/vellum-exporter/skewgauge.yaml\"",
                         "Configuration file", "--rate_limit_interval=1s", "--use_ratelimit"):
            self.assertIn(expected, text)
        self.assertNotIn("--help-man\n", text)

    def test_long_help_lists_every_flag_on_stdout(self):
        rc, out, err = run(["--help-long"])
        self.assertEqual((rc, without_version(err)), (0, ""))
        self.assertTrue(out.startswith("usage: skewgauge [<flags>]\n\nFlags:\n"))
        for name in ("--help-long", "--help-man", "--completion-bash", "--completion-script-bash",
                     "--completion-script-zsh", "--scrape_uri", "--use_ratelimit"):
            self.assertIn(name, out)

    def test_generators_win_over_errors_read_before_them(self):
        rc, out, _ = run(["--rate_limit_size=abc", "--completion-bash", "--use_"])
        self.assertEqual((rc, out), (0, "--use_ratelimit\n"))
        rc, out, _ = run(["--bogus", "--help-man"])
        self.assertEqual((rc, out), (1, ""))

    def completion_folder(self):
        folder = tempfile.mkdtemp(prefix="sg-cli-")
        self.addCleanup(shutil.rmtree, folder)
        os.symlink(os.path.abspath(BINARY), os.path.join(folder, "skewgauge"))
        os.makedirs(os.path.join(folder, "conf.d"))
        return folder

    def test_bash_script_completes_flags_and_values(self):
        folder = self.completion_folder()
        script = r"""
source <(skewgauge --completion-script-bash 2>/dev/null)
t() { COMP_WORDS=("$@"); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); COMPREPLY=()
      _skewgauge_complete; echo "${COMPREPLY[*]}"; }
t skewgauge --r
t skewgauge --insecure --
t skewgauge --no-u
t skewgauge -c con
t skewgauge --config = con
"""
        proc = subprocess.run(["bash", "-c", script], capture_output=True, timeout=30,
                              cwd=folder, env=dict(os.environ, PATH=folder + ":" + os.environ["PATH"]))
        self.assertEqual(proc.stdout.decode().splitlines(), [
            "--rate_limit_interval --rate_limit_size",
            "--help --scrape_uri --config --rate_limit_interval --rate_limit_size --use_ratelimit "
            "--web.config.file",
            "--no-use_ratelimit",
            "conf.d",
            "conf.d",
        ], proc.stderr.decode())

    def test_zsh_script_completes_flags_and_values(self):
        if not shutil.which("zsh"):
            self.skipTest("zsh is not installed")
        folder = self.completion_folder()
        # compadd and _files only work inside a completion widget; stand-ins record the calls.
        script = r"""
autoload -Uz compinit && compinit -u -d "$PWD/.zcompdump"
source <(skewgauge --completion-script-zsh 2>/dev/null)
print -r -- "registered $_comps[skewgauge]"
compadd() { print -r -- "compadd $*" }
_files() { print -r -- files }
compset() { print -r -- "compset $*" }
t() { words=("$@"); CURRENT=$#; PREFIX=${words[-1]}; _skewgauge_complete }
t skewgauge --r
t skewgauge -c ''
t skewgauge --config=/et
"""
        # Installed in fpath as _skewgauge, the script is autoloaded and completes at once.
        autoload = r"""
mkdir -p fp && skewgauge --completion-script-zsh > fp/_skewgauge 2>/dev/null
fpath=("$PWD/fp" $fpath) && autoload -Uz compinit && compinit -u -d "$PWD/.zcompdump2"
print -r -- "autoload $_comps[skewgauge]"
compadd() { print -r -- "compadd $*" }
words=(skewgauge --use); CURRENT=2; PREFIX=--use; _skewgauge
"""
        env = dict(os.environ, PATH=folder + ":" + os.environ["PATH"])
        proc = subprocess.run(["zsh", "-f", "-c", script], capture_output=True,
                              timeout=30, cwd=folder, env=env)
        self.assertEqual(proc.stdout.decode().splitlines(), [
            "registered _skewgauge_complete",
            "compadd -- --rate_limit_interval --rate_limit_size",
            "files",
            "compset -P *=",
            "files",
        ], proc.stderr.decode())
        proc = subprocess.run(["zsh", "-f", "-c", autoload], capture_output=True, timeout=30,
                              cwd=folder, env=env)
        self.assertEqual(proc.stdout.decode().splitlines(), [
            "autoload _skewgauge",
            "compadd -- --use_ratelimit",
        ], proc.stderr.decode())


class ArgumentFileTest(unittest.TestCase):
    def test_lines_of_an_argument_file_act_as_flags(self):
        exp = Exporter()
        args = os.path.join(exp.tmp, "args.txt")
        with open(args, "w") as f:
            f.write("# rate limiting for the tests\n--use_ratelimit\n--rate_limit_size=5\n")
        exp.args.append("@" + args)
        with exp:
            messages = log_messages(exp.log())
            self.assertIn("ratelimit middleware init rateLimitInterval: 1s, rateLimitSize: 5",
                          [m.rstrip("\n") for m in messages])


if __name__ == "__main__":
    unittest.main()
