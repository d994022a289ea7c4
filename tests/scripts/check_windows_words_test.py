#!/usr/bin/env python3
"""The Windows-words check on small trees of its own: what it finds and what it leaves.

usage: check_windows_words_test.py <check-windows-words.py>
"""
import os
import subprocess
import sys
import tempfile
import unittest

CHECK = None


def run_check(files):
    with tempfile.TemporaryDirectory() as root:
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as f:
                f.write(text)
        run = subprocess.run([sys.executable, CHECK, root], capture_output=True, text=True)
        return run.returncode, run.stdout


class WindowsWords(unittest.TestCase):
    def test_finds_each_word_in_a_text_and_leaves_comments_tests_and_kept_texts(self):
        cases = [
            # (file, line, found)
            ('ui/a.cpp', 'auto t = "Show it in File Explorer?";', True),
            ('ui/a.cpp', 'auto t = "The file goes to the Recycle Bin.";', True),
            ('ui/a.cpp', 'auto t = "Saved for this Windows user.";', True),
            ('ui/a.cpp', 'auto t = "no manifest next to bin\\\\): off";', True),
            ('ui/a.cpp', 'auto t = "Open it in Notepad";', True),
            ('ui/a.cpp', 'auto t = "Needs DirectX 12";', True),
            ('studio/b.h', 'f("run halcyte.exe", "x");', True),
            ('ui/a.cpp', 'auto t = "Show it in the file manager?";', False),
            ('ui/a.cpp', '// Windows keeps the old name here', False),
            ('ui/a.cpp', 'auto windows = count("windows");', False),
            ('tests/ui/a_test.cpp', 'auto t = "Show it in File Explorer?";', False),
            ('platform/wl/x.cpp', 'auto t = "Windows";', False),
            ('build-profile/CMakeFiles/id.cpp', 'auto t = "Windows";', False),
            ('ui/build-profile.cpp', 'auto t = "Windows";', True),
            ('package/manifest.cpp', 'j["os"] = "Windows 10 20H1+ / Windows 11, x64";', False),
        ]
        for path, line, found in cases:
            with self.subTest(line=line):
                code, out = run_check({path: line + '\n'})
                self.assertEqual(code, 1 if found else 0, out)
                if found:
                    self.assertIn(path + ':1:', out)


if __name__ == '__main__':
    CHECK = sys.argv.pop(1)
    unittest.main()
