"""Reads the plugin blocks of a V-Ray text export (.vrscene).

parse_export(path, check=None) returns a list of Plugin records in file order, with the
blocks of every `#include`d file at the place of its directive. Each parameter value is a
plain Python value:

    number            int or float
    "text"            str
    Name / Name::out  Ref(name, output)
    Color(...), AColor(...), Vector(...)      tuple of floats
    Matrix(Vector, Vector, Vector)            Call("Matrix", [...])
    Transform(Matrix(...), Vector(...))       Call("Transform", [...])
    ListInt(...), ListFloat(...), ...         NumberList (a NumPy array, decoded at once)
    ListIntHex("..."), ...ZipHex("...")       HexList (decoded on demand, see vrscene_values)
    List(...), ListString(...), other calls   Call(word, [values])

Failures raise ExportError whose text holds the phrases the studio classifies:
"not a vrscene", "unexpected token", "unclosed plugin". `check` is called now and then
(between blocks) so that a long read can be cancelled.
"""

import os
import re

import numpy as np

from vrscene_files import ExportError


class Ref:
    __slots__ = ("name", "output")

    def __init__(self, name, output=""):
        self.name = name
        self.output = output

    def __repr__(self):
        return "Ref(%r)" % self.name


class Call:
    __slots__ = ("word", "args")

    def __init__(self, word, args):
        self.word = word
        self.args = args

    def __repr__(self):
        return "%s(%r)" % (self.word, self.args)


class NumberList:
    __slots__ = ("kind", "values")

    def __init__(self, kind, values):
        self.kind = kind
        self.values = values


class HexList:
    __slots__ = ("kind", "text", "zipped")

    def __init__(self, kind, text, zipped):
        self.kind = kind
        self.text = text
        self.zipped = zipped


class Plugin:
    __slots__ = ("type", "name", "params", "file", "offset")

    def __init__(self, type_, name, params, file, offset):
        self.type = type_
        self.name = name
        self.params = params
        self.file = file
        self.offset = offset


_SPACE = re.compile(r"(?:\s+|//[^\n]*|/\*.*?\*/)*", re.S)
_WORD = re.compile(r"[A-Za-z_@$][^\s{}()\[\];,=\"]*")
_NUMBER = re.compile(r"[-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?")
_HEX_CALL = re.compile(r"List(Int|Float|Vector|Color)(Zip)?Hex$")
_PLAIN_CALL = {"ListInt": "int", "ListFloat": "float", "ListVector": "vector", "ListColor": "color"}
_LIST_END = re.compile(r"\)\s*\)")
_MAX_INCLUDE_DEPTH = 32


class _Reader:
    def __init__(self, text, path, check):
        self.text = text
        self.path = path
        self.pos = 0
        self.check = check
        self.block = None  # (type, name, offset) of the plugin being read

    def unclosed(self):
        type_, name, start = self.block
        raise ExportError('The export could not be read: unclosed plugin "%s %s" (line %d of %s ends '
                          'before its closing brace).' % (type_, name, self.line(start), os.path.basename(self.path)))

    def line(self, pos=None):
        return self.text.count("\n", 0, self.pos if pos is None else pos) + 1

    def skip(self):
        self.pos = _SPACE.match(self.text, self.pos).end()

    def unexpected(self, what=None):
        # Running out of text inside a block is a cut-off file, not a stray token.
        if self.block and (what in ("unterminated text", "unclosed list") or
                           _SPACE.match(self.text, self.pos).end() >= len(self.text)):
            self.unclosed()
        if what is None:
            what = self.text[self.pos:self.pos + 24].split("\n", 1)[0] or "end of file"
        raise ExportError('The export could not be read: unexpected token "%s" at line %d of %s.'
                          % (what, self.line(), os.path.basename(self.path)))

    def expect(self, char):
        self.skip()
        if self.text.startswith(char, self.pos):
            self.pos += 1
            return
        self.unexpected()

    def word(self):
        self.skip()
        m = _WORD.match(self.text, self.pos)
        if not m:
            return None
        self.pos = m.end()
        return m.group(0)

    def string(self, plain=False):
        # The text after an opening quote up to its closing quote; backslash escapes kept simple.
        # `plain` texts (hexadecimal payloads) hold no escapes and are taken as they are.
        start = self.pos + 1
        end = self.text.find('"', start)
        while end > 0 and self.text[end - 1] == "\\" and not _even_backslashes(self.text, end):
            end = self.text.find('"', end + 1)
        if end < 0:
            self.unexpected("unterminated text")
        self.pos = end + 1
        raw = self.text[start:end]
        if plain:
            return raw
        return raw.replace('\\"', '"').replace("\\\\", "\\") if "\\" in raw else raw

    def value(self):
        self.skip()
        text, pos = self.text, self.pos
        if pos >= len(text):
            self.unexpected()
        c = text[pos]
        if c == '"':
            return self.string()
        m = _NUMBER.match(text, pos)
        if m:
            self.pos = m.end()
            s = m.group(0)
            return float(s) if any(ch in s for ch in ".eE") else int(s)
        if c == "(":
            self.pos += 1
            return Call("", self.arguments())
        word = self.word()
        if word is None:
            self.unexpected()
        self.skip()
        if not text.startswith("(", self.pos):
            name, _, output = word.partition("::")
            return Ref(name, output)
        self.pos += 1
        return self.call(word)

    def call(self, word):
        hex_match = _HEX_CALL.match(word)
        if hex_match:
            self.skip()
            if not self.text.startswith('"', self.pos):
                self.unexpected()
            payload = self.string(plain=True)
            self.expect(")")
            return HexList(hex_match.group(1).lower(), payload, bool(hex_match.group(2)))
        if word in _PLAIN_CALL:
            return self.plain_list(_PLAIN_CALL[word])
        args = self.arguments()
        if word in ("Color", "AColor", "Vector") and all(isinstance(a, (int, float)) for a in args):
            return tuple(float(a) for a in args)
        return Call(word, args)

    def plain_list(self, kind):
        # Plain number lists can be long: their text is cut out and converted by NumPy.
        start = self.pos
        if kind in ("vector", "color"):
            self.skip()
            if self.text.startswith(")", self.pos):
                self.pos += 1
                return NumberList(kind, np.zeros((0, 3), np.float32))
            m = _LIST_END.search(self.text, self.pos)
            if not m:
                self.unexpected("unclosed list")
            body = self.text[start:m.start() + 1]
            self.pos = m.end()
        else:
            end = self.text.find(")", start)
            if end < 0:
                self.unexpected("unclosed list")
            body = self.text[start:end]
            self.pos = end + 1
        four = kind == "color" and "AColor(" in self.text[start:self.pos]
        if kind in ("vector", "color"):
            body = re.sub(r"A?Color\(|Vector\(|\)", " ", body)
        items = [s for s in body.split(",") if s.strip()]
        try:
            values = np.array(items, dtype=np.float64)
        except ValueError:
            self.pos = start
            self.unexpected("list entry")
        if kind == "int":
            return NumberList(kind, values.astype(np.int64))
        values = values.astype(np.float32)
        if kind == "float":
            return NumberList(kind, values)
        width = 4 if four else 3
        if values.size % width:
            self.pos = start
            self.unexpected("list entry")
        return NumberList(kind, values.reshape(-1, width))

    def arguments(self):
        args = []
        self.skip()
        if self.text.startswith(")", self.pos):
            self.pos += 1
            return args
        while True:
            args.append(self.value())
            self.skip()
            if self.text.startswith(",", self.pos):
                self.pos += 1
                continue
            if self.text.startswith(")", self.pos):
                self.pos += 1
                return args
            self.unexpected()


def _even_backslashes(text, quote):
    count = 0
    i = quote - 1
    while i >= 0 and text[i] == "\\":
        count += 1
        i -= 1
    return count % 2 == 0


def _read_text(path):
    with open(path, "rb") as f:
        data = f.read()
    if b"\0" in data[:4096]:
        raise ExportError("%s is not a vrscene export (it holds binary data)." % os.path.basename(path))
    # Exports are mostly ASCII, which decodes at memory speed.
    return data.decode("ascii") if data.isascii() else data.decode("utf-8", errors="replace")


def _parse_file(path, plugins, stack, check):
    if len(stack) >= _MAX_INCLUDE_DEPTH or path in stack:
        raise ExportError("The export could not be read: unexpected token \"#include\" (%s includes itself)."
                          % os.path.basename(path))
    r = _Reader(_read_text(path), path, check)
    stack.append(path)
    count = 0
    while True:
        r.skip()
        if r.pos >= len(r.text):
            break
        if r.text.startswith("#", r.pos):
            _directive(r, plugins, stack, check)
            continue
        start = r.pos
        type_ = r.word()
        if type_ is None:
            r.unexpected()
        name = r.word()
        if name is None:
            r.unexpected()
        r.skip()
        if not r.text.startswith("{", r.pos):
            r.unexpected()
        r.pos += 1
        params = {}
        r.block = (type_, name, start)
        while True:
            r.skip()
            if r.pos >= len(r.text):
                r.unclosed()
            if r.text.startswith("}", r.pos):
                r.pos += 1
                break
            key = r.word()
            if key is None:
                r.unexpected()
            r.expect("=")
            params[key] = r.value()
            r.skip()
            if r.pos >= len(r.text):
                continue
            if r.text.startswith(";", r.pos):
                r.pos += 1
            elif not r.text.startswith("}", r.pos):
                r.unexpected()
        r.block = None
        plugins.append(Plugin(type_, name, params, path, start))
        count += 1
        if check and count % 256 == 0:
            check()
    stack.pop()


def _directive(r, plugins, stack, check):
    end = r.text.find("\n", r.pos)
    end = len(r.text) if end < 0 else end
    line = r.text[r.pos:end].strip()
    r.pos = end
    if not line.startswith("#include"):
        return  # other directives carry nothing that is translated
    m = re.match(r'#include\s+"([^"]+)"\s*$', line)
    if not m:
        r.unexpected(line[:24])
    target = os.path.join(os.path.dirname(r.path), m.group(1))
    if not os.path.isfile(target):
        raise ExportError('Scene preparation failed at include: the export includes "%s", which does not exist.'
                          % m.group(1))
    _parse_file(os.path.abspath(target), plugins, stack, check)


def parse_export(path, check=None):
    path = os.path.abspath(path)
    plugins = []
    _parse_file(path, plugins, [], check)
    if not plugins:
        raise ExportError("%s is not a vrscene export (it holds no plugin blocks)." % os.path.basename(path))
    return plugins
