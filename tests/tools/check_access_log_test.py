"""Tests of tools/check_access_log.py on access logs that the reference
collector wrote: one from the end-to-end nginx test, one from a collector that
answered the export reports too late, so that the library sent them again."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
CHECKER = os.path.join(HERE, "..", "..", "tools", "check_access_log.py")
FIXTURES = os.path.join(HERE, "fixtures")
KEY_CONSTANT = "reportsdk.dev"
RETRIED_GUID = "0bf304da-56fd-45e1-aef1-f94458baf772"


def read_fixture(name):
    with open(os.path.join(FIXTURES, name), encoding="latin-1") as log:
        return log.read().splitlines()


def run_checker(args, stdin_text=None):
    result = subprocess.run([sys.executable, CHECKER] + args, input=stdin_text,
                            capture_output=True, text=True, encoding="latin-1")
    return result.returncode, result.stdout + result.stderr


def replace_in_first(lines, old, new):
    changed = list(lines)
    assert old in changed[0]
    changed[0] = changed[0].replace(old, new, 1)
    return changed


class CheckAccessLogTest(unittest.TestCase):
    def test_real_logs_pass_and_the_late_answers_show_as_retries(self):
        status, output = run_checker(["--key-constant", KEY_CONSTANT,
                                      os.path.join(FIXTURES, "e2e_nginx.access.log"),
                                      os.path.join(FIXTURES, "slow_collector.access.log")])
        self.assertEqual(status, 0, output)
        self.assertIn("retried guid=%s, 4 requests" % RETRIED_GUID, output)
        self.assertIn("18 report requests, 15 distinct reports, 1 retried, 0 faulty", output)

    def test_faults_and_formats(self):
        lines = read_fixture("e2e_nginx.access.log")
        uri_only = [line.split("\t")[2] for line in lines]
        cases = [
            # (what, log lines, key constant, expected status, expected text)
            ("tampered key", replace_in_first(lines, "&key=5", "&key=6"), KEY_CONSTANT, 1,
             "bad key for act=login"),
            ("changed time", replace_in_first(lines, "&time=1797964193", "&time=1797964194"),
             KEY_CONSTANT, 1, "bad key for act=login time=1797964194"),
            ("no guid", replace_in_first(lines, "&guid=", "&gid="), KEY_CONSTANT, 1,
             "missing guid"),
            ("no key and no pcos",
             replace_in_first(replace_in_first(lines, "&key=", "&k="), "&pcos=", "&p="),
             KEY_CONSTANT, 1, "missing key, pcos"),
            ("another key constant", lines, "reportsdk.xyz", 1, "11 faulty"),
            ("plain request-URIs", uri_only, KEY_CONSTANT, 0, "11 report requests"),
            ("request lines", ["GET %s HTTP/1.1" % uri for uri in uri_only], KEY_CONSTANT, 0,
             "11 distinct reports"),
            ("other requests are skipped", lines + ["/favicon.ico", ""], KEY_CONSTANT, 0,
             "1 other requests skipped"),
        ]
        for what, log_lines, constant, expected_status, expected_text in cases:
            with self.subTest(what):
                status, output = run_checker(["--key-constant", constant],
                                             "\n".join(log_lines) + "\n")
                self.assertEqual(status, expected_status, output)
                self.assertIn(expected_text, output)

    def test_an_act_with_unsafe_bytes_is_checked_against_its_raw_name(self):
        line = [l for l in read_fixture("e2e_nginx.access.log") if "act=open%20file" in l]
        self.assertEqual(len(line), 1)
        status, output = run_checker(["--key-constant", KEY_CONSTANT], line[0] + "\n")
        self.assertEqual(status, 0, output)
        self.assertIn("0 faulty", output)

    def test_bad_usage(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "missing.log")
            for what, args in [("unreadable file", ["--key-constant", KEY_CONSTANT, missing]),
                               ("short key constant", ["--key-constant", "short"]),
                               ("no key constant", [missing])]:
                with self.subTest(what):
                    status, output = run_checker(args, "")
                    self.assertEqual(status, 2, output)


if __name__ == "__main__":
    unittest.main()
