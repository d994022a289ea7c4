#!/usr/bin/env python3
"""Finds the program's texts that name a part of Windows.

Halcyte runs on Linux, so a text the user reads names the Linux counterpart (the file manager,
trash, this user, the system settings, bin/ ...). Scans every string literal of the program's
sources and prints each one that holds a Windows word, except the texts listed in KEPT, which
stand as written: file names, the texts of log lines, and texts that describe another program.

Usage: check-windows-words.py SOURCE_ROOT   (exit code 1 when a text is found)
"""
import pathlib
import re
import sys

WORDS = re.compile(r"\bWindows\b|File Explorer|Recycle Bin|Notepad|\b[Rr]egistry\b|DirectX|Direct3D|"
                   r"\.exe\b|\.dll\b|\bbin\\\\")
LITERAL = re.compile(r'(?<![A-Za-z0-9_])(?:u8)?"((?:[^"\\\n]|\\.)*)"')
# Folders whose texts the user never reads as the program's own: the platform stand-ins keep the
# names of what they stand in for, the host folder builds for the host application. Build folders
# (build/ and the build-*/ ones beside it, such as the kernel profile's) hold generated files.
SKIPPED_FOLDERS = {"tests", "build", "bench", "host", "platform", ".git"}


def skipped(folder):
    return folder in SKIPPED_FOLDERS or folder.startswith("build-")

# (file, text fragment): why it stands as written.
KEPT = [
    ("denoise/dlss_rr_viewport.cpp", "nvngx_dlss"),  # the vendor runtime's file names
    ("denoise/gpu_frame_upscaler.cpp", "nvngx_dlss.dll"),
    ("denoise/ngx_runtime.cpp", "nvngx_dlss"),
    ("gpu/fence_wait.cpp", "Windows TDR limit"),  # the GPU LONG SUBMISSION log line
    ("gpu/gpu_choice.cpp", "Windows high-performance order"),  # the GPU SELECT log line's reason
    ("package/manifest.cpp", "Windows 1"),  # the player's requirements, which the player reads
    ("services/host_integrations/host_processes.cpp", ".exe"),  # host process names
]


def found_texts(root):
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".cpp", ".h") or not path.is_file():
            continue
        rel = path.relative_to(root).as_posix()
        if skipped(rel.split("/")[0]):
            continue
        for number, line in enumerate(path.read_text(errors="replace").splitlines(), 1):
            stripped = line.strip()
            if stripped.startswith("//") or stripped.startswith("#include"):
                continue
            for match in LITERAL.finditer(line):
                text = match.group(1)
                if not WORDS.search(text):
                    continue
                if any(rel == file and fragment in text for file, fragment in KEPT):
                    continue
                yield rel, number, text


def main():
    root = pathlib.Path(sys.argv[1])
    found = list(found_texts(root))
    for rel, number, text in found:
        print(f"{rel}:{number}: a text names a part of Windows: \"{text}\"")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
