#!/usr/bin/env python3
"""The layer check on small trees of its own: circles between files (through includes and
through what one object file uses of another), their marks, and the rooms of renderer/, studio/, live/ and ui/navigation/.

usage: check_layers_test.py <check-layers.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None


class Tree:
    """A source tree with a layers.txt, and object files compiled like the build's."""

    def __init__(self, root, folders):
        self.source = os.path.join(root, 'source')
        self.build = os.path.join(root, 'build')
        os.makedirs(self.build)
        with open(os.path.join(self.build, 'layers.txt'), 'w') as f:
            f.write('\n'.join(folders) + '\n')

    def write(self, path, text):
        full = os.path.join(self.source, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as f:
            f.write(text)

    def compile(self, folder, name):
        target = os.path.join(self.build, folder, 'CMakeFiles', 'halcyte_' + folder.replace('/', '_') + '.dir')
        os.makedirs(target, exist_ok=True)
        subprocess.run(['c++', '-std=c++20', '-c', '-I', self.source, os.path.join(self.source, folder, name),
                        '-o', os.path.join(target, name + '.o')], check=True)

    def compile_batch(self, folder, number, names):
        """Compiles files of the folder as one unity batch object, as the build's unity builds do."""
        target = os.path.join(self.build, folder, 'CMakeFiles', 'halcyte_' + folder.replace('/', '_') + '.dir', 'Unity')
        os.makedirs(target, exist_ok=True)
        batch = os.path.join(target, f'unity_batch_{number}_cxx.cxx')
        with open(batch, 'w') as f:
            f.write(''.join(f'/* generated */\n#include "{os.path.join(self.source, folder, name)}"\n\n' for name in names))
        subprocess.run(['c++', '-std=c++20', '-O2', '-c', '-I', self.source, batch, '-o', batch + '.o'], check=True)

    def check(self):
        run = subprocess.run([sys.executable, CHECK, self.source, self.build], capture_output=True, text=True)
        return run.returncode, run.stdout


class CircleTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.tree = Tree(self.temp.name, ['low', 'ui', 'renderer', 'batch'])

    def tearDown(self):
        self.temp.cleanup()

    def test_two_files_that_include_each_other_are_a_circle_until_one_says_why(self):
        t = self.tree
        t.write('low/a.h', 'int a();\n')
        t.write('low/a.cpp', '#include "low/a.h"\n#include "low/b.h"\n')
        t.write('low/b.h', 'int b();\n')
        t.write('low/b.cpp', '#include "low/b.h"\n#include "low/a.h"\n')
        code, out = t.check()
        self.assertEqual(code, 1)
        self.assertIn('circle inside low: low/a -> low/b -> low/a', out)
        self.assertIn('low/a.cpp:2: includes "low/b.h"', out)
        t.write('low/b.cpp', '#include "low/b.h"\n#include "low/a.h"  // circle: each asks the other\n')
        self.assertEqual(t.check(), (0, 'LAYERS folders=4 faults=0 circles=0\n'))

    def test_marks_that_explain_nothing_are_faults(self):
        t = self.tree
        t.write('low/a.h', 'int a();\n')
        t.write('low/a.cpp', '#include "low/a.h"\n')
        t.write('low/b.cpp', '#include "low/a.h"  // circle: no reason\n')
        t.write('low/c.cpp', '#include "low/c.h"  // circle: mine\n')
        t.write('low/c.h', '\n')
        t.write('low/d.cpp', '#include "low/a.h"  // circle:\n')
        t.write('ui/e.cpp', '#include "low/a.h"  // circle: far away\n')
        code, out = t.check()
        self.assertEqual(code, 1)
        self.assertIn('low/b.cpp:1: marks the include of "low/a.h" as a circle, but there is none', out)
        self.assertIn("low/c.cpp:1: marks the include of \"low/c.h\" as a circle, but it is the file's own header", out)
        self.assertIn('low/d.cpp:1: marks the include of "low/a.h" as a circle without saying why', out)
        self.assertIn('ui/e.cpp:1: marks the include of "low/a.h" as a circle, but a circle between folders must be '
                      'opened', out)

    def test_a_circle_between_folders_cannot_be_explained(self):
        t = self.tree
        t.write('ui/a.h', '\n')
        t.write('ui/a.cpp', '#include "ui/dialog/b.h"\n')
        t.write('ui/dialog/b.h', '\n')
        t.write('ui/dialog/b.cpp', '#include "ui/a.h"  // circle: the dialog reads the kit\n')
        code, out = t.check()
        self.assertEqual(code, 1)
        self.assertIn('circle between folders ui, ui/dialog: ui/a -> ui/dialog/b -> ui/a', out)
        self.assertIn('but a circle between folders must be opened', out)

    def test_a_header_defined_by_another_file_that_includes_it_is_a_circle(self):
        # plate.cpp calls readExr, which plate.h declares and exr.cpp defines.
        t = self.tree
        t.write('low/plate.h', 'int readExr();\nint openPlate();\n')
        t.write('low/plate.cpp', '#include "low/plate.h"\nint openPlate() { return readExr(); }\n')
        t.write('low/exr.cpp', '#include "low/plate.h"\nint readExr() { return 1; }\n')
        t.compile('low', 'plate.cpp')
        t.compile('low', 'exr.cpp')
        code, out = t.check()
        self.assertEqual(code, 1)
        self.assertIn('circle inside low: low/exr -> low/plate -> low/exr', out)
        self.assertIn('low/plate.cpp: uses readExr(), defined in low/exr.cpp', out)

    def test_a_class_split_over_files_and_a_marked_shared_header(self):
        t = self.tree
        # One class's members in two files that call each other: one body, no circle.
        t.write('low/widget.h', 'struct Widget { int a(); int b(); };\n')
        t.write('low/widget.cpp', '#include "low/widget.h"\nint Widget::a() { return b(); }\n')
        t.write('low/widget_b.cpp', '#include "low/widget.h"\nint Widget::b() { return 0; }\n'
                                    'int callA(Widget& w) { return w.a(); }\n')
        # Two files that call each other through one shared header.
        t.write('low/shared.h', 'int queueTake();\nint windowPaint();\n')
        t.write('low/queue.cpp', '#include "low/shared.h"\nint queueTake() { return windowPaint(); }\n')
        t.write('low/window.cpp', '#include "low/shared.h"\nint windowPaint() { return queueTake(); }\n')
        for name in ('widget.cpp', 'widget_b.cpp', 'queue.cpp', 'window.cpp'):
            t.compile('low', name)
        code, out = t.check()
        self.assertEqual(code, 1)
        self.assertIn('circle inside low: low/queue -> low/window -> low/queue', out)
        self.assertNotIn('widget', out)
        t.write('low/queue.cpp', '#include "low/shared.h"  // circle: taking a message paints the window\n'
                                 'int queueTake() { return windowPaint(); }\n')
        self.assertEqual(t.check(), (0, 'LAYERS folders=4 faults=0 circles=0\n'))


    def test_files_of_a_unity_batch_keep_their_own_uses_and_definitions(self):
        # The shared-header circle again, with the two files and a bystander in one batch
        # object, where the calls between them are resolved (and inlined) inside the object;
        # a third file beside it calls into the batch from an object of its own.
        t = self.tree
        t.write('low/shared.h', 'int queueTake(int);\nint windowPaint(int);\nint frameCount(int);\n')
        t.write('low/queue.cpp', '#include "low/shared.h"\n'
                                 'int queueTake(int n) { return n > 0 ? windowPaint(n - 1) : 0; }\n')
        t.write('low/window.cpp', '#include "low/shared.h"\n'
                                  'int windowPaint(int n) { return n > 1 ? queueTake(n - 2) : n; }\n')
        t.write('low/frame.h', 'int frameCount(int);\n')
        t.write('low/frame.cpp', '#include "low/frame.h"\n// windowPaint and queueTake are named only here\n'
                                 'int frameCount(int n) { return n * 2; }\n')
        t.write('low/paint.cpp', '#include "low/shared.h"\nint paintAll() { return windowPaint(3); }\n')
        t.compile_batch('low', 0, ['queue.cpp', 'frame.cpp', 'window.cpp'])
        t.compile('low', 'paint.cpp')
        code, out = t.check()
        self.assertEqual(code, 1)
        self.assertIn('circle inside low: low/queue -> low/window -> low/queue', out)
        self.assertIn('low/queue.cpp: uses windowPaint(), defined in low/window.cpp', out)
        self.assertNotIn('frame', out)
        self.assertNotIn('paint ', out)
        t.write('low/queue.cpp', '#include "low/shared.h"  // circle: taking a message paints the window\n'
                                 'int queueTake(int n) { return n > 0 ? windowPaint(n - 1) : 0; }\n')
        self.assertEqual(t.check(), (0, 'LAYERS folders=4 faults=0 circles=0\n'))


class RoomTest(unittest.TestCase):
    def assertOnlyRefused(self, t, allowed, refused):
        """Writes files with the allowed and the refused includes; only the refused are faults."""
        for path, headers in allowed.items():
            t.write(path, ''.join(f'#include "{h}"\n' for h in headers))
        for path, (header, _) in refused.items():
            t.write(path, f'#include "{header}"\n')
        code, out = t.check()
        self.assertEqual(code, 1)
        for path, (header, message) in refused.items():
            self.assertIn(f'{path}:1: includes "{header}": {message}', out)
        self.assertIn(f'faults={len(refused)} circles=0', out)

    def test_the_renderer_rooms_keep_their_order(self):
        with tempfile.TemporaryDirectory() as root:
            t = Tree(root, ['low', 'ui', 'renderer', 'batch'])
            for room in ('core', 'frame', 'lights', 'sky', 'live', 'scene_build', 'post'):
                t.write(f'renderer/{room}/state.h', '\n')
            allowed = {
                'renderer/frame/a.cpp': ['renderer/lights/state.h', 'renderer/sky/state.h', 'renderer/core/state.h'],
                'renderer/live/a.cpp': ['renderer/scene_build/state.h', 'renderer/renderer.h'],
                'renderer/renderer.cpp': ['renderer/live/state.h', 'renderer/post/state.h'],
                'batch/a.cpp': ['renderer/frame/state.h'],
            }
            refused = {
                'renderer/lights/b.cpp': ('renderer/frame/state.h', 'of the other rooms, renderer/lights/ may include '
                                                                    'only renderer/core/'),
                'renderer/core/b.cpp': ('renderer/sky/state.h', 'renderer/core/ lies below every other room'),
                'renderer/post/b.cpp': ('renderer/live/state.h', 'only the Renderer itself includes renderer/live/'),
                'renderer/chain.cpp': ('renderer/live/state.h', 'only the Renderer itself includes renderer/live/'),
                'batch/b.cpp': ('renderer/live/state.h', 'only the Renderer itself includes renderer/live/'),
            }
            t.write('renderer/renderer.h', '\n')
            self.assertOnlyRefused(t, allowed, refused)


    def test_the_studio_live_and_navigation_rooms_keep_their_order(self):
        with tempfile.TemporaryDirectory() as root:
            t = Tree(root, ['low', 'live', 'ui', 'studio', 'app'])
            for room in ('studio/session', 'studio/viewport', 'studio/live', 'studio/direct', 'studio/recovery',
                         'studio/render', 'studio/tools', 'live', 'live/link', 'live/ingest', 'ui/navigation',
                         'ui/navigation/gizmo', 'ui/navigation/walk'):
                t.write(f'{room}/state.h', '\n')
            allowed = {
                'studio/session/a.cpp': ['studio/viewport/state.h', 'studio/direct/state.h', 'studio/render/state.h'],
                'studio/live/a.cpp': ['studio/session/state.h', 'studio/direct/state.h', 'live/link/state.h',
                                      'ui/navigation/gizmo/state.h'],
                'studio/tools/a.cpp': ['studio/session/state.h'],
                'live/link/a.cpp': ['live/state.h'],
                'ui/navigation/a.cpp': ['ui/navigation/walk/state.h'],
                'ui/navigation/gizmo/a.cpp': ['ui/navigation/state.h'],
                'app/a.cpp': ['studio/direct/state.h', 'live/ingest/state.h'],
            }
            refused = {
                'studio/viewport/b.cpp': ('studio/direct/state.h', 'of the other rooms, studio/viewport/ may include '
                                                                   'only studio/session/, studio/shell/, studio/tools/'),
                'studio/render/b.cpp': ('studio/live/state.h', 'of the other rooms, studio/render/ may include only '
                                                               'studio/session/, studio/recovery/, studio/tools/'),
                'studio/tools/b.cpp': ('studio/viewport/state.h', 'of the other rooms, studio/tools/ may include only '
                                                                  'studio/session/, studio/shell/'),
                'live/b.cpp': ('live/ingest/state.h', 'the files at the top of live/ may include none of its rooms'),
                'live/ingest/b.cpp': ('live/link/state.h', 'of the other rooms, live/ingest/ may include only '
                                                           'the top of live/'),
                'ui/navigation/b.cpp': ('ui/navigation/gizmo/state.h', 'the files at the top of ui/navigation/ may '
                                                                       'include ui/navigation/walk/'),
                'ui/navigation/walk/b.cpp': ('ui/navigation/gizmo/state.h', 'of the other rooms, ui/navigation/walk/ '
                                                                            'may include only the top of ui/navigation/'),
            }
            self.assertOnlyRefused(t, allowed, refused)


if __name__ == '__main__':
    CHECK = os.path.abspath(sys.argv.pop(1))
    unittest.main()
