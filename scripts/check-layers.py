#!/usr/bin/env python3
"""The layer check: every library and program of the tree against the library table of the map.

The map (docs/ARCHITECTURE.md, "Libraries and their order") lists the libraries from the bottom up,
each with the libraries of ours it links. This check reads that table and the build tree's list of
targets (<build>/layers/targets.txt, written by the top-level CMakeLists.txt: each target's folder,
files and links) and fails when
  - a library or program of the tree is missing from the table, or the table names one the tree does
    not build (but for the back ends a configuration leaves out);
  - the table lists a library as linking one that is not below it in the table;
  - a target links a library of ours that its row does not name, or does not link one its row names;
  - a file of a target includes a header of another target that does not lie below it (in the
    closure of the table's links), unless the table of allowed includes below it in the map states
    that include with its reason (and an include that table states is no longer made);
  - a source file of the product folders belongs to no target, or to another target than the one of
    its folder (the nearest folder above it with a CMakeLists.txt: a file's folder tells its library);
  - a test program of the tree (<build>/layers/test-programs.txt) is not named in the map.
Each fault names the file and the line, or the table's row.

Usage: check-layers.py <build directory> [<source directory>]
"""

import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*["<]([^">]+)[">]')
BACKTICKED = re.compile(r'`([^`]+)`')
SOURCE_SUFFIXES = ('.h', '.hpp', '.inl', '.cpp', '.c', '.cc', '.S')


def table_rows(lines, heading):
    """The cells of the first table after the heading line (without its header and rule rows)."""
    try:
        start = next(i for i, line in enumerate(lines) if line.strip() == heading)
    except StopIteration:
        return None
    rows = []
    in_table = False
    for number, line in enumerate(lines[start + 1:], start + 2):
        if line.startswith('|'):
            in_table = True
            cells = [cell.strip() for cell in line.strip().strip('|').split('|')]
            rows.append((number, cells))
        elif in_table:
            break
        elif line.startswith('#'):
            break
    # The header row and the rule below it.
    return rows[2:]


def read_map(map_path, faults):
    with open(map_path, encoding='utf-8') as f:
        lines = f.read().splitlines()
    rows = table_rows(lines, '## Libraries and their order')
    if not rows:
        sys.exit(f'check-layers: no library table under "## Libraries and their order" in {map_path}')
    order = []
    row_links = {}
    row_line = {}
    for number, cells in rows:
        names = BACKTICKED.findall(cells[0])
        if len(cells) < 3 or len(names) != 1:
            sys.exit(f'{map_path}:{number}: a library row is "| `name` | folders | links |"')
        order.append(names[0])
        row_line[names[0]] = number
        row_links[names[0]] = cells[2]
    known = set(order)
    links = {}
    for name in order:
        below = set(order[:order.index(name)])
        links[name] = []
        for dep in BACKTICKED.findall(row_links[name]):
            if dep not in known:
                continue  # an option or an outside library written in backticks
            if dep not in below:
                faults.append(f'{map_path}:{row_line[name]}: the table has {name} link {dep}, '
                              f'which is not listed below it')
            links[name].append(dep)

    allowed = []
    allowed_rows = table_rows(lines, '### Includes across the order')
    for number, cells in allowed_rows or []:
        files = BACKTICKED.findall(cells[0]) if cells else []
        headers = BACKTICKED.findall(cells[1]) if len(cells) > 1 else []
        if not files or not headers or len(cells) < 3 or not cells[2]:
            sys.exit(f'{map_path}:{number}: an allowed include is "| `files` | `header` | why |"')
        allowed.append((files, headers))
    return order, links, row_line, allowed


def read_targets(targets_path, source_dir):
    """target -> (folder, [files below the source root], [linked names])."""
    targets = {}
    with open(targets_path, encoding='utf-8') as f:
        for line in f:
            parts = line.rstrip('\n').split('\t')
            if len(parts) < 3:
                continue
            name, folder, kind, items = parts[0], parts[1], parts[2], [p for p in parts[3:] if p]
            entry = targets.setdefault(name, (folder, [], []))
            if kind == 'sources':
                for item in items:
                    path = item if os.path.isabs(item) else os.path.join(folder, item)
                    path = os.path.normpath(path)
                    rel = os.path.relpath(path, source_dir)
                    if rel.startswith('..') or not rel.endswith(SOURCE_SUFFIXES):
                        continue  # generated files (unity batches) and files of other kinds
                    entry[1].append(rel)
            elif kind == 'links':
                entry[2].extend(items)
    return targets


def closure(name, links):
    seen = set()
    stack = list(links.get(name, []))
    while stack:
        dep = stack.pop()
        if dep in seen:
            continue
        seen.add(dep)
        stack.extend(links.get(dep, []))
    return seen


def main():
    if len(sys.argv) < 2:
        sys.exit('usage: check-layers.py <build directory> [<source directory>]')
    build_dir = sys.argv[1]
    source_dir = os.path.abspath(sys.argv[2] if len(sys.argv) > 2
                                 else os.path.join(os.path.dirname(__file__), '..'))
    map_path = os.path.join(source_dir, 'docs', 'ARCHITECTURE.md')
    map_name = 'docs/ARCHITECTURE.md'
    targets_path = os.path.join(build_dir, 'layers', 'targets.txt')
    if not os.path.isfile(targets_path):
        sys.exit(f'check-layers: no {targets_path} (configure the tree with CMake first)')

    faults = []
    order, links, row_line, allowed = read_map(map_path, faults)
    faults = [fault.replace(map_path, map_name) for fault in faults]
    targets = read_targets(targets_path, source_dir)
    known = set(order)

    for name in targets:
        if name not in known:
            faults.append(f'{map_name}: the table has no row for {name} '
                          f'({os.path.relpath(targets[name][0], source_dir)}/)')
    for name in order:
        if name not in targets and not name.startswith(('gs_vk', 'gs_gl')):
            faults.append(f'{map_name}:{row_line[name]}: the table names {name}, which the tree does not build')

    # Links: what the build links against what the row says.
    for name, (_, _, linked) in targets.items():
        if name not in known:
            continue
        ours = {item for item in linked if item in known}
        listed = {dep for dep in links[name] if dep in targets}
        for dep in sorted(ours - listed):
            where = 'it does not lie below it' if dep not in closure(name, links) else 'it lies below, but the row does not name it'
            faults.append(f'{name} links {dep}, which the table does not list for it ({where})')
        for dep in sorted(listed - ours):
            faults.append(f'{map_name}:{row_line[name]}: the table has {name} link {dep}, which it does not')

    # Includes: every file of a target includes only its own target's headers and those below it.
    owner = {}
    for name, (_, files, _) in targets.items():
        for rel in files:
            owner.setdefault(rel, name)
    below = {name: closure(name, links) for name in order}
    used_allowances = set()
    include_count = 0
    for name, (_, files, _) in sorted(targets.items()):
        if name not in known:
            continue
        for rel in sorted(set(files)):
            path = os.path.join(source_dir, rel)
            try:
                with open(path, encoding='utf-8', errors='replace') as f:
                    text = f.read().splitlines()
            except OSError:
                continue
            for number, line in enumerate(text, 1):
                match = INCLUDE.match(line)
                if not match:
                    continue
                included = match.group(1)
                candidates = [os.path.normpath(os.path.join(os.path.dirname(rel), included)),
                              os.path.normpath(included)]
                header = next((c for c in candidates if c in owner), None)
                if header is None:
                    continue
                include_count += 1
                target = owner[header]
                if target == name or target in below[name]:
                    continue
                allowance = next((i for i, (patterns, headers) in enumerate(allowed)
                                  if any(fnmatch.fnmatch(rel, p) for p in patterns) and header in headers), None)
                if allowance is not None:
                    used_allowances.add(allowance)
                    continue
                faults.append(f'{rel}:{number}: {name} includes {header} of {target}, '
                              f'which does not lie below it')
    # Every source file of the product folders belongs to a library or program: its folder tells which.
    # A folder whose CMake list this configuration leaves out (a back end switched off) is skipped.
    configured = {os.path.relpath(folder, source_dir) for folder, _, _ in targets.values()}

    def left_out(rel):
        folder = os.path.dirname(rel)
        while folder:
            if os.path.isfile(os.path.join(source_dir, folder, 'CMakeLists.txt')):
                return folder not in configured
            folder = os.path.dirname(folder)
        return False

    folders = sorted({rel.split(os.sep)[0] for rel in owner})
    for folder in folders:
        for root, _, names in os.walk(os.path.join(source_dir, folder)):
            for file_name in sorted(names):
                rel = os.path.relpath(os.path.join(root, file_name), source_dir)
                if rel.endswith(SOURCE_SUFFIXES) and rel not in owner and not left_out(rel):
                    faults.append(f'{rel}: belongs to no library or program of the tree')
    # A file's folder tells its library: no library takes files from the folder of another.
    def list_folder(rel):
        folder = os.path.dirname(rel)
        while folder:
            if os.path.isfile(os.path.join(source_dir, folder, 'CMakeLists.txt')):
                return folder
            folder = os.path.dirname(folder)
        return None

    for name, (folder, files, _) in sorted(targets.items()):
        if name not in known:
            continue
        own = os.path.relpath(folder, source_dir)
        for rel in sorted(set(files)):
            home = list_folder(rel)
            if home is not None and home != own:
                faults.append(f'{rel}: built into {name} ({own}/), but its folder is {home}/')
    for index, (patterns, headers) in enumerate(allowed):
        if index not in used_allowances:
            faults.append(f'{map_name}: the allowed include of {", ".join(headers)} from '
                          f'{", ".join(patterns)} is no longer made (drop its row)')

    for name in order:
        if name in targets and not targets[name][1]:
            faults.append(f'{name}: no source file listed for it in {targets_path} (the list is not the tree\'s)')
    # The map names every test program of the tree (tests/CMakeLists.txt lists them).
    programs_path = os.path.join(build_dir, 'layers', 'test-programs.txt')
    if os.path.isfile(programs_path):
        with open(map_path, encoding='utf-8') as f:
            named = set(re.findall(r'`([A-Za-z0-9_]+)`', f.read()))
        with open(programs_path, encoding='utf-8') as f:
            for program in sorted({line.strip() for line in f if line.strip()}):
                if program not in named:
                    faults.append(f'{map_name}: names no test program {program} ("Test programs")')
    if include_count == 0:
        faults.append(f'check-layers: no include of our own headers found (the list of files is empty or wrong)')

    if faults:
        for fault in faults:
            print(fault, file=sys.stderr)
        print(f'check-layers: {len(faults)} fault(s)', file=sys.stderr)
        return 1
    print(f'check-layers: {len(targets)} targets as the map\'s table orders them, '
          f'{include_count} includes of our own headers, none upwards')
    return 0


if __name__ == '__main__':
    sys.exit(main())
