#!/usr/bin/env python3
"""Puts a library's source files into unity batches whose files' file-local names do not meet.

A unity compilation includes several source files one after another, so what a file keeps to
itself (a helper in an anonymous namespace, a static function, a constant at namespace scope,
a type or alias of its own, a macro it leaves defined) is seen by the files after it: two
files with a file-local name in common do not compile in one batch. This reads each file's
names at namespace scope and fills the batches in the files' order, each file joining the
first batch that has room and holds no file sharing a name with it.

A using-directive at namespace scope, the file's own or one in a header it includes, brings the
names of its namespace to the files after it: it keeps the file apart from a file that uses one
of those names unqualified and does not take it from that namespace too (a helper of its own, an
alias of another type, a name from another namespace). A directive of a namespace the source
tree does not declare (the standard library's, GoogleTest's) keeps the file apart from every
other, save one that only brings literal suffixes. A namespace alias and a using-declaration at
file scope are file-local names, equal where they name one namespace or one entity alike, or
what a directive of the other file brings (the same alias, or the same name of that namespace).

Usage: unity-groups.py [--using] SOURCE_ROOT BATCH_SIZE LIST
With --using (the test files' batches), the batches read using-directives, namespace aliases
and using-declarations as above, and take a capitalised name called at namespace scope, as in
"TEST(Suite, Case) {", for a macro's use rather than a function of the file's own, and the
headers are looked for in tests/ too (the test files' include path, and their targets' own
folders under it: a header found nowhere else is the one under tests/ whose path ends with the
name included, where only one does), and a file that includes the X11 headers keeps apart
from those that do not; without it (the libraries' batches, which stay as they are
built) they do not.
LIST holds one line "<library> <source>" a source; the sources of each library are batched
apart. Prints one line "<library> <batch number> <source>" for each, in the order given.
"""
import multiprocessing
import os
import re
import sys

COMMENT_OR_TEXT = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', re.DOTALL)
DIRECTIVE = re.compile(r'^[ \t]*#(?:[^\n\\]|\\\n|\\.)*', re.MULTILINE)
DEFINE = re.compile(r'^[ \t]*#[ \t]*define[ \t]+(\w+)', re.MULTILINE)
UNDEF = re.compile(r'^[ \t]*#[ \t]*undef[ \t]+(\w+)', re.MULTILINE)
IDENTIFIER = re.compile(r'[A-Za-z_]\w*')
PIECE = re.compile(r'[^{}();]+|[{}();]')
TYPE = re.compile(r'\b(?:struct|class|union|enum(?:\s+class|\s+struct)?)\s+(?:\[\[[^\]]*\]\]\s*)?([A-Za-z_]\w*)')
ALIAS = re.compile(r'^\s*using\s+([A-Za-z_]\w*)\s*=')
USING_DECLARATION = re.compile(r'^using\s+(?:typename\s+)?((?:::)?(?:\w+\s*::\s*)+(\w+))$')
NAMESPACE_ALIAS = re.compile(r'^namespace\s+(\w+)\s*=\s*((?:::)?\w+(?:\s*::\s*\w+)*)$')
DIRECTIVE_OF = re.compile(r'^using\s+namespace\s+((?:::)?\w+(?:\s*::\s*\w+)*)$')
# Namespaces of literal suffixes only, whose names no file spells as an identifier.
LITERALS = re.compile(r'(?:::)?std::(?:literals(?:::\w+_literals)?|\w+_literals)$')
READ_USING = False
KEYWORDS = {'operator', 'const', 'constexpr', 'static', 'inline', 'noexcept', 'override', 'final',
            'volatile', 'mutable', 'extern', 'thread_local', 'auto', 'return', 'sizeof', 'alignas', 'void'}
# A name as the file uses it unqualified: not a member (after . or ->) nor qualified (after ::);
# a call is such a name before its arguments.
UNQUALIFIED = re.compile(r'(?<![\w.:])(?<!->)([A-Za-z_]\w*)(\s*\()?')


def top_level(text, stop):
    """The part of a statement before the first of `stop` that stands outside brackets."""
    depth = 0
    for i, c in enumerate(text):
        if depth == 0 and c in stop:
            return text[:i], c
        if c in '(<[':
            depth += 1
        elif c in ')>]':
            depth = max(0, depth - 1)
    return text, None


def last_name(text):
    names = [n for n in IDENTIFIER.findall(re.sub(r'\[[^\]]*\]', ' ', text)) if n not in KEYWORDS]
    if not names:
        return None
    before = text.rstrip()
    if before.endswith(names[-1]):
        before = before[:-len(names[-1])].rstrip()
        if before.endswith('::') or before.endswith('operator'):
            return None
    return names[-1]


def declared(statement, in_anonymous, opens_body):
    """The file-local names a statement at namespace scope declares."""
    s = ' '.join(statement.split())
    if not s or s.startswith(('template <>', 'friend')):
        return set()
    alias = NAMESPACE_ALIAS.match(s) if READ_USING else None
    if alias:
        # An alias of one namespace in two files is one declaration twice.
        return {alias.group(1) + '=namespace ' + alias.group(2).replace(' ', '').lstrip(':')}
    if s.startswith('namespace'):
        return set()
    s = re.sub(r'^template\s*<.*?>\s*', '', s)
    alias = ALIAS.match(s)
    if alias:
        # The same alias in two files is one declaration twice, which the language allows.
        return {alias.group(1) + '=' + s[alias.end():].replace(' ', '')}
    declaration = USING_DECLARATION.match(s) if READ_USING else None
    if declaration:
        # "using nlohmann::json;" names what "using json = nlohmann::json;" names.
        return {declaration.group(2) + '=' + declaration.group(1).replace(' ', '').lstrip(':')}
    if s.startswith('using') or s.startswith('extern ') and not opens_body:
        return set()
    kind = TYPE.match(re.sub(r'^(?:typedef|static|constexpr|const|inline)\s+', '', s))
    if kind and (opens_body or '(' not in s):
        return {kind.group(1)}
    if re.match(r'(?:typedef\s+)?enum\b', s):
        return set()  # an enumeration without a name: its enumerators are read from its body
    head, stop = top_level(s, '=({')
    if stop == '(':
        # A function: file-local in an anonymous namespace or when static; a qualified name
        # is a definition of something declared elsewhere.
        name = last_name(head)
        if READ_USING and name and re.fullmatch(r'[A-Z][A-Z0-9_]*', name):
            return set()  # a macro's use, as a test case's "TEST(Suite, Case) {"
        if name and (in_anonymous or re.search(r'\bstatic\b', head)) and '::' not in head.split()[-1]:
            return {name + '()'}
        return set()
    name = last_name(head)
    found = {name} if name else set()
    # More declarators of one declaration: "constexpr Colour kWhite = 0xFFFFFF, kGrey = 0x525252;"
    for more in split_top(s)[1:]:
        declarator = IDENTIFIER.search(more)
        if declarator:
            found.add(declarator.group(0))
    return found


def split_top(text):
    """The text split at the commas that stand outside brackets."""
    parts, depth, start = [], 0, 0
    for i, c in enumerate(text):
        if c in '(<[{':
            depth += 1
        elif c in ')>]}':
            depth = max(0, depth - 1)
        elif c == ',' and depth == 0:
            parts.append(text[start:i])
            start = i + 1
    return parts + [text[start:]]


def local_names(text):
    """(names at namespace scope that stay in the file, macros it leaves defined, names the
    file uses unqualified, the types and variables it defines with their namespaces, the names
    each named namespace declares, the file's using-directives at namespace scope as (where,
    namespace written)); a function's name is written with "()" after it, and meets only calls,
    which the file's uses also list so."""
    macros = set(DEFINE.findall(text)) - set(UNDEF.findall(text))
    code = DIRECTIVE.sub('', COMMENT_OR_TEXT.sub(lambda m: '\n' * m.group(0).count('\n'), text))
    names, defined, scopes, statement, parens, body = set(), set(), [], '', 0, 0
    members, directives = {}, []

    def scope_path():
        return '::'.join(scope for scope in scopes if scope not in ('anonymous', 'extern'))

    def note(found, opens_body):
        nonlocal names, defined
        names |= found
        where = scope_path()
        s = ' '.join(statement.split())
        # Every name the namespace declares, functions too, is what a directive of it brings.
        members.setdefault(where, set()).update(found | declared(statement, True, opens_body))
        directive = DIRECTIVE_OF.match(s)
        if directive:
            directives.append((where, directive.group(1).replace(' ', '')))
        # What a header defines for every file that includes it: a type with its body, a
        # variable with its value (not a function: overloads of one name live together).
        for name in found:
            if name.endswith('()') or '=' in name:
                continue
            if opens_body and TYPE.search(s) or not TYPE.search(s) and re.search(r'=|\{', s + ('{' if opens_body else '')):
                defined.add(where + '::' + name)

    for piece in PIECE.finditer(code):
        c = piece.group(0)
        if body:
            # Inside a function, class or initialiser: only its end matters.
            body += {'{': 1, '}': -1}.get(c, 0)
            if not body:
                statement = ''
            continue
        if c in '()':
            parens = max(0, parens + (1 if c == '(' else -1))
        if parens and c in '{};' or c not in '{};':
            # Code, or a default argument's braces or a lambda's body inside the parameters.
            statement += c
        elif c == '{':
            s = ' '.join(statement.split())
            named = re.fullmatch(r'(?:inline\s+)?namespace\s+([\w:]+)', s)
            if re.fullmatch(r'(?:inline\s+)?namespace', s):
                scopes.append('anonymous')
            elif named:
                members.setdefault(scope_path(), set()).add(named.group(1).split('::')[0])
                scopes.append(named.group(1))
            elif re.fullmatch(r'extern\s*', s):
                scopes.append('extern')
            else:
                note(declared(statement, 'anonymous' in scopes, True), True)
                if re.match(r'(?:typedef\s+)?enum\b(?!\s+(?:class|struct)\b)', s):
                    end = code.find('}', piece.end())
                    enumerators = {m.group(1) for m in re.finditer(r'(?:^|,)\s*([A-Za-z_]\w*)', code[piece.end():end])}
                    names |= enumerators
                    members.setdefault(scope_path(), set()).update(enumerators)
                body = 1
            statement = ''
        elif c == '}':
            if scopes:
                scopes.pop()
            statement = ''
        else:
            note(declared(statement, 'anonymous' in scopes, False), False)
            statement = ''
    uses = set()
    for name, call in UNQUALIFIED.findall(code):
        uses.add(name)
        if call:
            uses.add(name + '()')
    return names, macros, uses, defined, members, directives


def meets(names, other_names, other_uses):
    """Whether names of one file stand in the uses of another (an alias only where the other
    does not declare it alike)."""
    if names & other_uses:
        return True
    return any(name.partition('=')[0] in other_uses and name not in other_names for name in names if '=' in name)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)
X11 = re.compile(r'^[ \t]*#[ \t]*include[ \t]*<X11/', re.MULTILINE)


class Headers:
    """The headers of the source tree a file includes, directly or through others, read once."""

    def __init__(self, root, tests=None):
        # An include is looked for beside the including file, then at the source root. The test
        # files' targets also include from tests/ and from test folders of their own: there a
        # header not found so is the one file under tests/ whose path ends with the name given,
        # when only one does.
        self.root, self.tests, self.under_tests, self.read, self.names = root, tests, None, {}, {}

    def find(self, path, name):
        for candidate in [os.path.join(os.path.dirname(path), name), os.path.join(self.root, name)]:
            if os.path.isfile(candidate):
                return os.path.normpath(candidate)
        if not self.tests:
            return None
        if self.under_tests is None:
            self.under_tests = [os.path.join(folder, file) for folder, _, files in os.walk(self.tests)
                                for file in files]
        ends = [file for file in self.under_tests if file.endswith(os.sep + os.path.normpath(name))]
        return os.path.normpath(ends[0]) if len(ends) == 1 else None

    def of(self, path):
        if path not in self.read:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            found = [header for header in (self.find(path, name) for name in INCLUDE.findall(text)) if header]
            self.read[path] = (text, found)
        return self.read[path]

    def included(self, path):
        """Every header the file reaches."""
        seen, stack = set(), list(self.of(path)[1])
        while stack:
            header = stack.pop()
            if header not in seen:
                seen.add(header)
                stack.extend(self.of(header)[1])
        return seen


def brought(read, directives):
    """What using-directives bring, as (namespace, name) pairs, given the names and directives
    of the files read (namespace -> names, and (where, namespace) pairs), and the directives of
    namespaces none of them declares."""
    found, unknown, seen, stack = set(), set(), set(), list(directives)
    while stack:
        where, written = stack.pop()
        if LITERALS.match(written):
            continue
        written = written.lstrip(':')
        # The namespace as written, from where the directive stands outwards.
        outwards = [where.split('::')[:n] for n in range(len(where.split('::')) if where else 0, -1, -1)]
        candidates = ['::'.join(part + [written]) for part in outwards]
        spaces = [space for space in candidates if any(space in members for members, _ in read)]
        if not spaces:
            unknown.add((where, written))
            continue
        for space in spaces:
            if space in seen:
                continue
            seen.add(space)
            for members, nested in read:
                found |= {(space, name) for name in members.get(space, ())}
                # A directive inside the namespace brings its namespace along.
                stack.extend((space, inner) for inside, inner in nested if inside == space)
    return found, unknown


def groups(headers, size, sources):
    header_names = headers.names

    def header(path):
        if path not in header_names:
            header_names[path] = local_names(headers.of(path)[0])
        return header_names[path]

    files = []
    for path in sources:
        text = headers.of(path)[0]
        names, macros, uses, own, members, directives = local_names(text)
        reached = headers.included(path)
        # The types and variables the file and its headers define, each with where it stands:
        # one name in one namespace from two files meets.
        defined = {name: {path} for name in own}
        for included in reached:
            for name in header(included)[3]:
                defined.setdefault(name, set()).add(included)
        read = [(members, directives)] + [(header(h)[4], header(h)[5]) for h in reached]
        into = brought(read, {d for _, nested in read for d in nested}) if READ_USING else (set(), set())
        if READ_USING and any(X11.search(headers.of(f)[0]) for f in [path, *reached]):
            # The X11 headers declare names (Screen, Window, Status) and leave macros (None,
            # Bool) at global scope that no listing of ours holds: such a file keeps apart
            # from every file that does not include them too, as for an unknown directive.
            into[1].add(('', '<X11>'))
        files.append((names, macros, uses, set(IDENTIFIER.findall(text)), defined, reached, into))

    # Only a name that stands in more than one place can meet.
    places = {}
    for defined in (file[4] for file in files):
        for name, where in defined.items():
            places.setdefault(name, set()).update(where)
    for defined in (file[4] for file in files):
        for name in [name for name in defined if len(places[name]) == 1]:
            del defined[name]

    # A file's own names meet another's where the other uses them unqualified: two helpers of
    # one name, or a helper that hides or makes ambiguous what a header gives the other.
    # Two files or headers that define one type or variable in one namespace meet too.
    def clash(a, b):
        (a_names, a_macros, a_uses, a_identifiers, a_defined) = files[a][:5]
        (b_names, b_macros, b_uses, b_identifiers, b_defined) = files[b][:5]
        return meets(a_names, alike(b), b_uses) or meets(b_names, alike(a), a_uses) \
            or bool(a_macros & b_identifiers) or bool(b_macros & a_identifiers) \
            or any(a_defined[name] != b_defined[name] for name in a_defined.keys() & b_defined.keys()) \
            or reaches(a, b) or reaches(b, a)

    # What one file's using-directives bring meets the other where the other uses a name of
    # theirs unqualified and does not have it from the same namespace, or alike, already: in
    # its own code or in the headers it includes that the first does not (those are read
    # after the directive).
    def reaches(a, b):
        (a_into, a_unknown), a_reached = files[a][6], files[a][5]
        (b_into, b_unknown), b_names, b_reached = files[b][6], files[b][0], files[b][5]
        if a_unknown - b_unknown:
            return True
        new = a_into - b_into
        if not new:
            return False
        uses = set(files[b][2])
        for included in b_reached - a_reached:
            uses |= header(included)[2]
        return any(name.partition('=')[0] in uses and name not in alike(b) and declaration(space, name) not in alike(b)
                   for space, name in new)

    # The aliases and using-declarations a file has, its own or from its directives, and what its
    # directives bring as the using-declarations of it would name it: one alike in another file
    # names the same thing.
    # Worked out once a file: the pairs ask it of each file again and again.
    alike_of = [None] * len(files)

    def alike(a):
        if alike_of[a] is None:
            into = files[a][6][0]
            alike_of[a] = {name for name in files[a][0] | {name for _, name in into} if '=' in name} \
                | {declaration(space, name) for space, name in into}
        return alike_of[a]

    def declaration(space, name):
        name = name.partition('=')[0].removesuffix('()')
        return name + '=' + space + '::' + name

    clashes = [set() for _ in files]
    for a in range(len(files)):
        for b in range(a + 1, len(files)):
            if clash(a, b):
                clashes[a].add(b)
                clashes[b].add(a)
    # The files with the most clashes first, each into the first batch with room that holds
    # none it clashes with.
    batches, number_of = [], {}
    for a in sorted(range(len(files)), key=lambda a: (-len(clashes[a]), a)):
        for number, members in enumerate(batches):
            if len(members) < size and not clashes[a] & members:
                break
        else:
            number = len(batches)
            batches.append(set())
        batches[number].add(a)
        number_of[a] = number
    return [(number_of[a], path) for a, path in enumerate(sources)]


# At most this many processes: past it the largest library alone sets the time.
MAX_WORKERS = 4
WORKER_HEADERS, WORKER_SIZE = None, 0


def batch_library(job):
    """(library, its sources' batches): groups() on one library, in this process's header reader."""
    library, sources = job
    return library, groups(WORKER_HEADERS, WORKER_SIZE, sources)


def main():
    global READ_USING
    arguments = sys.argv[1:]
    READ_USING = bool(arguments) and arguments[0] == '--using'
    arguments = arguments[1:] if READ_USING else arguments
    if len(arguments) != 3:
        print('usage: unity-groups.py [--using] SOURCE_ROOT BATCH_SIZE LIST', file=sys.stderr)
        return 2
    libraries = {}
    with open(arguments[2], encoding='utf-8') as f:
        for line in f:
            if line.strip():
                library, path = line.rstrip('\n').split(' ', 1)
                libraries.setdefault(library, []).append(path)
    global WORKER_HEADERS, WORKER_SIZE
    WORKER_HEADERS = Headers(arguments[0], os.path.join(arguments[0], 'tests') if READ_USING else None)
    WORKER_SIZE = int(arguments[1])
    # The libraries are batched apart, so they share out over processes (the configure step
    # waits on this script with every other processor idle); each process reads the headers
    # it meets once, and the lines come out in the order given, as from one process.
    names = list(libraries)
    workers = min(len(os.sched_getaffinity(0)), len(names), MAX_WORKERS)
    if workers > 1:
        # The largest first, so that the last to finish is a small one.
        order = sorted(names, key=lambda name: -len(libraries[name]))
        with multiprocessing.get_context('fork').Pool(workers) as pool:
            placed = dict(pool.imap_unordered(batch_library, [(name, libraries[name]) for name in order]))
    else:
        placed = dict(batch_library((name, libraries[name])) for name in names)
    for library in names:
        for number, path in placed[library]:
            print(library, number, path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
