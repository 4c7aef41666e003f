"""tools/check-layers on small trees of its own: a clean graph passes; an
undeclared include, an unused declaration, a cycle between two libraries
(also through a folder that is part of another's library) fail with their
message."""
import os
import subprocess
import sys
import tempfile
import unittest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'check-layers')


def run(tree):
    with tempfile.TemporaryDirectory() as d:
        for path, text in tree.items():
            os.makedirs(os.path.join(d, os.path.dirname(path)), exist_ok=True)
            with open(os.path.join(d, path), 'w') as f:
                f.write(text)
        subprocess.run(['git', 'init', '-q', d], check=True)
        p = subprocess.run([sys.executable, SCRIPT, '--root', d], capture_output=True, text=True)
        return p.returncode, p.stdout


# low <- mid <- top, each declaring what it includes.
CLEAN = {
    'low/CMakeLists.txt': 'daxl_subsystem(low DEPS daxl_seam)\n',
    'low/a.h': '#pragma once\n',
    'low/a.cpp': '#include "low/a.h"\n',
    'mid/CMakeLists.txt': 'daxl_subsystem(mid DEPS daxl_low)\n',
    'mid/b.cpp': '#include "low/a.h"\n',
    'mid/b.h': '#pragma once\n',
    'top/CMakeLists.txt': 'daxl_subsystem(top DEPS daxl_mid\n               daxl_low)\n',
    'top/c.cpp': '#include "mid/b.h"\n#include "low/a.h"\n',
    # Tests and testing/ folders may name anything.
    'low/a_test.cpp': '#include "top/c.h"\n',
    'low/testing/fixture.h': '#include "mid/b.h"\n',
}


class CheckLayers(unittest.TestCase):
    def test_clean_graph_passes(self):
        rc, out = run(CLEAN)
        self.assertEqual(rc, 0, out)

    def test_faults_fail_with_their_message(self):
        cases = [
            ('undeclared include', {'mid/b2.cpp': '#include "top/c.h"\n', 'top/c.h': ''},
             'mid includes top without declaring it'),
            ('unused declaration', {'low/CMakeLists.txt': 'daxl_subsystem(low DEPS daxl_seam daxl_mid)\n'},
             'low declares mid but includes none of its headers'),
            ('cycle', {'low/CMakeLists.txt': 'daxl_subsystem(low DEPS daxl_mid)\n',
                       'low/a.cpp': '#include "low/a.h"\n#include "mid/b.h"\n'},
             'cycle between libraries: low mid'),
            ('cycle through a folder of another library',
             {'part/CMakeLists.txt': '# tests only\n', 'part/p.cpp': '#include "top/c.h"\n', 'top/c.h': '',
              'low/CMakeLists.txt': 'daxl_subsystem(low ALSO part DEPS daxl_top)\n'},
             'cycle between libraries: low mid top'),
        ]
        for name, change, message in cases:
            with self.subTest(name):
                rc, out = run({**CLEAN, **change})
                self.assertEqual(rc, 1, out)
                self.assertIn(message, out)


if __name__ == '__main__':
    unittest.main()
