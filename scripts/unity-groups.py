#!/usr/bin/env python3
"""Puts a library's source files into unity batches whose files' file-local names do not meet.

A unity compilation includes several source files one after another, so what a file keeps to
itself (a helper in an anonymous namespace, a static function, a constant at namespace scope,
a type or alias of its own, a macro it leaves defined) is seen by the files after it: two
files with a file-local name in common do not compile in one batch. This reads each file's
names at namespace scope and fills the batches in the files' order, each file joining the
first batch that has room and holds no file sharing a name with it.

Usage: unity-groups.py SOURCE_ROOT BATCH_SIZE LIST
LIST holds one line "<library> <source>" a source; the sources of each library are batched
apart. Prints one line "<library> <batch number> <source>" for each, in the order given.
"""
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
    if not s or s.startswith(('namespace', 'template <>', 'friend')):
        return set()
    s = re.sub(r'^template\s*<.*?>\s*', '', s)
    alias = ALIAS.match(s)
    if alias:
        # The same alias in two files is one declaration twice, which the language allows.
        return {alias.group(1) + '=' + s[alias.end():].replace(' ', '')}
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
    file uses unqualified, the types and variables it defines with their namespaces); a
    function's name is written with "()" after it, and meets only calls, which the file's uses
    also list so."""
    macros = set(DEFINE.findall(text)) - set(UNDEF.findall(text))
    code = DIRECTIVE.sub('', COMMENT_OR_TEXT.sub(lambda m: '\n' * m.group(0).count('\n'), text))
    names, defined, scopes, statement, parens, body = set(), set(), [], '', 0, 0

    def note(found, opens_body):
        nonlocal names, defined
        names |= found
        # What a header defines for every file that includes it: a type with its body, a
        # variable with its value (not a function: overloads of one name live together).
        where = '::'.join(scope for scope in scopes if scope not in ('anonymous', 'extern'))
        s = ' '.join(statement.split())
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
                scopes.append(named.group(1))
            elif re.fullmatch(r'extern\s*', s):
                scopes.append('extern')
            else:
                note(declared(statement, 'anonymous' in scopes, True), True)
                if re.match(r'(?:typedef\s+)?enum\b(?!\s+(?:class|struct)\b)', s):
                    end = code.find('}', piece.end())
                    names |= {m.group(1) for m in re.finditer(r'(?:^|,)\s*([A-Za-z_]\w*)', code[piece.end():end])}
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
    return names, macros, uses, defined


def meets(names, other_names, other_uses):
    """Whether names of one file stand in the uses of another (an alias only where the other
    does not declare it alike)."""
    if names & other_uses:
        return True
    return any(name.partition('=')[0] in other_uses and name not in other_names for name in names if '=' in name)


INCLUDE = re.compile(r'^[ \t]*#[ \t]*include[ \t]*"([^"]+)"', re.MULTILINE)


class Headers:
    """The headers of the source tree a file includes, directly or through others, read once."""

    def __init__(self, root):
        self.root, self.read, self.names = root, {}, {}

    def of(self, path):
        if path not in self.read:
            with open(path, encoding='utf-8', errors='replace') as f:
                text = f.read()
            found = []
            for name in INCLUDE.findall(text):
                for candidate in (os.path.join(os.path.dirname(path), name), os.path.join(self.root, name)):
                    if os.path.isfile(candidate):
                        found.append(os.path.normpath(candidate))
                        break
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


def groups(headers, size, sources):
    header_names = headers.names

    def header(path):
        if path not in header_names:
            header_names[path] = local_names(headers.of(path)[0])[3]
        return header_names[path]

    files = []
    for path in sources:
        text = headers.of(path)[0]
        names, macros, uses, own = local_names(text)
        # The types and variables the file and its headers define, each with where it stands:
        # one name in one namespace from two files meets.
        defined = {name: {path} for name in own}
        for included in headers.included(path):
            for name in header(included):
                defined.setdefault(name, set()).add(included)
        files.append((names, macros, uses, set(IDENTIFIER.findall(text)), defined))

    # Only a name that stands in more than one place can meet.
    places = {}
    for _, _, _, _, defined in files:
        for name, where in defined.items():
            places.setdefault(name, set()).update(where)
    for _, _, _, _, defined in files:
        for name in [name for name in defined if len(places[name]) == 1]:
            del defined[name]

    # A file's own names meet another's where the other uses them unqualified: two helpers of
    # one name, or a helper that hides or makes ambiguous what a header gives the other.
    # Two files or headers that define one type or variable in one namespace meet too.
    def clash(a, b):
        (a_names, a_macros, a_uses, a_identifiers, a_defined) = files[a]
        (b_names, b_macros, b_uses, b_identifiers, b_defined) = files[b]
        return meets(a_names, b_names, b_uses) or meets(b_names, a_names, a_uses) \
            or bool(a_macros & b_identifiers) or bool(b_macros & a_identifiers) \
            or any(a_defined[name] != b_defined[name] for name in a_defined.keys() & b_defined.keys())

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


def main():
    if len(sys.argv) != 4:
        print('usage: unity-groups.py SOURCE_ROOT BATCH_SIZE LIST', file=sys.stderr)
        return 2
    libraries = {}
    with open(sys.argv[3], encoding='utf-8') as f:
        for line in f:
            if line.strip():
                library, path = line.rstrip('\n').split(' ', 1)
                libraries.setdefault(library, []).append(path)
    headers = Headers(sys.argv[1])
    for library, sources in libraries.items():
        for number, path in groups(headers, int(sys.argv[2]), sources):
            print(library, number, path)
    return 0


if __name__ == '__main__':
    sys.exit(main())
