#!/usr/bin/env python3
"""Black-box tests of the maintenance-task mode of Velmarind.exe under Wine:
"--admin-task NAME [--admin-arg ARG]" runs one task and ends with its exit
code, leaving one line per outcome in the log. Wine always reports
administrator rights, so the rights test itself is left to the unit tests.

Usage: admin_task_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import argparse
import os
import secrets
import shutil
import subprocess
import sys
import unittest

ARGS = None


def prefix_dir():
    here = os.path.dirname(os.path.abspath(ARGS.wine_run))
    return os.environ.get("VELMARIND_WINEPREFIX", os.path.join(here, "..", ".wineprefix"))


class AdminTaskMode(unittest.TestCase):
    def setUp(self):
        name = "vq-admintask-" + secrets.token_hex(6)
        self.linux = os.path.join(prefix_dir(), "drive_c", name)
        self.windows = "C:\\" + name
        os.makedirs(self.linux)

    def tearDown(self):
        shutil.rmtree(self.linux, ignore_errors=True)

    def run_task(self, *args):
        """The exit code and the log the run left."""
        env = dict(os.environ, VELMARIND_HOME=self.windows)
        proc = subprocess.run([ARGS.wine_run, ARGS.exe, *args], env=env, timeout=120,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        log_path = os.path.join(self.linux, "velmarind.log")
        with open(log_path, encoding="utf-8", errors="replace") as f:
            return proc.returncode, f.read()

    def test_refusals_end_with_their_codes_and_log_lines(self):
        cases = [
            (["--admin-task", "no-such"], 2, 'admin task: unknown "no-such"'),
            (["--admin-task", "hibernate-off", "--admin-arg", "x"], 3,
             "admin task hibernate-off: takes no argument"),
            (["--admin-task", "startup-on"], 3, "admin task startup-on: bad argument"),
            (["--admin-task", "startup-off", "--admin-arg", "hkcu-run:App"], 3,
             "admin task startup-off: bad argument"),
        ]
        for args, code, line in cases:
            with self.subTest(args=args):
                got, log = self.run_task(*args)
                self.assertEqual(got, code)
                self.assertIn(line, log)

    def test_a_step_runs_from_the_system_folder(self):
        # Wine has no powercfg.exe in its system folder: the step cannot start.
        got, log = self.run_task("--admin-task", "hibernate-reduce")
        self.assertEqual(got, 1)
        self.assertIn("admin task: hibernate-reduce", log)
        self.assertIn("admin task hibernate-reduce: powercfg.exe: ", log)

    def test_the_program_has_no_fake_elevation_switch(self):
        with open(ARGS.exe, "rb") as f:
            data = f.read()
        name = "VELMARIND_FAKE_ELEVATE"
        self.assertNotIn(name.encode("ascii"), data)
        self.assertNotIn(name.encode("utf-16-le"), data)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-run", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
