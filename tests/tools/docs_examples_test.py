"""The examples in docs/ are the files that the tests build and run: every
block marked '<!-- example: PATH -->' must equal that file, and the checker
output shown in docs/collector.md must be what the checker prints today."""

import os
import re
import subprocess
import sys
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCS = os.path.join(ROOT, "docs")
MARKED_BLOCK = re.compile(r"<!-- example: (\S+) -->\n```[a-z]*\n(.*?)```", re.DOTALL)


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


class DocsExamplesTest(unittest.TestCase):
    def test_marked_examples_equal_their_files(self):
        checked = 0
        for name in sorted(os.listdir(DOCS)):
            if not name.endswith(".md"):
                continue
            for path, block in MARKED_BLOCK.findall(read(os.path.join(DOCS, name))):
                with self.subTest(doc=name, example=path):
                    self.assertEqual(block, read(os.path.join(ROOT, path)),
                                     "%s shows an outdated copy of %s" % (name, path))
                    checked += 1
        self.assertGreaterEqual(checked, 5)

    def test_collector_guide_shows_the_checkers_real_output(self):
        fixtures = os.path.join(ROOT, "tests", "tools", "fixtures")
        output = subprocess.run(
            [sys.executable, os.path.join(ROOT, "tools", "check_access_log.py"),
             "--key-constant", "reportsdk.dev", "slow_collector.access.log"],
            cwd=fixtures, capture_output=True, text=True, check=True).stdout
        self.assertIn(output, read(os.path.join(DOCS, "collector.md")))


if __name__ == "__main__":
    unittest.main()
