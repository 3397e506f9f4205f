"""The guides show what runs. Every block of README.md and docs/ marked
'<!-- example: PATH -->' must equal that file; the checker output shown in
docs/collector.md must be what the checker prints today; and every shell
block (a fence marked ```sh) says whether it runs:

  <!-- run -->                          it runs as it stands;
  <!-- run; prints: TEXT -->            it runs and its output holds TEXT;
  <!-- run; never prints: TEXT -->      it runs and its output lacks TEXT (a secret);
  <!-- run without LINE: REASON -->     it runs without that one line;
  <!-- not run: REASON -->              it does not (it takes too long, needs
                                        Windows, or reaches beyond this machine).

With REPORTSDK_DOCS_RUN=1 (scripts/test sets it) the blocks that run are run,
in the order of README.md and then docs/*.md, each by bash -e -o pipefail in
the root of a scratch clone of this checkout (its uncommitted changes
included) with an empty HOME, as a newcomer on a fresh machine would type
them. Only where two checkouts on one machine would collide does the run
differ: the collector folders under /tmp/ and the ports 8080 and 8443 move to
a scratch folder and to ports of this checkout (REPORTSDK_TEST_PORT_SHIFT), and
builds take CMAKE_BUILD_PARALLEL_LEVEL jobs (4 unless set)."""

import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
DOCS = os.path.join(ROOT, "docs")
MARKED_BLOCK = re.compile(r"<!-- example: (\S+) -->\n```[a-z]*\n(.*?)```", re.DOTALL)
FENCE = re.compile(r"^```([a-z]*)\n(.*?)^```$", re.DOTALL | re.MULTILINE)
MARKER = re.compile(r"<!-- (.*?) -->\n$")
RUN_MARKER = re.compile(r"^run(?: without (?P<without>[^:]+): (?P<why>[^;]+))?"
                        r"(?:; prints: (?P<prints>[^;]+))?(?:; never prints: (?P<never>.+))?$")
NOT_RUN_MARKER = re.compile(r"^not run: \S.*$")
# How a command line that is not in a shell block would start.
COMMAND_START = re.compile(r"^(scripts/|tests/|tools/|cmake |wine |ctest |openssl |curl |"
                           r"i686-|x86_64-|cl |PKG_CONFIG_PATH=|build/)", re.MULTILINE)
# Ports the guides use, and where a docs run moves them.
DOCS_PORT_BASE = 28690
GUIDE_PORTS = (8080, 8443)
BLOCK_TIMEOUT_SECONDS = 1800


def read(path):
    with open(path, encoding="utf-8") as text:
        return text.read()


def guides():
    """README.md and docs/*.md, in the order a newcomer reads them."""
    return [os.path.join(ROOT, "README.md")] + sorted(glob.glob(os.path.join(DOCS, "*.md")))


def fenced_blocks(path):
    """(line number, language, marker text or None, body) of every fenced block."""
    text = read(path)
    blocks = []
    for match in FENCE.finditer(text):
        before = text[:match.start()]
        marker = MARKER.search(before)
        blocks.append((before.count("\n") + 1, match.group(1),
                       marker.group(1) if marker else None, match.group(2)))
    return blocks


def shell_blocks():
    """(guide, line, marker, body) of every ```sh block of the guides."""
    return [(os.path.relpath(path, ROOT), line, marker, body)
            for path in guides()
            for line, language, marker, body in fenced_blocks(path) if language == "sh"]


class DocsExamplesTest(unittest.TestCase):
    def test_marked_examples_equal_their_files(self):
        checked = 0
        for path in guides():
            for example, block in MARKED_BLOCK.findall(read(path)):
                with self.subTest(doc=os.path.basename(path), example=example):
                    self.assertEqual(block, read(os.path.join(ROOT, example)),
                                     "%s shows an outdated copy of %s" % (path, example))
                    checked += 1
        self.assertGreaterEqual(checked, 5)

    def test_collector_guide_shows_the_checkers_real_output(self):
        fixtures = os.path.join(ROOT, "tests", "tools", "fixtures")
        output = subprocess.run(
            [sys.executable, os.path.join(ROOT, "tools", "check_access_log.py"),
             "--key-constant", "reportsdk.dev", "slow_collector.access.log"],
            cwd=fixtures, capture_output=True, text=True, check=True).stdout
        self.assertIn(output, read(os.path.join(DOCS, "collector.md")))


class DocsCommandsTest(unittest.TestCase):
    def test_every_shell_block_says_whether_it_runs(self):
        blocks = shell_blocks()
        self.assertGreaterEqual(len(blocks), 10)
        for guide, line, marker, body in blocks:
            with self.subTest(guide=guide, line=line):
                self.assertIsNotNone(marker, "a shell block without <!-- run --> or "
                                     "<!-- not run: REASON -->")
                run = RUN_MARKER.match(marker)
                self.assertTrue(run or NOT_RUN_MARKER.match(marker), marker)
                if run and run.group("without"):
                    self.assertEqual(len(body.splitlines()) - 1,
                                     len(without(body, run.group("without")).splitlines()))

    def test_commands_are_only_in_shell_blocks(self):
        for path in guides():
            for line, language, marker, body in fenced_blocks(path):
                if language in ("", "text"):
                    with self.subTest(guide=os.path.relpath(path, ROOT), line=line):
                        self.assertIsNone(COMMAND_START.search(body),
                                          "commands belong in a ```sh block")

    @unittest.skipUnless(os.environ.get("REPORTSDK_DOCS_RUN") == "1",
                         "REPORTSDK_DOCS_RUN=1 runs the guides' commands (scripts/test does)")
    def test_runnable_blocks_run_in_a_fresh_clone(self):
        scratch = tempfile.mkdtemp(prefix="reportsdk-docs-")
        try:
            self.run_blocks(scratch)
        finally:
            stop_what_the_blocks_left(scratch)
            shutil.rmtree(scratch, ignore_errors=True)

    def run_blocks(self, scratch):
        clone = make_scratch_clone(scratch)
        home = os.path.join(scratch, "home")
        tmp = os.path.join(scratch, "tmp")
        os.makedirs(home)
        os.makedirs(tmp)
        shift = int(os.environ.get("REPORTSDK_TEST_PORT_SHIFT", "0"))
        ports = {port: DOCS_PORT_BASE + shift + i for i, port in enumerate(GUIDE_PORTS)}
        env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": home, "TMPDIR": tmp,
               "LANG": "C.UTF-8",
               "CMAKE_BUILD_PARALLEL_LEVEL": os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4"),
               "REPORTSDK_DEMO_PORT": str(DOCS_PORT_BASE + shift + len(GUIDE_PORTS))}
        if shift:
            env["REPORTSDK_TEST_PORT_SHIFT"] = str(shift)
        ran = 0
        for guide, line, marker, body in shell_blocks():
            run = RUN_MARKER.match(marker or "")
            if not run:
                continue
            script = without(body, run.group("without")).replace("/tmp/", tmp + "/")
            for port, moved in ports.items():
                script = re.sub(r"\b%d\b" % port, str(moved), script)
            started = time.monotonic()
            result = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", script], cwd=clone,
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                    stdin=subprocess.DEVNULL, timeout=BLOCK_TIMEOUT_SECONDS)
            output = result.stdout.decode("utf-8", "replace")
            sys.stderr.write("docs: %s:%d ran in %.0f s, exit %d\n"
                             % (guide, line, time.monotonic() - started, result.returncode))
            where = "%s:%d\n%s\n--- its output:\n%s" % (guide, line, script, output[-20000:])
            self.assertEqual(result.returncode, 0, where)
            if run.group("prints"):
                self.assertIn(run.group("prints"), output, where)
            if run.group("never"):
                self.assertNotIn(run.group("never"), output, where)
            ran += 1
        self.assertGreaterEqual(ran, 5)


def without(body, command):
    """The block without the lines that are this command (and perhaps a comment)."""
    if not command:
        return body
    return "".join(line for line in body.splitlines(True)
                   if line.split("#")[0].strip() != command)


def make_scratch_clone(scratch):
    """A clone of this checkout's commit with its uncommitted changes laid over it."""
    clone = os.path.join(scratch, "src")
    subprocess.run(["git", "clone", "-q", ROOT, clone], check=True)
    changed = subprocess.run(["git", "ls-files", "-z", "--modified", "--others",
                              "--exclude-standard"], cwd=ROOT, check=True,
                             capture_output=True).stdout.decode().split("\0")
    deleted = subprocess.run(["git", "ls-files", "-z", "--deleted"], cwd=ROOT, check=True,
                             capture_output=True).stdout.decode().split("\0")
    for name in filter(None, changed):
        if name in deleted:
            continue
        os.makedirs(os.path.dirname(os.path.join(clone, name)) or clone, exist_ok=True)
        shutil.copy2(os.path.join(ROOT, name), os.path.join(clone, name))
    for name in filter(None, deleted):
        if os.path.exists(os.path.join(clone, name)):
            os.remove(os.path.join(clone, name))
    return clone


def stop_what_the_blocks_left(scratch):
    """Stops the collectors that a failed block left running and the Wine servers of
    the prefixes the blocks made. The walk follows no link: a Wine prefix links its
    drive Z: to the root of the file system."""
    for folder, subfolders, files in os.walk(scratch):
        if "nginx.pid" in files:
            subprocess.run(["tests/e2e/collector.sh", "stop", folder], cwd=ROOT,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if "system.reg" in files:
            subprocess.run(["wineserver", "-k"], env=dict(os.environ, WINEPREFIX=folder),
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subfolders.clear()


if __name__ == "__main__":
    unittest.main()
