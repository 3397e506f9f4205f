"""Tests of tools/check_access_log.py on access logs that a real nginx wrote:
the reference collector's, one from the end-to-end nginx test and one from a
collector that answered the export reports too late, so that the library sent
them again; and one run logged at once in two more formats, the reference
format with $time_iso8601, $remote_addr and $status in front
(nginx_extended.access.log) and nginx's predefined combined format
(nginx_combined.access.log). In that run the native library reported four
events to nginx on loopback (one whose name and data hold '"', '\' and a
space), then curl sent the login request again (a doubled guid), the view
request with a wrong key, and a request for /favicon.ico."""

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
NGINX_FORMATS = ("nginx_extended.access.log", "nginx_combined.access.log")
DOUBLED_GUID = "db601e71-9af5-48ec-9e95-0be9de3808be"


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

    def test_both_nginx_formats_find_the_wrong_key_and_the_doubled_guid(self):
        for name in NGINX_FORMATS:
            with self.subTest(name):
                status, output = run_checker(["--key-constant", KEY_CONSTANT,
                                              os.path.join(FIXTURES, name)])
                self.assertEqual(status, 1, output)
                self.assertIn(":6", output.splitlines()[0])
                self.assertIn("bad key for act=view time=1798207334", output)
                self.assertIn("retried guid=%s, 2 requests" % DOUBLED_GUID, output)
                # The act 'open "report"' arrives as open%20\x22report\x22 in the log.
                self.assertNotIn("act=open", output)
                self.assertIn("6 report requests, 4 distinct reports, 1 retried, 1 faulty, "
                              "1 other requests skipped\n", output)

    def test_nginx_formats_without_the_wrong_key_pass(self):
        for name in NGINX_FORMATS:
            with self.subTest(name):
                lines = [line for line in read_fixture(name) if "key=71bb" not in line]
                status, output = run_checker(["--key-constant", KEY_CONSTANT],
                                             "\n".join(lines) + "\n")
                self.assertEqual(status, 0, output)
                self.assertIn("5 report requests, 4 distinct reports, 1 retried, 0 faulty",
                              output)

    def test_unreadable_lines_and_logs_without_reports_fail(self):
        extended = read_fixture("nginx_extended.access.log")
        combined = read_fixture("nginx_combined.access.log")
        cases = [
            # (what, log lines, expected text)
            ("combined line torn inside the request", combined[:1] + [combined[1][:120]],
             "stdin:2: unreadable line: 127.0.0.1 - - ["),
            ("combined line torn after the status", combined[:1] + [combined[1][:-12]],
             "stdin:2: unreadable line"),
            ("extended line torn before the request-URI", extended[:1] + [extended[1][:30]],
             "stdin:2: unreadable line"),
            ("extended line torn inside the request-URI", extended[:1] + [extended[1][:200]],
             "stdin:2 (connection 1 request 2): missing"),
            ("a line of another format", extended[:1] + ["Dec 25 14:02:14 host nginx: started"],
             "1 report requests, 1 distinct reports, 0 retried, 0 faulty, 1 unreadable lines"),
            ("no report request", [line for line in combined if "/c.gif" not in line],
             "no report request (/c.gif) in the log"),
            ("an empty log", [], "0 report requests"),
        ]
        for what, log_lines, expected_text in cases:
            with self.subTest(what):
                status, output = run_checker(["--key-constant", KEY_CONSTANT],
                                             "".join(line + "\n" for line in log_lines))
                self.assertEqual(status, 1, output)
                self.assertIn(expected_text, output)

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
