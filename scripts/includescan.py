"""The #include lines of a source tree that resolve to files of the tree itself.

Shared by scripts/check-layers and scripts/include-graph. An include resolves to a file of the
tree when the name is found beside the including file, or when exactly the tail of one or more
of the tree's files matches it (the build's include directories end in the folders these
names start from). Names that match no file (the standard library, Debian libraries, code the
build generates) are outside the tree and not reported.
"""

import os
import re

SOURCE_SUFFIXES = (".h", ".hpp", ".hh", ".inl", ".c", ".cc", ".cpp")
INCLUDE_LINE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def source_files(root):
    """Relative paths ('/'-separated) of the C and C++ files under root; build folders
    (build*), hidden folders and Python caches are left out."""
    found = []
    for directory, subdirectories, files in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories
                                   if not d.startswith(".") and not d.startswith("build") and d != "__pycache__")
        for name in sorted(files):
            if name.endswith(SOURCE_SUFFIXES):
                found.append(os.path.relpath(os.path.join(directory, name), root).replace(os.sep, "/"))
    return found


class IncludeIndex:
    def __init__(self, root):
        self.root = root
        self.files = source_files(root)
        self.known = set(self.files)
        self.by_name = {}
        for path in self.files:
            self.by_name.setdefault(path.rsplit("/", 1)[-1], []).append(path)

    def resolve(self, includer, name):
        """The tree's files that `#include name` in includer may mean (empty: outside the tree)."""
        name = os.path.normpath(name).replace(os.sep, "/")
        beside = os.path.normpath(os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
        if beside in self.known:
            return [beside]
        tail = "/" + name
        return [path for path in self.by_name.get(name.rsplit("/", 1)[-1], [])
                if path != includer and (path == name or path.endswith(tail))]

    def includes(self):
        """(includer, line number, include as written, [resolved files]) for every include of a
        tree file."""
        for path in self.files:
            with open(os.path.join(self.root, path), encoding="utf-8", errors="replace") as source:
                for number, line in enumerate(source, 1):
                    match = INCLUDE_LINE.match(line)
                    if not match:
                        continue
                    written = match.group(1) + match.group(2) + ('"' if match.group(1) == '"' else ">")
                    targets = self.resolve(path, match.group(2))
                    if targets:
                        yield path, number, written, targets
