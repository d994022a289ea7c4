#!/usr/bin/env python3
"""Checks that every include and every link points down the layer order, and that no two
files depend on each other in a circle.

The order is the folder list of the top-level CMakeLists.txt, which the build writes to
<build>/layers.txt, lowest first. A source file may include headers of its own folder and
of folders before it; a folder library may use symbols defined by its own library and the
libraries of folders before it. Inside a folder in rooms (ROOMS below), the rooms keep an
order of their own: a room includes its own files, the files at the folder's top, the rooms
every room may include (renderer/core/) and the rooms listed for it; the files at the top
include the rooms listed for the top. In renderer/, core/ lies below every other room and
only the Renderer itself (renderer/renderer.h and .cpp) includes live/. In studio/, the
session loop reaches every room, and the other rooms reach session/ and only the rooms
listed for them; in live/, the files at the top are what link/, ingest/ and host_link/
share and include none of them; in ui/navigation/, gizmo/ and walk/ reach the top only and
the top's input reaches walk/.

Circles: a header and its source are one file here (renderer/post/plate_image.h and .cpp are
"renderer/plate_image"). File A depends on file B when A includes B's header (a quoted
include resolved against the including file's folder, then the source root) or when A's
object file uses a function or variable that B's object file defines (a class's members
defined over several files are that class's body, not a dependency; an object of a unity
batch gives its uses and definitions to its files by their sources). A circle of such
dependencies between files of different folders is always a fault: open it. Inside one
folder a circle is allowed only where the files truly need each other, and the include
that closes it says why on the same line:

    #include "platform/sgpu/queue.h"  // circle: the device makes its queues, which point back to it

A marked include takes out of the circle search this file's dependence on the included
file and on the files of the folder that define what the included header declares and
this file calls (a shared header such as platform/wl/wl_internal.h, whose functions live
in several files). A mark on the file's own header, on an include of another folder, a
mark without a reason and a mark on an include that closes no circle are faults too.

Every fault is printed with the file and line (or the object file and symbol) it comes
from; the exit status is 1 when there is any.

usage: check-layers.py <source dir> <build dir>
"""
import collections
import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
CIRCLE_MARK = re.compile(r'//\s*circle:(.*)$')
SOURCE_SUFFIXES = ('.h', '.hpp', '.c', '.cc', '.cpp')

# The folders in rooms: for each, the rooms every room may include, what the files at the
# folder's top may include, and for each room the other rooms it may include ('*': all).
ALL = '*'
ROOMS = {
    'renderer': {
        'base': ('core',),
        'top': ALL,
        'rooms': {
            'core': (),
            'scene_build': (),
            'frame': ('lights', 'sky', 'passes'),
            'lights': (),
            'sky': (),
            'passes': (),
            'post': (),
            'live': ('scene_build',),
            'idle': (),
        },
    },
    # The session controller: the loop calls every room's steps; the rooms read the session's
    # state and status. shell/ and tools/ (libraries of their own) are the window around it.
    'studio': {
        'base': ('session',),
        'top': ALL,
        'rooms': {
            'session': ALL,
            'viewport': ('shell', 'tools'),
            'live': ('direct', 'viewport'),
            'direct': ('recovery', 'viewport', 'shell', 'tools'),
            'progressive': ('direct', 'viewport', 'tools'),
            'recovery': ('live', 'tools'),
            'render': ('recovery', 'tools'),
            'shell': ('tools',),
            'tools': ('shell',),
        },
    },
    'live': {
        'base': (),
        'top': (),
        'rooms': {
            'link': (),
            'ingest': (),
            'host_link': (),
        },
    },
    'ui/navigation': {
        'base': (),
        'top': ('walk',),
        'rooms': {
            'gizmo': (),
            'walk': (),
        },
    },
}
RENDERER_ITSELF = 'renderer/renderer'

Include = collections.namedtuple('Include', 'path line text target mark')


def folder_of(path, folders):
    """The folder of the list that holds the path: the longest matching prefix."""
    best = None
    for folder in folders:
        if path.startswith(folder + '/') and (best is None or len(folder) > len(best)):
            best = folder
    return best


def unit_of(path):
    """A header and its source are one file: the path without its suffix."""
    return os.path.splitext(path)[0]


def room_of(path):
    """(folder in rooms, room) of a path; the room is None for a file at the folder's top."""
    for house in sorted(ROOMS, key=len, reverse=True):
        if path.startswith(house + '/'):
            parts = path[len(house) + 1:].split('/')
            room = parts[0] if len(parts) > 1 and parts[0] in ROOMS[house]['rooms'] else None
            return house, room
    return None, None


def source_files(source_dir, folders):
    """Every source file of the layer folders, relative to the source root, in order."""
    found = []
    for top in sorted({folder.split('/')[0] for folder in folders}):
        for dirpath, dirnames, filenames in os.walk(os.path.join(source_dir, top)):
            dirnames.sort()
            for name in sorted(filenames):
                if name.endswith(SOURCE_SUFFIXES):
                    path = os.path.relpath(os.path.join(dirpath, name), source_dir)
                    if folder_of(path, folders) is not None:
                        found.append(path)
    return found


def read_includes(source_dir, paths):
    """The quoted includes of every file; target is the repository file it names, if any."""
    known = set(paths)
    includes = []
    for path in paths:
        with open(os.path.join(source_dir, path), encoding='utf-8', errors='replace') as f:
            for number, line in enumerate(f, 1):
                m = INCLUDE.match(line)
                if not m:
                    continue
                target = None
                for candidate in (os.path.join(os.path.dirname(path), m.group(1)), m.group(1)):
                    candidate = os.path.normpath(candidate)
                    if candidate in known:
                        target = candidate
                        break
                mark = CIRCLE_MARK.search(line)
                includes.append(Include(path, number, m.group(1), target, mark.group(1).strip() if mark else None))
    return includes


def include_faults(includes, folders):
    rank = {folder: i for i, folder in enumerate(folders)}
    faults = []
    for inc in includes:
        own = folder_of(inc.path, folders)
        target = folder_of(inc.text, folders)
        if target is not None and rank[target] > rank[own]:
            faults.append(f'{inc.path}:{inc.line}: includes "{inc.text}" from {target}, which lies above {own}')
        faults += room_faults(inc)
    return faults


def room_faults(inc):
    """The order of the rooms; files outside renderer/ only may not include renderer/live/."""
    house, target_room = room_of(inc.target or inc.text)
    if house is None or target_room is None:
        return []
    own_house, own_room = room_of(inc.path)
    where = f'{inc.path}:{inc.line}: includes "{inc.text}"'
    if house == 'renderer' and target_room == 'live' and not (own_house == 'renderer' and own_room == 'live') \
            and unit_of(inc.path) != RENDERER_ITSELF:
        return [f'{where}: only the Renderer itself includes renderer/live/']
    if own_house != house or own_room == target_room:
        return []
    rules = ROOMS[house]
    allowed = rules['top'] if own_room is None else rules['base'] + tuple(
        () if rules['rooms'][own_room] == ALL else rules['rooms'][own_room])
    if allowed == ALL or own_room is not None and rules['rooms'][own_room] == ALL or target_room in allowed:
        return []
    if own_room is None:
        return [f'{where}: the files at the top of {house}/ may include '
                + (', '.join(f'{house}/{room}/' for room in allowed) if allowed else 'none of its rooms')]
    if own_room in rules['base']:
        return [f'{where}: {house}/{own_room}/ lies below every other room']
    return [f'{where}: of the other rooms, {house}/{own_room}/ may include only '
            + (', '.join(f'{house}/{room}/' for room in allowed) if allowed else f'the top of {house}/')]


def library_name(folder):
    return 'libhalcyte_' + folder.replace('/', '_') + '.a'


def symbols(archive):
    """(defined, undefined) symbols of a static library; undefined maps name -> object file."""
    out = subprocess.run(['nm', '-A', '-g', archive], capture_output=True, text=True, check=True).stdout
    defined, undefined = set(), {}
    for line in out.splitlines():
        # "<archive>:<object>: [address] TYPE name"
        head, _, rest = line.rpartition(': ')
        parts = rest.split()
        if len(parts) < 2:
            continue
        kind, name = parts[-2], parts[-1]
        if kind == 'U':
            undefined.setdefault(name, head.rpartition(':')[2])
        elif kind != 'w':
            defined.add(name)
    return defined, undefined


def link_faults(build_dir, folders):
    archives = {}
    for dirpath, _, filenames in os.walk(build_dir):
        for name in filenames:
            if name.startswith('libhalcyte_') and name.endswith('.a'):
                archives[name] = os.path.join(dirpath, name)
    tables = []
    for folder in folders:
        archive = archives.get(library_name(folder))
        tables.append((folder, symbols(archive) if archive else (set(), {})))
    faults = []
    for i, (folder, (_, undefined)) in enumerate(tables):
        below = set()
        for _, (defined, _) in tables[:i + 1]:
            below |= defined
        for name, obj in sorted(undefined.items()):
            if name in below:
                continue
            owners = [f for f, (defined, _) in tables[i + 1:] if name in defined]
            if owners:
                demangled = subprocess.run(['c++filt', name], capture_output=True, text=True).stdout.strip()
                faults.append(f'{library_name(folder)}({obj}): uses {demangled} from {owners[0]}, '
                              f'which lies above {folder}')
    return faults


CLASS_NAME = re.compile(r'\b(?:class|struct|union)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)')
CLASS_LEVEL = ('vtable for ', 'typeinfo for ', 'typeinfo name for ', 'VTT for ', 'construction vtable for ',
               'non-virtual thunk to ', 'virtual thunk to ', 'covariant return thunk to ')


UNITY_INCLUDE = re.compile(r'^#include "([^"]+)"', re.MULTILINE)


def object_files(source_dir, build_dir, folders, known):
    """{object file: [source files]} of every folder library's objects whose sources are in the
    tree: one file, or the files a unity batch includes, in their order."""
    root = os.path.realpath(source_dir)
    objects = {}
    for folder in folders:
        top = os.path.join(build_dir, folder, 'CMakeFiles', 'halcyte_' + folder.replace('/', '_') + '.dir')
        for dirpath, _, filenames in os.walk(top):
            for name in filenames:
                if not name.endswith('.o'):
                    continue
                batch = os.path.join(dirpath, name[:-2])
                if os.path.basename(dirpath) == 'Unity' and os.path.isfile(batch):
                    with open(batch, encoding='utf-8', errors='replace') as f:
                        sources = [os.path.relpath(os.path.realpath(p), root) for p in UNITY_INCLUDE.findall(f.read())]
                else:
                    sources = [os.path.normpath(os.path.join(folder, os.path.relpath(batch, top)))]
                sources = [source for source in sources if source in known]
                if sources:
                    objects[os.path.join(dirpath, name)] = sources
    return objects


def demangle(names):
    out = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True, check=True).stdout
    return dict(zip(names, out.splitlines()))


def is_member(readable, classes):
    """A class's member, vtable or thunk: the qualifier before the name is a class of the tree."""
    if readable.startswith(CLASS_LEVEL):
        return True
    name = readable.split('(')[0]
    name = re.sub(r'<[^<>]*>', '', re.sub(r'<[^<>]*>', '', name))  # template arguments, two deep
    parts = name.split('::')
    return len(parts) > 1 and parts[-2] in classes


def definition_edges(source_dir, build_dir, folders, paths, includes):
    """[(user source, defining source, readable symbol)]: one file uses what another defines.

    An object file of one source tells both sides itself. An object of a unity batch holds
    several files' code, so its symbols are given to the files of the batch by their sources
    (see batch_files): a function or variable the batch defines belongs to the file that
    defines its name, and a symbol the batch uses or defines is used by every other file of
    the batch that names it and sees a declaration of it."""
    objects = object_files(source_dir, build_dir, folders, set(paths))
    if not objects:
        return []
    defined, used = {}, collections.defaultdict(set)
    batch_defined, batch_used = collections.defaultdict(set), collections.defaultdict(set)
    listed = sorted(objects)
    for start in range(0, len(listed), 200):
        out = subprocess.run(['nm', '-A', '-g'] + listed[start:start + 200],
                             capture_output=True, text=True, check=True).stdout
        for line in out.splitlines():
            # "<object>.o:[address] TYPE name"
            head, _, rest = line.partition('.o:')
            head += '.o'
            parts = rest.split()
            if len(parts) < 2 or head not in objects:
                continue
            kind, name = parts[-2], parts[-1]
            sources = objects[head]
            if kind == 'U':
                (used[sources[0]] if len(sources) == 1 else batch_used[head]).add(name)
            elif kind not in 'WVwvu':  # weak and unique symbols live in every object that uses them
                if len(sources) == 1:
                    defined[name] = [sources[0]]
                else:
                    batch_defined[head].add(name)
    classes = set()
    for path in paths:
        if path.endswith(('.h', '.hpp')):
            with open(os.path.join(source_dir, path), encoding='utf-8', errors='replace') as f:
                classes.update(CLASS_NAME.findall(f.read()))
    batch_names = sorted(set().union(*batch_defined.values(), *batch_used.values()))
    readable = demangle(batch_names) if batch_names else {}
    if batch_names:
        files = BatchFiles(source_dir, includes)
        for head in sorted(set(batch_defined) | set(batch_used)):
            files.share(objects[head], batch_defined[head], batch_used[head], readable, defined, used)
    wanted = sorted({name for names in used.values() for name in names if name in defined} - set(readable))
    readable.update(demangle(wanted) if wanted else {})
    edges = []
    for user, names in sorted(used.items()):
        for name in sorted(names):
            for owner in defined.get(name, ()):
                if unit_of(owner) != unit_of(user) and not is_member(readable[name], classes):
                    edges.append((user, owner, readable[name]))
    return edges


IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
COMMENT_OR_TEXT = re.compile(r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
# A variable or parameter the file declares: "std::uint16_t port," or "const Frame& frame)".
VARIABLE = re.compile(r'[\w>*&]\s+([A-Za-z_]\w*)\s*(?=[,;)=\[{])')
BRACE = re.compile(r'[{}]')
QUALIFIED_BEFORE = re.compile(r'(?:\b\w+\s*::\s*)+$')
INITIAL_CALL = re.compile(r'=\s*(?:\w+::)*([A-Za-z_]\w*)\s*\(')
CALL_PLACE = re.compile(r'=|\breturn\b|\(')
CALLED = re.compile(r'(?<![\w.])(?<!->)([A-Za-z_]\w*)\s*\(')
NAMESPACE_OR_BRACE = re.compile(r'\bnamespace\s*([\w:]*)\s*\{|\{|\}')
NOT_A_DEFINITION = ('using ', 'return ', 'namespace ', 'typedef ', 'extern ', 'friend ', 'template ')
# A line that may define names: it starts at the margin with no keyword that makes it
# something else, up to its first ";", "{" or "}".
MARGIN_LINE = re.compile(r'^(?![\s#}]|static |' + '|'.join(NOT_A_DEFINITION) + r')[^\n;{}]*', re.MULTILINE)
# A name it declares, the qualifiers written before it, and what follows it.
DECLARED_NAME = re.compile(r'(?<![\w.>])((?:\w+::)*)([A-Za-z_]\w*)\s*(?:\(|=|\{|\[|;)')


class BatchFiles:
    """The sources of the files of unity batches, read to give a batch's symbols to its files.

    A file defines a name where a line of its own at the namespace's margin (not indented, as
    every definition of the tree stands) declares it: the name before its parameters, or a
    variable's name before its value. A file names a symbol where the name stands in its
    code (not in a comment or a text), and it sees a declaration where the name stands in a
    header it includes, directly or through others, or in a declaration of its own."""

    def __init__(self, source_dir, includes):
        self.source_dir = source_dir
        self.included = collections.defaultdict(set)
        for inc in includes:
            if inc.target:
                self.included[inc.path].add(inc.target)
        self.code, self.names, self.seen, self.blocks, self.calls, self.inline = {}, {}, {}, {}, {}, {}
        # What every file's includes reach and the names their inline code calls, worked out
        # once a file: each batch asks them of the same files for every one of its symbols.
        self.closure, self.inline_reached = {}, {}
        self.margin, self.fits = {}, {}

    def text(self, path):
        if path not in self.code:
            with open(os.path.join(self.source_dir, path), encoding='utf-8', errors='replace') as f:
                code = COMMENT_OR_TEXT.sub(lambda m: '\n' * m.group(0).count('\n'), f.read())
            self.code[path] = code
            self.names[path] = set(IDENTIFIER.findall(code))
        return self.code[path]

    def named(self, path):
        self.text(path)
        return self.names[path]

    def declared_names(self, path):
        """The names of every header the file includes, directly or through others."""
        if path not in self.seen:
            self.seen[path] = set().union(*(self.named(header) for header in self.headers(path)))
        return self.seen[path]

    def namespaces(self, path):
        """[(start, end, name)] of the file's namespace blocks; '' for an anonymous one."""
        if path not in self.blocks:
            blocks, stack = [], []
            for m in NAMESPACE_OR_BRACE.finditer(self.text(path)):
                if m.group(0) == '}':
                    if stack:
                        kind, start = stack.pop()
                        if kind is not None:
                            blocks.append((start, m.start(), kind))
                else:
                    stack.append((m.group(1) if m.group(0) != '{' else None, m.end()))
            self.blocks[path] = blocks
        return self.blocks[path]

    def defines(self, path, name, qualifiers=None, parameters=None):
        """Whether the file defines the name at its margin, outside an anonymous namespace and
        not static; with qualifiers, inside those namespaces (or naming them before it), and a
        function with as many parameters as given (overloads of one name in several files)."""
        for line, written_before, end in self.margin_names(path).get(name, ()):
            around = sorted((start, stop, kind) for start, stop, kind in self.namespaces(path) if start <= line < stop)
            if any(kind == '' for _, _, kind in around):
                continue
            if qualifiers is None:
                return True
            written = [part for _, _, kind in around for part in kind.split('::')] + written_before.split('::')[:-1]
            if written == qualifiers and (parameters is None or self.text(path)[end - 1] != '('
                                          or parameter_count(self.text(path), end - 1) == parameters):
                return True
        return False

    def margin_names(self, path):
        """{name: [(line start, the qualifiers written before it, end)]}: every name a line at
        the margin declares, the first place on its line that each name is declared (by a word
        not after a word, "." or ">", then its "(", "=", "{", "[" or ";"). A declaration that runs
        on over the next lines hides what those lines declare, as a search from its end would."""
        if path not in self.margin:
            code, found = self.text(path), collections.defaultdict(list)
            for line in MARGIN_LINE.finditer(code):
                named_here = set()
                at = line.start()
                while True:
                    m = DECLARED_NAME.search(code, at)
                    if not m or m.start() >= line.end():
                        break
                    if m.group(2) not in named_here:
                        named_here.add(m.group(2))
                        places = found[m.group(2)]
                        if not places or places[-1][2] <= line.start():
                            places.append((line.start(), m.group(1), m.end()))
                    at = m.end()
            self.margin[path] = found
        return self.margin[path]

    def called(self, path):
        """The names the file calls, passes or takes the address of (not as members, and not
        where it declares them: "std::uint16_t port," names no function)."""
        if path not in self.calls:
            code, found = self.text(path), set()
            variables = set(VARIABLE.findall(code))
            for m in IDENTIFIER.finditer(code):
                after = code[m.end():m.end() + 2].lstrip()[:1]
                if after not in '(,;)':
                    continue
                before = code[max(0, m.start() - 60):m.start()]
                if before.rstrip().endswith('::'):  # the qualifiers, if any, end so
                    before = QUALIFIED_BEFORE.sub('', before)
                before = before.rstrip()
                if before.endswith(('.', '->')):
                    continue
                if after == '(' or after in ',;)' and m.group(0) not in variables and (before.endswith(('(', ',', '=', '?', ':', 'return'))
                                                       or before.endswith('&') and before[:-1].rstrip().endswith(('(', ',', '='))):
                    found.add(m.group(0))
            self.calls[path] = found
        return self.calls[path]

    def headers(self, path):
        """Every header the file includes, directly or through others."""
        if path not in self.closure:
            seen, stack = set(), list(self.included[path])
            while stack:
                header = stack.pop()
                if header not in seen:
                    seen.add(header)
                    stack.extend(self.included[header])
            self.closure[path] = seen
        return self.closure[path]

    def calls_fit(self, path, name, parameters):
        """Whether the file passes the function around, or calls it with no more arguments than
        it has parameters (an overload of one name with more parameters is another function)."""
        key = (path, name, parameters)
        if key not in self.fits:
            self.fits[key] = self.fitting_call(self.text(path), name, parameters)
        return self.fits[key]

    @staticmethod
    def fitting_call(code, name, parameters):
        # Each place the name stands alone (not after a word character, "." or "->", nor
        # followed by one), and the parenthesis that may follow it.
        at = code.find(name)
        while at >= 0:
            end = at + len(name)
            before, after = code[at - 1:at] if at else '', code[end:end + 1]
            if (before == '' or not (before.isalnum() or before in '_.')) and code[max(at - 2, 0):at] != '->' \
                    and not (after.isalnum() or after == '_'):
                opening = end
                while opening < len(code) and code[opening].isspace():
                    opening += 1
                if opening >= len(code) or code[opening] != '(':
                    return True  # passed around, not called
                line = code[code.rfind('\n', 0, at) + 1:at]
                if (line[:1].isspace() or CALL_PLACE.search(line)) and parameter_count(code, opening) <= parameters:
                    return True
                at = code.find(name, opening + 1)
            else:
                at = code.find(name, at + 1)
        return False

    def sees(self, path, name, qualifiers=(), function=False, parameters=None):
        """Whether the file uses the symbol: in its own code, or in the inline code of a header
        it includes, which compiles into the file's object."""
        def uses(where):
            return name in (self.called(where) if function else self.named(where)) \
                and all(q in self.named(where) for q in qualifiers[-1:]) \
                and (parameters is None or self.calls_fit(where, name, parameters))
        if uses(path) and (name in self.declared_names(path) or self.defines(path, name)):
            return True
        if name not in self.inline_reach(path):
            return False
        return any(name in self.inline_calls(header) and all(q in self.named(header) for q in qualifiers[-1:])
                   for header in self.headers(path) if header.endswith(('.h', '.hpp')))

    def inline_reach(self, path):
        """The names the inline code of every header the file includes calls."""
        if path not in self.inline_reached:
            self.inline_reached[path] = set().union(*(self.inline_calls(header) for header in self.headers(path)
                                                      if header.endswith(('.h', '.hpp'))))
        return self.inline_reached[path]

    def inline_calls(self, path):
        """The names a header's function bodies call (its declarations call nothing)."""
        if path not in self.inline:
            code, found, body_from, depth = self.text(path), set(), [], 0
            for m in BRACE.finditer(code):
                if m.group(0) == '{':
                    depth += 1
                    if not body_from and re.search(r'\)\s*(?:const|noexcept|override|final|\s)*$', code[max(0, m.start() - 80):m.start()]):
                        body_from = [m.end(), depth]
                elif m.group(0) == '}':
                    if body_from and depth == body_from[1]:
                        found |= set(CALLED.findall(code[body_from[0]:m.start()]))
                        body_from = []
                    depth -= 1
            # A member's or a variable's initial value.
            self.inline[path] = found | set(INITIAL_CALL.findall(code))
        return self.inline[path]

    def share(self, sources, defined_here, used_here, readable, defined, used):
        for name in defined_here:
            bare, qualifiers = symbol_name(readable[name]), qualifiers_of(readable[name])
            parameters = parameter_count(readable[name], readable[name].find('(')) if '(' in readable[name] else None
            owners = [source for source in sources if bare and bare in self.named(source)
                      and self.defines(source, bare, qualifiers, parameters)]
            defined[name] = owners or list(sources)
        for name in used_here | defined_here:
            bare, qualifiers = symbol_name(readable[name]), qualifiers_of(readable[name])
            function = '(' in readable[name]
            parameters = parameter_count(readable[name], readable[name].find('(')) if function else None
            for source in sources:
                if bare and self.sees(source, bare, qualifiers, function, parameters):
                    used[source].add(name)


def parameter_count(text, opening):
    """The parameters of the list that opens at text[opening] == '(' (0 for "()" and "(void)")."""
    depth, commas, inside = 0, 0, ''
    for c in text[opening:]:
        if c in '(<[{':
            depth += 1
        elif c in ')>]}':
            depth -= 1
            if depth == 0:
                break
        elif c == ',' and depth == 1:
            commas += 1
        if depth >= 1 and not (depth == 1 and c == '('):
            inside += c
    return 0 if inside.strip() in ('', 'void') else commas + 1


def qualifiers_of(readable):
    """The namespaces before a symbol's name: "wl::detail::backend()" -> ["wl", "detail"]."""
    name = re.sub(r'\[abi:[^\]]*\]', '', readable.split('(')[0])
    name = re.sub(r'<[^<>]*>', '', re.sub(r'<[^<>]*>', '', name))
    return [part for part in name.split('::')[:-1] if part]


def strongly_connected(graph):
    """The groups of two or more nodes that reach each other (Tarjan, without recursion)."""
    index, low, on_stack, stack, groups = {}, {}, set(), [], []
    for root in sorted(graph):
        if root in index:
            continue
        work = [(root, iter(sorted(graph[root])))]
        index[root] = low[root] = len(index)
        stack.append(root)
        on_stack.add(root)
        while work:
            node, successors = work[-1]
            for nxt in successors:
                if nxt not in index:
                    index[nxt] = low[nxt] = len(index)
                    stack.append(nxt)
                    on_stack.add(nxt)
                    work.append((nxt, iter(sorted(graph.get(nxt, ())))))
                    break
                if nxt in on_stack:
                    low[node] = min(low[node], index[nxt])
            else:
                work.pop()
                if work:
                    low[work[-1][0]] = min(low[work[-1][0]], low[node])
                if low[node] == index[node]:
                    group = []
                    while True:
                        member = stack.pop()
                        on_stack.discard(member)
                        group.append(member)
                        if member == node:
                            break
                    if len(group) > 1:
                        groups.append(sorted(group))
    return groups


def shortest_cycle(graph, start, members):
    """A shortest way from start back to start inside the group."""
    before = {start: None}
    queue = collections.deque([start])
    while queue:
        node = queue.popleft()
        for nxt in sorted(graph[node]):
            if nxt == start:
                way = [node]
                while before[way[-1]] is not None:
                    way.append(before[way[-1]])
                return list(reversed(way)) + [start]
            if nxt in members and nxt not in before:
                before[nxt] = node
                queue.append(nxt)
    return [start]


def reaches(graph, start, goal):
    seen, queue = {start}, [start]
    while queue:
        node = queue.pop()
        if node == goal:
            return True
        for nxt in graph.get(node, ()):
            if nxt not in seen:
                seen.add(nxt)
                queue.append(nxt)
    return False


def symbol_name(readable):
    """The bare name a header declares: "wl::detail::backend()" -> "backend"."""
    name = readable.split('(')[0]
    name = re.sub(r'\[abi:[^\]]*\]', '', name).split('::')[-1]
    return name if re.fullmatch(r'[A-Za-z_]\w*', name) else None


def dependencies(includes, definitions):
    """{(file, file it depends on): the first place that makes the dependency}, and
    {(file, defining file): the names the first calls in the second}."""
    why, called = {}, collections.defaultdict(set)
    for inc in includes:
        if inc.target and unit_of(inc.target) != unit_of(inc.path):
            why.setdefault((unit_of(inc.path), unit_of(inc.target)), f'{inc.path}:{inc.line}: includes "{inc.text}"')
    for user, owner, symbol in definitions:
        shown = symbol.split('(')[0] + ('()' if '(' in symbol else '')
        why.setdefault((unit_of(user), unit_of(owner)), f'{user}: uses {shown}, defined in {owner}')
        if symbol_name(symbol):
            called[(unit_of(user), unit_of(owner))].add(symbol_name(symbol))
    return why, called


def marked_dependencies(source_dir, includes, why, called, graph):
    """The dependencies the circle marks explain, and the faults of the marks themselves."""
    marked, faults = set(), []
    for inc in includes:
        if inc.mark is None or not inc.target:
            continue
        a, b = unit_of(inc.path), unit_of(inc.target)
        where = f'{inc.path}:{inc.line}: marks the include of "{inc.text}" as a circle'
        if a == b:
            faults.append(f"{where}, but it is the file's own header")
            continue
        if os.path.dirname(a) != os.path.dirname(b):
            faults.append(f'{where}, but a circle between folders must be opened, not explained')
            continue
        if not inc.mark:
            faults.append(f'{where} without saying why the files need each other')
            continue
        # The included file, and the files of the folder that define what its header
        # declares and this file calls.
        with open(os.path.join(source_dir, inc.target), encoding='utf-8', errors='replace') as f:
            header = f.read()
        explained = {b} | {owner for (user, owner), names in called.items()
                           if user == a and os.path.dirname(owner) == os.path.dirname(a)
                           and any(re.search(r'\b' + name + r'\b', header) for name in names)}
        explained = {target for target in explained if (a, target) in why and reaches(graph, target, a)}
        if not explained:
            faults.append(f'{where}, but there is none')
        marked |= {(a, target) for target in explained}
    return marked, faults


def circle_faults(source_dir, includes, definitions):
    why, called = dependencies(includes, definitions)
    graph = collections.defaultdict(set)
    for a, b in why:
        graph[a].add(b)
    marked, faults = marked_dependencies(source_dir, includes, why, called, graph)
    open_graph = collections.defaultdict(set)
    for a, b in why:
        if (a, b) not in marked:
            open_graph[a].add(b)
    for group in strongly_connected(open_graph):
        cycle = shortest_cycle(open_graph, group[0], set(group))
        folders = sorted({os.path.dirname(node) for node in group})
        kind = 'between folders ' + ', '.join(folders) if len(folders) > 1 else 'inside ' + folders[0]
        text = f'circle {kind}: ' + ' -> '.join(cycle)
        rest = [node for node in group if node not in cycle]
        if rest:
            text += f' ({len(rest)} more files tied in: ' + ', '.join(rest) + ')'
        for a, b in zip(cycle, cycle[1:]):
            text += '\n    ' + why[(a, b)]
        faults.append(text)
    return faults


def main():
    if len(sys.argv) != 3:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    source_dir, build_dir = sys.argv[1], sys.argv[2]
    with open(os.path.join(build_dir, 'layers.txt'), encoding='utf-8') as f:
        folders = f.read().split()
    paths = source_files(source_dir, folders)
    includes = read_includes(source_dir, paths)
    faults = include_faults(includes, folders) + link_faults(build_dir, folders)
    circles = circle_faults(source_dir, includes, definition_edges(source_dir, build_dir, folders, paths, includes))
    for fault in faults + circles:
        print(fault)
    print(f'LAYERS folders={len(folders)} faults={len(faults)} circles={len(circles)}')
    faults += circles
    return 1 if faults else 0


if __name__ == '__main__':
    sys.exit(main())
