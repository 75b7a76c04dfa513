#!/usr/bin/env python3
"""scripts/check-layers on small trees laid out under the repository's own layers table
(docs/architecture.md): includes that point down pass, each include that points up is named
with its file and line, a file outside the table's folders is named, library code that writes
to a standard stream is named, and the exit status says which. Also scripts/include-graph on the same trees."""

import os
import subprocess
import sys
import tempfile
import unittest

REPOSITORY = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
CHECK = os.path.join(REPOSITORY, "scripts", "check-layers")
GRAPH = os.path.join(REPOSITORY, "scripts", "include-graph")
TABLE = os.path.join(REPOSITORY, "docs", "architecture.md")

# Files every tree holds: one header in each of a few folders, each including only downwards.
BASE = {
    "platform/include/ofMain.h": "#pragma once\n#include <vector>\n",
    "platform/src/ofMain.cpp": '#include "ofMain.h"\n',
    "platform/spout/include/SpoutSender.h": '#pragma once\n#include "ofMain.h"\n#include "quenloft/texturesharing.h"\n',
    "include/quenloft/texturesharing.h": "#pragma once\n#include <sys/mman.h>\n",
    "src/calibration/floorfinder.h": "#pragma once\n#include <Eigen/Core>\n",
    "src/calibration/floorfinder.cpp": '#include "floorfinder.h"\n// #include "kinectopticalflow.h" (a comment)\n',
    "src/share/spoutlibsender.h": '#pragma once\n#include "SpoutSender.h"\n#include "ofMain.h"\n',
    "src/kinectopticalflow.h": '#pragma once\n#include "spoutlibsender.h"\n#include "floorfinder.h"\n',
    "recording/include/recording/recordingreader.h": "#pragma once\n#include <cstdint>\n",
    "tests/app/app_test.cpp": '#include "kinectopticalflow.h"\n#include "recording/recordingreader.h"\n',
}


def run(script, root, *extra):
    return subprocess.run([sys.executable, script, "--root", root, *extra], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True)


class CheckLayers(unittest.TestCase):
    def tree(self, extra):
        work = tempfile.TemporaryDirectory(prefix="check-layers-", dir=os.environ.get("TEST_TMPDIR"))
        self.addCleanup(work.cleanup)
        for path, text in {**BASE, **extra}.items():
            full = os.path.join(work.name, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, "w") as out:
                out.write(text)
        return work.name

    def test_includes_pointing_down_pass(self):
        result = run(CHECK, self.tree({}), "--table", TABLE)
        self.assertEqual(result.stdout, "")
        self.assertEqual(result.returncode, 0)

    def test_each_include_pointing_up_is_named_with_its_file_and_line(self):
        cases = [
            # (file, text, the line check-layers prints, up to the folders)
            ("src/calibration/floorlevelling.cpp", '#include "floorfinder.h"\n\n#include "kinectopticalflow.h"\n',
             'src/calibration/floorlevelling.cpp:3: #include "kinectopticalflow.h" -> src: '),
            ("src/calibration/floorpose.h", "#pragma once\n#include <ofMain.h>\n",
             "src/calibration/floorpose.h:2: #include <ofMain.h> -> platform: "),
            ("recording/src/recordingwriter.cpp", '#include "../../src/share/spoutlibsender.h"\n',
             'recording/src/recordingwriter.cpp:1: #include "../../src/share/spoutlibsender.h" -> src/share: '),
            ("include/quenloft/texturesharingwriter.h", '#pragma once\n#include "SpoutSender.h"\n',
             'include/quenloft/texturesharingwriter.h:2: #include "SpoutSender.h" -> platform/spout: '),
            ("platform/src/ofLog.cpp", '#include "ofMain.h"\n#include "recording/recordingreader.h"\n',
             'platform/src/ofLog.cpp:2: #include "recording/recordingreader.h" -> recording: '),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                result = run(CHECK, self.tree({path: text}), "--table", TABLE)
                self.assertEqual(result.returncode, 1, result.stdout)
                lines = result.stdout.splitlines()
                self.assertEqual(len(lines), 1, result.stdout)
                self.assertTrue(lines[0].startswith(expected), lines[0])

    def test_a_file_in_no_folder_of_the_table_fails(self):
        result = run(CHECK, self.tree({"extras/helper.cpp": '#include "ofMain.h"\n'}), "--table", TABLE)
        self.assertEqual(result.returncode, 1)
        self.assertIn("extras/helper.cpp: in no folder of the layers table", result.stdout)

    def test_library_code_that_writes_to_a_stream_is_named(self):
        cases = [
            # (file, text, what check-layers names; None: nothing)
            ("src/share/sender.cpp", '#include <iostream>\nvoid f() {\n\tstd::cout << "sent";\n}\n',
             "src/share/sender.cpp:3: writes to a stream (std::cout)"),
            ("recording/src/reader.cpp", 'void f() { std::printf("%d", 1); }\n',
             "recording/src/reader.cpp:1: writes to a stream (std::printf)"),
            ("platform/src/ofFile.cpp", 'void f() {\n\tfprintf(stderr, "no");\n}\n',
             "platform/src/ofFile.cpp:2: writes to a stream (fprintf(stderr)"),
            ("src/motion/pass.cpp", 'void f(char* b) { std::snprintf(b, 4, "x"); fprintf(file, "y"); }\n', None),
            ("src/motion/notes.cpp", '// std::cout << "a comment";\nconst char* t = "printf(";\n', None),
            ("tools/share/main.cpp", '#include <cstdio>\nint main() { std::printf("usage"); }\n', None),
        ]
        for path, text, expected in cases:
            with self.subTest(path=path):
                result = run(CHECK, self.tree({path: text}), "--table", TABLE)
                if expected is None:
                    self.assertEqual((result.returncode, result.stdout), (0, ""))
                else:
                    self.assertEqual(result.returncode, 1, result.stdout)
                    self.assertTrue(result.stdout.startswith(expected), result.stdout)

    def test_a_missing_table_is_an_error_of_its_own(self):
        result = run(CHECK, self.tree({}), "--table", os.path.join(self.tree({}), "docs", "nothing.md"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("cannot read the layers table", result.stdout)

    def test_include_graph_counts_the_includes_between_folders(self):
        root = self.tree({"src/CMakeLists.txt": "", "src/share/CMakeLists.txt": "", "platform/CMakeLists.txt": "",
                          "src/calibration/CMakeLists.txt": "", "platform/spout/CMakeLists.txt": ""})
        result = run(GRAPH, root)
        self.assertEqual(result.returncode, 0, result.stdout)
        edges = {tuple(line.replace("->", " ").split()) for line in result.stdout.splitlines()}
        self.assertEqual(edges, {
            ("platform/spout", "include/quenloft", "1"), ("platform/spout", "platform", "1"),
            ("src", "src/share", "1"), ("src", "src/calibration", "1"),
            ("src/share", "platform/spout", "1"), ("src/share", "platform", "1"),
            ("tests", "src", "1"), ("tests", "recording/include/recording", "1")})


if __name__ == "__main__":
    unittest.main(verbosity=2)
