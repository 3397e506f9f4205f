"""Configure's checks of the TLS build settings (cmake/settings.cmake): which
pins it refuses and why, that pins need TLS, and that the port's default
follows REPORTSDK_COLLECTOR_TLS until someone sets a port."""

import os
import re
import subprocess
import tempfile
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SETTINGS = os.path.join(ROOT, "cmake", "settings.cmake").replace("\\", "/")
CMAKE = os.environ.get("REPORTSDK_CMAKE", "cmake")
PIN_A = "P2nk8o8XSlIMx8hKSP+eWgxh7WKrapN/tLdHaTVufUI="
PIN_B = "IbDG0JkflQSRfAB8T8N7qo5CfM9I2j6B0Oqp1H52gOE="


def check(tls, pins):
    """Runs reportsdk_check_tls in script mode: (exit code, output)."""
    with tempfile.TemporaryDirectory() as work:
        script = os.path.join(work, "check.cmake")
        with open(script, "w", encoding="utf-8") as file:
            file.write('include("%s")\nreportsdk_check_tls("%s" "%s")\n' % (SETTINGS, tls, pins))
        done = subprocess.run([CMAKE, "-P", script], capture_output=True, text=True, check=False)
        return done.returncode, re.sub(r"\s+", " ", done.stdout + done.stderr)


class PinCheckTest(unittest.TestCase):
    def test_accepts_pins_as_openssl_prints_them(self):
        for pins in ("", PIN_A, PIN_A + ";" + PIN_B):
            with self.subTest(pins=pins):
                self.assertEqual(check("ON", pins)[0], 0)

    def test_refuses_malformed_pins(self):
        cases = {
            "43 characters": PIN_A[:42] + "=",
            "45 characters": PIN_A[:43] + "A=",
            "no padding": PIN_A[:43] + "A",
            "two padding characters": PIN_A[:42] + "==",
            "bits beyond 32 bytes": PIN_A[:42] + "J=",
            "url-safe alphabet": PIN_A.replace("+", "-"),
            "a space": " " + PIN_A[1:],
            "hex instead of base64": "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b",
        }
        for name, pin in cases.items():
            with self.subTest(case=name):
                code, output = check("ON", pin)
                self.assertNotEqual(code, 0)
                self.assertIn("is not a pin", output)

    def test_refuses_empty_entries(self):
        for pins in (PIN_A + ";;" + PIN_B, PIN_A + ";", ";" + PIN_A):
            with self.subTest(pins=pins):
                code, output = check("ON", pins)
                self.assertNotEqual(code, 0)
                self.assertIn("has an empty entry", output)

    def test_pins_need_tls(self):
        code, output = check("OFF", PIN_A)
        self.assertNotEqual(code, 0)
        self.assertIn("needs REPORTSDK_COLLECTOR_TLS=ON", output)
        self.assertEqual(check("OFF", "")[0], 0)


class PortDefaultTest(unittest.TestCase):
    """A small project that includes the settings, configured again and again
    in one build folder as a developer would."""

    def setUp(self):
        self.work = tempfile.TemporaryDirectory()
        source = os.path.join(self.work.name, "source")
        os.mkdir(source)
        with open(os.path.join(source, "CMakeLists.txt"), "w", encoding="utf-8") as file:
            file.write("cmake_minimum_required(VERSION 3.21)\nproject(settings NONE)\n"
                       'include("%s")\n' % SETTINGS)
        self.source = source
        self.build = os.path.join(self.work.name, "build")

    def tearDown(self):
        self.work.cleanup()

    def port_after(self, *arguments):
        subprocess.run([CMAKE, "-S", self.source, "-B", self.build] + list(arguments),
                       capture_output=True, check=True)
        with open(os.path.join(self.build, "CMakeCache.txt"), encoding="utf-8") as cache:
            return re.search(r"^REPORTSDK_COLLECTOR_PORT:STRING=(.*)$", cache.read(),
                             re.MULTILINE).group(1)

    def test_follows_tls_until_a_port_is_set(self):
        self.assertEqual(self.port_after(), "80")
        self.assertEqual(self.port_after("-DREPORTSDK_COLLECTOR_TLS=ON"), "443")
        self.assertEqual(self.port_after("-DREPORTSDK_COLLECTOR_TLS=OFF"), "80")
        self.assertEqual(self.port_after("-DREPORTSDK_COLLECTOR_PORT=8443"), "8443")
        self.assertEqual(self.port_after("-DREPORTSDK_COLLECTOR_TLS=ON"), "8443")

    def test_a_port_given_at_the_first_configure_stays(self):
        self.assertEqual(self.port_after("-DREPORTSDK_COLLECTOR_TLS=ON",
                                         "-DREPORTSDK_COLLECTOR_PORT=80"), "80")
        self.assertEqual(self.port_after("-DREPORTSDK_COLLECTOR_TLS=OFF"), "80")


if __name__ == "__main__":
    unittest.main()
