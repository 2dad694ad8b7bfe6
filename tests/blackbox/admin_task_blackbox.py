#!/usr/bin/env python3
"""Black-box tests of the maintenance-task mode of Velmarind.exe under Wine:
"--admin-task NAME [--admin-arg ARG]" runs one task and ends with its exit
code, leaving one line per outcome in the log. Wine always reports
administrator rights, so the rights test itself is left to the unit tests.

Usage: admin_task_blackbox.py --exe build/Velmarind.exe --wine-run scripts/wine-run
"""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import server_blackbox as sb  # noqa: E402


class AdminTaskMode(unittest.TestCase):
    def setUp(self):
        self.data = sb.DataFolder()

    def tearDown(self):
        self.data.remove()

    def run_task(self, *args):
        """The exit code and the log the run left."""
        code = sb.run_to_end(self.data, *args, timeout=120)
        with open(self.data.path("velmarind.log"), encoding="utf-8", errors="replace") as f:
            return code, f.read()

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
        with open(sb.ARGS.exe, "rb") as f:
            data = f.read()
        name = "VELMARIND_FAKE_ELEVATE"
        self.assertNotIn(name.encode("ascii"), data)
        self.assertNotIn(name.encode("utf-16-le"), data)


if __name__ == "__main__":
    sb.main()
