#!/usr/bin/env python3
"""Checks that every name a guide writes in backticks exists in the tree.

  scripts/check-doc-names.py [--root DIR] [--allow FILE] [DOC...]
  (default: docs/ARCHITECTURE.md and README.md of the tree this script is in, with the
  allow-list scripts/doc-names-allow.txt)

Each inline code span is read as one kind of name, by its shape:
  option      --name, --name=VALUE, --name VALUE, -x: an entry of src/app/options.cpp
  call        Name(...) or A::B(...), whatever follows ignored: the name before '('
  qualified   A::B: every part (also read in fenced blocks, whose other text is not)
  setting     NAME=VALUE, -DNAME=VALUE: NAME
  command     words with spaces: its leading settings, and its program if it is a path
  path        holds a '/', or is a file name (gauge.h): exists from the top of the tree
              (wildcards and <placeholders> match any part), or, when its first part is
              not a top-level entry, as the end of a path in the tree; or is a program or
              library a CMake target builds, named by its folder (tools/x/prog, libx.so)
  word        a C++, CMake or shell identifier, or a hyphenated name (a CMake target, a
              program): a whole word of the sources (src/, programs/, tools/, tests/,
              bench/, fuzz/, cmake/, scripts/, packaging/, debian/ and the top-level build
              files), where C++ comments, test names and Markdown files do not count
Skipped as no name of this tree: anything with a double quote (log texts), a man page
such as uname(2), a number or size such as 0x5A, 1.3x or 800x600x8, a path from '/' or '~'
(the machine's) or under out/ (the build's), a Debian package with its architecture
(libfmt-dev:arm64), an extension alone (.changes), and tokens starting with '@', '[', '<'
or ':'. A token still no name of the tree goes in the allow-list: the token, '#' and why.
Prints each missing name with its document and line, and fails when there is one, when an
allow-list entry has no reason, or when one is no longer needed.
"""

import argparse
import fnmatch
import os
import re
import sys

SOURCE_DIRS = ("src", "programs", "tools", "tests", "bench", "fuzz", "cmake", "scripts",
               "packaging", "debian")
TOP_FILES = ("CMakeLists.txt", ".clang-format", ".clang-tidy")
SKIP_DIRS = {".git", "out", "node_modules", "__pycache__"}
# Files that name missing things on purpose: this check, its allow-list and its fixture.
OWN_FILES = ("scripts/check-doc-names.py", "scripts/doc-names-allow.txt")
OWN_DIRS = ("tests/build/doc_names",)
DEFAULT_DOCS = ("docs/ARCHITECTURE.md", "README.md")

IDENT = r"[A-Za-z_][A-Za-z0-9_]*"
QUALIFIED = re.compile(rf"~?{IDENT}(::~?{IDENT})+$")
CALL = re.compile(rf"(~?{IDENT}(::~?{IDENT})*)\(")
MAN_PAGE = re.compile(rf"{IDENT}\([0-9][a-z]*\)$")
NUMBER = re.compile(r"[+-]?(0x[0-9A-Fa-f]+|[0-9][0-9.,]*[a-z%]*|[0-9]+(x[0-9]+)+)$")
LONG_OPTION = re.compile(r"--([a-z][a-z0-9-]*)(?:[= ]\S+)?$")
SHORT_OPTION = re.compile(r"-([A-Za-z])$")
OPTION_ENTRY = re.compile(r"""\{\s*"([a-z][a-z0-9-]*)",\s*'(\\0|[A-Za-z])'""")
SETTING = re.compile(rf"(?:-D)?({IDENT})=.*$")
HYPHENATED = re.compile(r"[a-z][a-z0-9_]*(-[A-Za-z0-9_]+)+$")
# C++ comments and test names: a name only they give is gone from the code.
COMMENT = re.compile(r"""("(?:\\.|[^"\\\n])*"|'(?:\\.|[^'\\\n])*')|//[^\n]*|/\*.*?\*/""",
                     re.S)
TEST_NAME = re.compile(r"\bTEST(?:_F|_P)?\(\s*\w+\s*,\s*\w+\s*\)")
TARGET = re.compile(r"\badd_(?:executable|library)\(\s*([\w.+-]+)")
EXTENSION = re.compile(r"\.[a-z]+$")  # an extension alone, as in .changes
FILE_NAME = re.compile(r"\w\.[A-Za-z0-9]{1,9}$")  # screen_owner.h, libfbemu.so
DEB_PACKAGE = re.compile(r"[a-z0-9][a-z0-9.+-]*:[a-z0-9]+$")


def backticked(text):
    """Yields (line number, token) for each inline code span, and for each qualified name
    in a fenced block (the rest of a block is diagrams and commands)."""
    fenced = False
    for number, line in enumerate(text.splitlines(), 1):
        if line.lstrip().startswith("```"):
            fenced = not fenced
            continue
        if fenced:
            for match in re.finditer(rf"(?<![\w:])~?{IDENT}(::~?{IDENT})+", line):
                yield number, match.group(0)
            continue
        for match in re.finditer(r"(`+)(.+?)\1", line):
            token = match.group(2).strip()
            if token:
                yield number, token


class Tree:
    """The tree's paths and the words of its sources."""

    def __init__(self, root):
        self.root = root
        self.paths = set()  # every file and folder, relative, no trailing '/'
        self.words = set()
        self.targets = set()
        self.texts = []
        for dirpath, dirnames, filenames in os.walk(root):
            dirnames[:] = sorted(d for d in dirnames if d not in SKIP_DIRS)
            rel_dir = os.path.relpath(dirpath, root)
            rel_dir = "" if rel_dir == "." else rel_dir
            for d in dirnames:
                self.paths.add(os.path.join(rel_dir, d))
            for f in filenames:
                rel = os.path.join(rel_dir, f)
                self.paths.add(rel)
                if self._is_source(rel):
                    self._read(rel)
        self.top = {p for p in self.paths if "/" not in p}

    def _is_source(self, rel):
        if rel in OWN_FILES or any(rel.startswith(d + "/") for d in OWN_DIRS):
            return False
        if rel.endswith(".md"):  # other guides do not vouch for a name
            return False
        return rel in TOP_FILES or rel.split("/", 1)[0] in SOURCE_DIRS and "/" in rel

    def _read(self, rel):
        path = os.path.join(self.root, rel)
        if os.path.getsize(path) > 4 << 20:
            return
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (UnicodeDecodeError, OSError):
            return
        if rel.endswith((".h", ".cpp")):
            text = TEST_NAME.sub("", COMMENT.sub(lambda m: m.group(1) or " ", text))
        if rel.endswith((".cmake", "CMakeLists.txt")):
            self.targets.update(TARGET.findall(text))
        self.words.update(re.findall(IDENT, text))
        self.texts.append(text)

    def has_word(self, word):
        if re.fullmatch(IDENT, word):
            return word in self.words
        pattern = re.compile(rf"(?<![\w-]){re.escape(word)}(?![\w-])")
        return any(pattern.search(t) for t in self.texts)

    def has_path(self, token):
        return self._has_file(token) or self._is_built(token)

    def _is_built(self, token):
        """A program or library the build makes, named by its place in the build folder."""
        folder, _, name = token.rpartition("/")
        library = re.fullmatch(r"lib(.+)\.(so|a)", name)
        if library:
            name = library.group(1)
        return name in self.targets and (not folder or self._has_file(folder))

    def _has_file(self, token):
        path = token.rstrip("/")
        pattern = re.sub(r"<[^>]*>", "*", path)
        if pattern.split("/", 1)[0] in self.top:
            return any(fnmatch.fnmatchcase(p, pattern) for p in self.paths)
        return any(fnmatch.fnmatchcase(p, pattern) or fnmatch.fnmatchcase(p, "*/" + pattern)
                   for p in self.paths)


class Options:
    """The long and short options of the option table (its entries start "name", 'x')."""

    def __init__(self, root):
        self.path = os.path.join(root, "src/app/options.cpp")
        with open(self.path, encoding="utf-8") as f:
            entries = OPTION_ENTRY.findall(f.read())
        self.long = {name for name, _ in entries}
        self.short = {short for _, short in entries if short != "\\0"}


def classify(token):
    """Returns the (kind, name) pairs to look up; none for a token that is no name."""
    if '"' in token or MAN_PAGE.match(token):
        return []
    call = CALL.match(token)
    if call:
        return [("word", p.lstrip("~")) for p in call.group(1).split("::")]
    option = LONG_OPTION.match(token)
    if option:
        return [("option", option.group(1))]
    if SHORT_OPTION.match(token):
        return [("short option", token[1])]
    if re.search(r"\s", token):
        return command(token.split())
    if NUMBER.match(token) or token[0] in "/~@[<:" or token.startswith("out/"):
        return []
    if DEB_PACKAGE.match(token) or EXTENSION.fullmatch(token):
        return []
    setting = SETTING.match(token)
    if setting:
        return [("word", setting.group(1))]
    if QUALIFIED.match(token):
        return [("word", p.lstrip("~")) for p in token.split("::")]
    if "/" in token or FILE_NAME.search(token) or token.startswith("."):
        return [("path", token)]
    if re.fullmatch(IDENT, token) or HYPHENATED.match(token):
        return [("word", token)]
    return []


def command(words):
    """A command line: its leading NAME=VALUE settings and its program, if in the tree."""
    checks = []
    while words and SETTING.match(words[0]):
        checks.append(("word", SETTING.match(words.pop(0)).group(1)))
    if words and "/" in words[0] and not re.match(r"[/~.<-]|out/", words[0]):
        checks.append(("path", words[0]))
    return checks


WHAT = {
    "path": "no such file or folder in the tree",
    "option": "no such option in src/app/options.cpp",
    "short option": "no such short option in src/app/options.cpp",
    "word": "not in the sources",
}


def found(kind, name, tree, options):
    if kind == "path":
        return tree.has_path(name)
    if kind == "option":
        return name in options.long
    if kind == "short option":
        return name in options.short
    return tree.has_word(name)


def read_allow(path):
    allowed = {}
    problems = []
    if not path or not os.path.exists(path):
        return allowed, problems
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            token, _, reason = line.partition("#")
            token = token.strip()
            if not reason.strip():
                problems.append(f"{path}:{number}: `{token}` has no reason after '#'")
            allowed[token] = number
    return allowed, problems


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", default=os.path.dirname(here))
    parser.add_argument("--allow", default=None)
    parser.add_argument("docs", nargs="*")
    args = parser.parse_args()
    root = os.path.abspath(args.root)
    docs = args.docs or [os.path.join(root, d) for d in DEFAULT_DOCS]
    allow_path = args.allow or os.path.join(here, "doc-names-allow.txt")

    tree = Tree(root)
    options = Options(root)
    if not options.long:
        print(f"{options.path}: no option table entry found ({{\"name\", 'x', ...); "
              "update OPTION_ENTRY in this check to the table's form")
        return 1
    allowed, problems = read_allow(allow_path)
    used = set()
    missing = []
    checked = 0
    for doc in docs:
        with open(doc, encoding="utf-8") as f:
            text = f.read()
        shown = os.path.relpath(doc, root) if doc.startswith(root + "/") else doc
        for number, token in backticked(text):
            checks = classify(token)
            checked += bool(checks)
            absent = [WHAT[kind] if name == token else f"{name}: {WHAT[kind]}"
                      for kind, name in checks if not found(kind, name, tree, options)]
            if not absent:
                continue
            if token in allowed:
                used.add(token)
                continue
            missing.append(f"{shown}:{number}: `{token}`: {'; '.join(absent)}")

    for token, number in sorted(allowed.items(), key=lambda item: item[1]):
        if token not in used:
            problems.append(f"{allow_path}:{number}: `{token}` is no longer needed; "
                            "remove it from the allow-list")
    for line in missing + problems:
        print(line)
    if missing or problems:
        print(f"doc names: {len(missing)} missing of {checked} checked"
              + (f", {len(problems)} allow-list problems" if problems else ""))
        return 1
    print(f"doc names: {checked} names checked in {len(docs)} documents")
    return 0


if __name__ == "__main__":
    sys.exit(main())
