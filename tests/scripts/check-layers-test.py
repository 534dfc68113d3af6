#!/usr/bin/env python3
"""The layer check (scripts/check-layers.py) on small trees made here: a tree that keeps the map's
order passes, and each kind of fault fails the check with the file and line, the row or the name
it concerns."""

import os
import subprocess
import sys
import tempfile

CHECK = os.path.join(os.path.dirname(os.path.abspath(__file__)), '..', '..', 'scripts', 'check-layers.py')

MAP = """# Map

## Libraries and their order

| library | folder | links |
|---|---|---|
| `low` | `low/` | zlib |
| `mid` | `mid/` | `low` |
| `top` | `top/` | `mid`, libzip |

### Includes across the order

| files | include | why |
|---|---|---|
| `low/Allowed.cpp` | `top/Top.h` | a reason |
"""

FILES = {
    'low/Low.h': '#pragma once\n',
    'low/Low.cpp': '#include "low/Low.h"\n',
    'low/Allowed.cpp': '#include "low/Low.h"\n#include "top/Top.h"\n',
    'mid/Mid.h': '#pragma once\n#include "low/Low.h"\n',
    'mid/Mid.cpp': '#include "mid/Mid.h"\n',
    'top/Top.h': '#pragma once\n#include "mid/Mid.h"\n',
    'top/Top.cpp': '#include "top/Top.h"\n#include "low/Low.h"\n',
}

LINKS = {'low': ['gsr_options', 'ZLIB::ZLIB'], 'mid': ['gsr_options', 'low'], 'top': ['gsr_options', 'mid']}


def make_tree(root, files=None, links=None, map_text=MAP, extra_targets=(), built_into=None):
    """The tree's files; each is built into the target of its first folder, or the one `built_into` names."""
    files = dict(FILES if files is None else files)
    built_into = built_into or {}
    links = dict(LINKS if links is None else links)
    for rel, text in files.items():
        os.makedirs(os.path.join(root, os.path.dirname(rel)), exist_ok=True)
        with open(os.path.join(root, rel), 'w', encoding='utf-8') as f:
            f.write(text)
    os.makedirs(os.path.join(root, 'docs'), exist_ok=True)
    with open(os.path.join(root, 'docs', 'ARCHITECTURE.md'), 'w', encoding='utf-8') as f:
        f.write(map_text)
    build = os.path.join(root, 'build')
    os.makedirs(os.path.join(build, 'layers'), exist_ok=True)
    with open(os.path.join(build, 'layers', 'targets.txt'), 'w', encoding='utf-8') as f:
        for name in list(links) + list(extra_targets):
            folder = os.path.join(root, name)
            sources = [os.path.join(root, rel) for rel in files
                       if built_into.get(rel, rel.split('/')[0]) == name]
            f.write('\t'.join([name, folder, 'sources'] + sources) + '\n')
            f.write('\t'.join([name, folder, 'links'] + links.get(name, [])) + '\n')
    return build


def run(root, build):
    result = subprocess.run([sys.executable, CHECK, build, root], capture_output=True, text=True)
    return result.returncode, result.stdout + result.stderr


def expect(condition, what, output):
    if not condition:
        print(f'FAILED: {what}\n{output}')
        return 1
    return 0


def fails_naming(message, what, **tree):
    """The check on a tree made by make_tree(**tree) fails and names `message`: 0, else 1 with the output."""
    with tempfile.TemporaryDirectory() as root:
        code, out = run(root, make_tree(root, **tree))
    return expect(code == 1 and message in out, what, out)


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as root:
        code, out = run(root, make_tree(root))
        failures += expect(code == 0, 'a tree in the map\'s order passes', out)

    # An include upwards, named with its file and line.
    failures += fails_naming('mid/Mid.cpp:3: mid includes top/Top.h of top',
                             'an include of a library above fails with its file and line',
                             files={**FILES, 'mid/Mid.cpp': '#include "mid/Mid.h"\n\n#include "top/Top.h"\n'})

    # A header included by a path relative to the including file counts too.
    failures += fails_naming('low/Low.cpp:2: low includes mid/Mid.h of mid', 'a relative include upwards fails',
                             files={**FILES, 'low/Low.cpp': '#include "low/Low.h"\n#include "../mid/Mid.h"\n'})

    # A link the row does not name, and a row link the build does not make.
    failures += fails_naming('low links mid, which the table does not list for it', 'a link upwards fails',
                             links={**LINKS, 'low': ['gsr_options', 'mid']})
    failures += fails_naming('the table has top link mid, which it does not',
                             'a row link the build does not make fails', links={**LINKS, 'top': ['gsr_options']})

    # A row that links one listed above it, a target without a row, a row without a target.
    failures += fails_naming('the table has low link mid, which is not listed below it',
                             'a row linking one above it fails',
                             map_text=MAP.replace('| `low` | `low/` | zlib |', '| `low` | `low/` | `mid` |'))
    failures += fails_naming('the table has no row for tool', 'a target without a row fails',
                             extra_targets=['tool'])
    files = {rel: text for rel, text in FILES.items() if not rel.startswith('top/')}
    files['low/Allowed.cpp'] = '#include "low/Low.h"\n'
    failures += fails_naming('the table names top, which the tree does not build', 'a row without a target fails',
                             files=files, links={name: links for name, links in LINKS.items() if name != 'top'})

    # An allowed include no longer made, and a source file of no library.
    failures += fails_naming('is no longer made', 'a stale allowed include fails',
                             files={**FILES, 'low/Allowed.cpp': '#include "low/Low.h"\n'})
    with tempfile.TemporaryDirectory() as root:
        build = make_tree(root)
        with open(os.path.join(root, 'mid', 'Stray.cpp'), 'w', encoding='utf-8') as f:
            f.write('#include "mid/Mid.h"\n')
        code, out = run(root, build)
        failures += expect(code == 1 and 'mid/Stray.cpp: belongs to no library' in out,
                           'a source file of no library fails', out)

    # A file's folder tells its library: a file built into the library of another folder fails, one of
    # a subfolder without a CMake list of its own is its parent's.
    with tempfile.TemporaryDirectory() as root:
        files = {**FILES, 'low/CMakeLists.txt': '', 'mid/CMakeLists.txt': '', 'top/CMakeLists.txt': '',
                 'low/Pulled.cpp': '#include "low/Low.h"\n', 'mid/part/Part.cpp': '#include "mid/Mid.h"\n'}
        code, out = run(root, make_tree(root, files=files, built_into={'low/Pulled.cpp': 'mid'}))
        failures += expect(code == 1 and 'low/Pulled.cpp: built into mid (mid/), but its folder is low/' in out
                           and 'Part.cpp' not in out,
                           'a file built into the library of another folder fails', out)
    with tempfile.TemporaryDirectory() as root:
        files = {**FILES, 'low/CMakeLists.txt': '', 'low/own/CMakeLists.txt': '',
                 'low/own/Own.cpp': '#include "low/Low.h"\n'}
        code, out = run(root, make_tree(root, files=files))
        failures += expect(code == 1 and 'low/own/Own.cpp: built into low (low/), but its folder is low/own/' in out,
                           'a file of a subfolder with its own CMake list, built into the parent, fails', out)

    # A test program the map does not name.
    with tempfile.TemporaryDirectory() as root:
        build = make_tree(root, map_text=MAP + '\nThe tests: `low_tests`.\n')
        with open(os.path.join(build, 'layers', 'test-programs.txt'), 'w', encoding='utf-8') as f:
            f.write('low_tests\nmid_tests\n')
        code, out = run(root, build)
        failures += expect(code == 1 and 'names no test program mid_tests' in out and 'low_tests' not in out,
                           'a test program the map does not name fails', out)

    print('check-layers-test: ' + ('all cases as expected' if failures == 0 else f'{failures} case(s) failed'))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
