#!/usr/bin/env python3
"""The unity batches of scripts/unity-groups.py on small libraries of its own: files whose
file-local names meet go to different batches, the others share, and every batch it makes
compiles as one file.

usage: unity_groups_test.py <unity-groups.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

GROUPS = None


class UnityGroupsTest(unittest.TestCase):
    def setUp(self):
        self.temp = tempfile.TemporaryDirectory()
        self.root = self.temp.name

    def tearDown(self):
        self.temp.cleanup()

    def write(self, name, text):
        path = os.path.join(self.root, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, 'w') as f:
            f.write(text)
        return path

    def batches(self, size, files, using=False):
        """{file name: batch number} of one library, and the batches compiled as unity files;
        with `using`, the batches read using-directives, namespace aliases and using-declarations."""
        paths = [self.write(name, text) for name, text in files.items()]
        listing = self.write('list.txt', ''.join(f'lib {path}\n' for path in paths))
        out = subprocess.run([sys.executable, GROUPS] + (['--using'] if using else []) + [self.root, str(size), listing],
                             capture_output=True, text=True, check=True).stdout
        placed, members = {}, {}
        for line in out.splitlines():
            library, number, path = line.split(' ', 2)
            self.assertEqual(library, 'lib')
            placed[os.path.basename(path)] = int(number)
            members.setdefault(int(number), []).append(path)
        self.assertEqual(list(placed), [os.path.basename(name) for name in files])
        for number, paths in members.items():
            self.assertLessEqual(len(paths), size)
            unity = self.write(f'unity_{number}.cxx', ''.join(f'#include "{path}"\n' for path in paths))
            # The test files' include path: the source root and tests/.
            run = subprocess.run(['c++', '-std=c++20', '-fsyntax-only', '-Wall', '-Werror', '-I', self.root,
                                  '-I', os.path.join(self.root, 'tests'), unity],
                                 capture_output=True, text=True)
            self.assertEqual(run.returncode, 0, run.stderr)
        return placed

    def test_files_with_a_file_local_name_in_common_are_batched_apart(self):
        self.write('one.h', '#pragma once\ninline constexpr int kMaxLights = 256;\n')
        self.write('two.h', '#pragma once\ninline constexpr int kMaxLights = 256;\n')
        placed = self.batches(8, {
            # The same helper in two anonymous namespaces, and a static one of the same name.
            'a.cpp': 'namespace {\nint msSince(int t) { return t; }\n}\nint a() { return msSince(1); }\n',
            'b.cpp': 'namespace {\nint msSince(int t) { return t + 1; }\n}\nint b() { return msSince(2); }\n',
            'c.cpp': 'static int msSince(int t) { return t + 2; }\nint c() { return msSince(3); }\n',
            # A constant at namespace scope, twice, and a type of its own, twice.
            'd.cpp': 'namespace k {\nconstexpr double kPi = 3.14159;\nstruct Row { int a; };\n}\n'
                     'double d() { return k::kPi + k::Row{1}.a; }\n',
            'e.cpp': 'namespace k {\nconstexpr float kPi = 3.14f;\nstruct Row { float b; };\n}\n'
                     'double e() { return k::kPi + k::Row{1}.b; }\n',
            # A macro left defined, and a file that names it.
            'f.cpp': '#define LIMIT 4\nint f() { return LIMIT; }\n',
            'g.cpp': 'int g() { int LIMIT = 5; return LIMIT; }\n',
            # A name among several declarators of one declaration.
            'h.cpp': 'namespace {\nconstexpr int kBlack = 0, kWhite = 0xFFFFFF;\n}\nint h() { return kBlack + kWhite; }\n',
            'i.cpp': 'namespace {\nconstexpr long kWhite = 0xFFFFFF;\n}\nlong i() { return kWhite; }\n',
            # One variable that two headers define, each included by one file.
            'j.cpp': '#include "one.h"\nint j() { return kMaxLights; }\n',
            'k.cpp': '#include "two.h"\nint kk() { return kMaxLights; }\n',
        })
        self.assertEqual(len({placed['a.cpp'], placed['b.cpp'], placed['c.cpp']}), 3)
        self.assertNotEqual(placed['d.cpp'], placed['e.cpp'])
        self.assertNotEqual(placed['f.cpp'], placed['g.cpp'])
        self.assertNotEqual(placed['h.cpp'], placed['i.cpp'])
        self.assertNotEqual(placed['j.cpp'], placed['k.cpp'])

    def test_a_helper_that_would_make_another_files_call_ambiguous_is_batched_apart(self):
        placed = self.batches(8, {
            'window.cpp': 'namespace wl {\nint find(long h);\nint paint(long h) { return find(h); }\n}\n',
            'menu.cpp': 'namespace wl {\nnamespace {\nint find(long h) { return int(h); }\n}\n'
                        'int open(long h) { return find(h); }\n}\n',
        })
        self.assertNotEqual(placed['window.cpp'], placed['menu.cpp'])

    # A namespace of test fixtures that files bring in with a using-directive, through a header
    # with one of its own.
    FIXTURES = ('#pragma once\nnamespace fx {\nusing json = long;\ninline int helper() { return 1; }\n}\n'
                'namespace fx_more {\ninline int extra() { return 2; }\n}\nnamespace fx {\nusing namespace fx_more;\n}\n')

    def test_a_file_whose_directives_bring_a_name_another_uses_is_batched_apart(self):
        self.write('fx.h', self.FIXTURES)
        placed = self.batches(8, {
            'a.cpp': '#include "fx.h"\nusing namespace fx;\nint a() { return helper() + int(json{}); }\n',
            # An alias of another type under the same name, as "using nlohmann::json;" beside a
            # directive that brings an ordered one.
            'b.cpp': 'using json = int;\nint b() { json v = 2; return v; }\n',
            'c.cpp': 'namespace other { using json = int; }\nusing other::json;\nint c() { return json{3}; }\n',
            # A helper of its own that the directive's namespace also declares, and one that
            # the namespace brings through a directive of its own.
            'd.cpp': 'namespace {\nint helper() { return 4; }\n}\nint d() { return helper(); }\n',
            'e.cpp': 'namespace {\nint extra() { return 5; }\n}\nint e() { return extra(); }\n',
            # A directive of a namespace the tree does not declare: what it brings is unknown.
            'f.cpp': '#include <string>\nusing namespace std;\nint f() { return int(string("f").size()); }\n',
            # A namespace alias, and the same name for something else.
            'g.cpp': '#include <filesystem>\nnamespace fs = std::filesystem;\nint g() { return int(fs::path("g").empty()); }\n',
            'h.cpp': 'namespace {\nint fs = 6;\n}\nint h() { return fs; }\n',
        }, using=True)
        for other in ('b.cpp', 'c.cpp', 'd.cpp', 'e.cpp', 'f.cpp'):
            self.assertNotEqual(placed['a.cpp'], placed[other], other)
        for other in placed.keys() - {'f.cpp'}:
            self.assertNotEqual(placed['f.cpp'], placed[other], other)
        self.assertNotEqual(placed['g.cpp'], placed['h.cpp'])

    def test_files_whose_directives_and_aliases_meet_nowhere_share_a_batch(self):
        self.write('fx.h', self.FIXTURES)
        self.write('case.h', '#pragma once\n#define CASE(name) int case_##name()\n')
        placed = self.batches(10, {
            'a.cpp': '#include "fx.h"\nusing namespace fx;\nint a() { return helper() + extra(); }\n',
            # The same directive again, and a name the directive does not bring.
            'b.cpp': '#include "fx.h"\nusing namespace fx;\nnamespace {\nint own() { return 1; }\n}\n'
                     'int b() { return helper() + own(); }\n',
            # Literal suffixes only.
            'c.cpp': '#include <chrono>\nusing namespace std::chrono_literals;\nlong c() { return (2s).count(); }\n',
            # One namespace alias in two files, and one alias and using-declaration of one type.
            'd.cpp': '#include <filesystem>\nnamespace fs = std::filesystem;\nint d() { return int(fs::path("d").empty()); }\n',
            'e.cpp': '#include <filesystem>\nnamespace fs = std::filesystem;\nint e() { return int(fs::path("e").empty()); }\n',
            'f.cpp': '#include <string>\nusing text = std::string;\nint f() { return int(text("f").size()); }\n',
            'g.cpp': '#include <string>\nusing std::string;\nnamespace {\nusing text = std::string;\n}\n'
                     'int g() { return int(text("g").size() + string().size()); }\n',
            # Two uses of a macro that defines functions: no name of the files' own.
            'h.cpp': '#include "case.h"\nnamespace {\nCASE(h) { return 1; }\n}\nint h() { return case_h(); }\n',
            'i.cpp': '#include "case.h"\nnamespace {\nCASE(i) { return 2; }\n}\nint i() { return case_i(); }\n',
        }, using=True)
        self.assertEqual(set(placed.values()), {0})

    def test_a_test_support_header_and_what_its_namespace_names_alike_are_read(self):
        # A header of the test support, included from tests/ as the test files include it.
        self.write('tests/support/tools.h', '#pragma once\n#include <filesystem>\nnamespace tx {\n'
                   'namespace fs = std::filesystem;\ninline int helper() { return 1; }\n}\n')
        directive = '#include "support/tools.h"\nusing namespace tx;\nint a() { return helper(); }\n'
        placed = self.batches(8, {
            'tests/one/a.cpp': directive,
            # A file that uses none of the directive's names.
            'tests/one/c.cpp': 'int c() { return 3; }\n',
            # The namespace alias the directive brings, of the file's own.
            'tests/one/d.cpp': '#include <filesystem>\nnamespace fs = std::filesystem;\n'
                               'int d() { return int(fs::path("d").empty()); }\n',
            'tests/one/e.cpp': '#include "support/tools.h"\nusing namespace tx;\n'
                               'int e() { return int(fs::path("e").empty()); }\n',
            # A using-declaration of what the directive brings.
            'tests/one/f.cpp': '#include "support/tools.h"\nusing tx::helper;\nint f() { return helper() + 5; }\n',
        }, using=True)
        self.assertEqual(set(placed.values()), {0})
        # A helper of its own under the name the directive brings.
        placed = self.batches(8, {
            'tests/one/a.cpp': directive,
            'tests/one/b.cpp': 'namespace {\nint helper() { return 2; }\n}\nint b() { return helper(); }\n',
        }, using=True)
        self.assertNotEqual(placed['a.cpp'], placed['b.cpp'])

    def test_a_file_that_includes_the_x11_headers_is_batched_apart_from_the_names_they_bring(self):
        self.write('tests/support/windows.h', '#pragma once\n#include <X11/Xlib.h>\ninline int depth() { return 24; }\n')
        placed = self.batches(8, {
            'tests/one/a.cpp': '#include "support/windows.h"\nint a() { return depth(); }\n',
            # A type of its own named as Xlib's, and a file with none of Xlib's names.
            'tests/one/b.cpp': 'namespace {\nstruct Screen { int g = 2; };\n}\nint b() { return Screen{}.g; }\n',
        }, using=True)
        self.assertNotEqual(placed['a.cpp'], placed['b.cpp'])

    def test_files_that_meet_nowhere_share_batches_up_to_the_size(self):
        files = {f'f{i}.cpp': f'namespace {{\nint helper{i}() {{ return {i}; }}\n'
                               f'using Clock = long;\n}}\nint f{i}() {{ return helper{i}() + Clock{{}}; }}\n'
                 for i in range(7)}
        placed = self.batches(3, files)
        # The same alias in every file is no clash: seven files fill three batches.
        self.assertEqual(sorted(placed.values()).count(0), 3)
        self.assertEqual(len(set(placed.values())), 3)

    def test_several_libraries_come_out_in_the_order_given_each_batched_as_alone(self):
        # Libraries of different sizes, the largest last, listed interleaved: each library's
        # lines come out together, in the order the libraries first appear, with the batches
        # it gets when listed alone.
        clashing = 'namespace {\nint helper() { return 1; }\n}\nint %s() { return helper(); }\n'
        sizes = {'small': 1, 'middle': 3, 'large': 9}
        paths = {lib: [self.write(f'{lib}/f{i}.cpp', clashing % f'{lib}{i}') for i in range(n)]
                 for lib, n in sizes.items()}

        def run(entries):
            listing = self.write('list.txt', ''.join(f'{lib} {path}\n' for lib, path in entries))
            out = subprocess.run([sys.executable, GROUPS, self.root, '2', listing], capture_output=True, text=True,
                                 check=True).stdout
            return out.splitlines()

        interleaved = [(lib, paths[lib][i]) for i in range(max(sizes.values())) for lib in sizes if i < sizes[lib]]
        alone = [line for lib in sizes for line in run([(lib, path) for path in paths[lib]])]
        self.assertEqual(run(interleaved), alone)
        # Files that all clash take a batch each.
        self.assertEqual([line.split(' ')[:2] for line in alone][-9:], [['large', str(i)] for i in range(9)])


if __name__ == '__main__':
    GROUPS = os.path.abspath(sys.argv.pop(1))
    unittest.main()
