"""The folders of src/ form the floors that the README's layout list gives:
a source includes headers of its own folder and of lower floors only, so no
two folders include each other. Only src/api, tools/ and the tests include
api/."""

import os
import re
import unittest

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
SRC = os.path.join(ROOT, "src")
FLOOR_LINE = re.compile(r"^(\d+)\. (.*)$")
FOLDER = re.compile(r"`src/([a-z_0-9]+)`")
INCLUDE = re.compile(r'^\s*#\s*include\s+"([a-z_0-9]+)/', re.MULTILINE)
SOURCE_SUFFIXES = (".h", ".cc", ".c", ".in")


def readme_floors():
    """Folder name -> floor number, from the numbered layout list."""
    floors = {}
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as readme:
        lines = readme.read().split("\n")
    for index, line in enumerate(lines):
        match = FLOOR_LINE.match(line)
        if not match:
            continue
        text = match.group(2)
        # A list item may go on over indented lines.
        for more in lines[index + 1:]:
            if not more.startswith("   "):
                break
            text += " " + more.strip()
        for folder in FOLDER.findall(text):
            floors[folder] = int(match.group(1))
    return floors


def sources(top):
    for folder, _, names in os.walk(top):
        for name in names:
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(folder, name)


def included_folders(path):
    with open(path, encoding="utf-8", errors="replace") as source:
        return INCLUDE.findall(source.read())


class LayeringTest(unittest.TestCase):
    def test_every_folder_has_a_floor(self):
        floors = readme_floors()
        folders = {name for name in os.listdir(SRC) if os.path.isdir(os.path.join(SRC, name))}
        self.assertEqual(folders, set(floors), "the README's layout list and src/ differ")

    def test_sources_include_only_lower_floors(self):
        floors = readme_floors()
        checked = 0
        for path in sources(SRC):
            own = os.path.relpath(path, SRC).split(os.sep)[0]
            if own not in floors:
                continue
            for folder in included_folders(path):
                if folder not in floors or folder == own:
                    continue
                checked += 1
                with self.subTest(source=os.path.relpath(path, ROOT), includes=folder):
                    self.assertLess(floors[folder], floors[own],
                                    "src/%s is not on a floor below src/%s" % (folder, own))
        self.assertGreater(checked, 50)

    def test_only_api_tools_and_tests_include_api(self):
        for top in ("src", "bench", "fuzz"):
            for path in sources(os.path.join(ROOT, top)):
                relative = os.path.relpath(path, ROOT)
                if relative.startswith(os.path.join("src", "api") + os.sep):
                    continue
                with self.subTest(source=relative):
                    self.assertNotIn("api", included_folders(path))


if __name__ == "__main__":
    unittest.main()
