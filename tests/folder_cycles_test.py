#!/usr/bin/env python3
"""scripts/folder-cycles.py on tiny trees: an include down the layer table
passes, one up it fails with its file and line, and the table must name
exactly the folders there are. Also the repository's own tree."""
import os, subprocess, sys, tempfile, textwrap, unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, '..', 'scripts', 'folder-cycles.py')

LAYERS = textwrap.dedent('''\
    # Architecture

    ## Layers

    | Layer | Folder | What it holds |
    |---|---|---|
    | entry | `src/main.cpp` | calls `app_run` |
    | app | `src/app/` | the road; a bar | and `src/lib/` in the text are not folders |
    | domain | `src/mid/`, `src/side/` | two folders in one row |
    | base | `src/lib/` | |

    ## Around the source

    | `src/other/` | not a layer row |
    ''')

# Each file includes only downward: app -> mid, side, lib; mid -> side, lib.
TREE = {
    'main.cpp': '#include "app/app.hpp"\n',
    'app/app.hpp': '#pragma once\n#include "mid/mid.hpp"\n#include "side/side.hpp"\n',
    'app/app.cpp': '#include "app.hpp"\n\n  #  include "lib/lib.hpp"\n#include <vector>\n',
    'mid/mid.hpp': '#pragma once\n#include "side/side.hpp"\n#include "../lib/lib.hpp"\n#include "gtest/gtest.h"\n',
    'side/side.hpp': '#pragma once\n#include "lib/lib.hpp"\n',
    'lib/lib.hpp': '#pragma once\n// #include "app/app.hpp" is only text in a comment here\n',
}


def run(tree, layers=LAYERS, extra_args=()):
    with tempfile.TemporaryDirectory() as root:
        for rel, text in tree.items():
            path = os.path.join(root, 'src', rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, 'w') as f:
                f.write(text)
        if layers is not None:
            with open(os.path.join(root, 'ARCHITECTURE.md'), 'w') as f:
                f.write(layers)
        out = subprocess.run([sys.executable, SCRIPT, 'src', *extra_args], cwd=root,
                             capture_output=True, text=True)
        return out.returncode, out.stdout + out.stderr


def changed(files):
    """TREE with `files` written over it; a file given as None is removed."""
    tree = {**TREE, **files}
    return {rel: text for rel, text in tree.items() if text is not None}


class FolderLayers(unittest.TestCase):
    def test_downward_includes_pass(self):
        code, out = run(TREE)
        self.assertEqual(code, 0, out)
        self.assertIn('0 cycles, 0 upward includes', out)

    def test_what_fails(self):
        cases = [
            # An include up the table, by path from src/ or relative to the file.
            (changed({'lib/lib.hpp': '#pragma once\n\n#include "app/app.hpp"\n'}),
             ['upward include: src/lib/lib.hpp:3 includes "app/app.hpp": app is above lib in the layer table',
              'cycle: app lib', '1 upward includes']),
            (changed({'lib/lib.cpp': '#include "lib.hpp"\n#include "../mid/mid.hpp"\n'}),
             ['upward include: src/lib/lib.cpp:2 includes "../mid/mid.hpp": mid is above lib']),
            # Within one row the order is left to right.
            (changed({'side/side.hpp': '#pragma once\n#include "mid/mid.hpp"\n'}),
             ['upward include: src/side/side.hpp:2 includes "mid/mid.hpp": mid is above side']),
            # The entry file is a layer of its own.
            (changed({'app/app.cpp': '#include "main.cpp"\n'}),
             ['upward include: src/app/app.cpp:1 includes "main.cpp": main.cpp is above app']),
            # The table must name exactly what there is.
            (changed({'extra/x.hpp': '#pragma once\n'}), ['not in the layer table of ', ': extra']),
            (changed({'top.hpp': '#pragma once\n'}), [': top.hpp']),
            (changed({'side/side.hpp': None, 'mid/mid.hpp': '#pragma once\n',
                      'app/app.hpp': '#pragma once\n#include "mid/mid.hpp"\n'}),
             ['in the layer table of ', 'but not in src: side']),
        ]
        for tree, expected in cases:
            with self.subTest(expected[0]):
                code, out = run(tree)
                self.assertEqual(code, 1, out)
                for text in expected:
                    self.assertIn(text, out)

    def test_no_layer_table_is_an_error_of_its_own(self):
        for layers, args, text in [
            (None, (), 'ARCHITECTURE.md does not exist'),
            ('# Architecture\n\nno table\n', (), 'has no "## Layers" table'),
            (None, ('--layers', 'elsewhere.md'), 'elsewhere.md does not exist'),
        ]:
            with self.subTest(text):
                code, out = run(TREE, layers, args)
                self.assertEqual(code, 2, out)
                self.assertIn(text, out)

    def test_another_table_file(self):
        code, out = run(TREE, LAYERS, ('--layers', 'ARCHITECTURE.md'))
        self.assertEqual(code, 0, out)

    def test_this_repository(self):
        repo = os.path.join(HERE, '..')
        out = subprocess.run([sys.executable, SCRIPT, 'src'], cwd=repo, capture_output=True, text=True)
        self.assertEqual(out.returncode, 0, out.stdout + out.stderr)


if __name__ == '__main__':
    unittest.main()
