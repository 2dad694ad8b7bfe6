#!/usr/bin/env python3
"""The check-up's wall time on the test prefix's profile beside the sum of
its parts run alone in the same program: the junk and AI-model scans through
/api/scan, the startup list and the update listing through their routes.
Each figure is the best of a few rounds.

Usage: checkup_bench.py --exe build/Velmarind.exe --wine-run scripts/wine-run [--rounds N]
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "blackbox"))
import server_blackbox as sb  # noqa: E402


class Bench:
    """Just enough of a test case for the helpers of server_blackbox."""

    def assertEqual(self, a, b, msg=None):
        if a != b:
            raise AssertionError(msg or "%r != %r" % (a, b))

    def fail(self, msg):
        raise AssertionError(msg)


def timed(fn):
    t = time.monotonic()
    fn()
    return time.monotonic() - t


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--exe", required=True)
    parser.add_argument("--wine-run", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    sb.ARGS = parser.parse_args()
    data = sb.DataFolder()
    prog = sb.Program(data, "--no-window", "--port", "0")
    try:
        m = sb.URL.fullmatch(prog.first_line() or "")
        b = Bench()
        b.addr, b.token = m.group(1), m.group(2)

        def checkup():
            done = sb.run_job(b, "/api/checkup", {}, timeout=600)
            b.assertEqual(done["job"]["state"], "done", done)

        def parts():
            for module in ("junk", "aimodels"):
                done = sb.run_job(b, "/api/scan", {"module": module}, timeout=600)
                b.assertEqual(done["job"]["state"], "done", done)
            sb.json_api(b, "GET", "/api/startup/list")
            sb.json_api(b, "GET", "/api/updates/list?refresh=1")

        whole = min(timed(checkup) for _ in range(sb.ARGS.rounds))
        alone = min(timed(parts) for _ in range(sb.ARGS.rounds))
        print("check-up, whole run        %7.2f s" % whole)
        print("its scans and lists alone  %7.2f s  (anchor)" % alone)
    finally:
        prog.kill()
        data.remove()


if __name__ == "__main__":
    main()
