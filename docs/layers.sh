#!/usr/bin/env bash
# Draws docs/layers.png, the README's picture of the layers, from CMake's own target graph: the
# project's libraries (zendra_*) and its three programs, with Qt, SQLite, MariaDB, curl and ICU as
# one box each. Tests, benchmarks, the layer probes and the flags target are left out, and so is an
# arrow that others already imply (A -> B -> C drops A -> C), so each arrow is one step down.
#
#   bash docs/layers.sh [BUILD_DIR]    BUILD_DIR: a configured build (default: build)
#
# Needs Graphviz (dot, tred: the Debian package graphviz).
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Re-runs the build's configure step with the options it has, writing the graph beside it.
cmake --graphviz="$work/targets.dot" "$build" >/dev/null

python3 - "$work/targets.dot" >"$work/layers.dot" <<'EOF'
import re, sys

programs = {'zendra', 'zendra-cli', 'zendra-rewrited'}
# Helpers of tests, benchmarks and the screenshot, and the compile flags every target carries.
left_out = {'zendra_flags', 'zendra_bench_support', 'zendra_screenshot'}
outside = [(r'^Qt6?::', 'Qt 6'), (r'^SQLite::', 'SQLite'), (r'(MARIADB|libmariadb)', 'MariaDB'),
           (r'^CURL::', 'curl'), (r'^ICU::', 'ICU')]

labels, edges = {}, []
for line in open(sys.argv[1], encoding='utf-8'):
    node = re.match(r'\s*"(node\d+)" \[ label = "([^"]*)"', line)
    edge = re.match(r'\s*"(node\d+)" -> "(node\d+)"', line)
    if node:
        labels[node.group(1)] = node.group(2)
    elif edge:
        edges.append(edge.groups())

def kind(label):
    if label in programs:
        return 'program', label
    if label.startswith('zendra_') and label not in left_out:
        return ('gui' if label.startswith('zendra_gui') else 'core'), label
    for pattern, name in outside:
        if re.search(pattern, label):
            return 'outside', name
    return None, None

nodes, links = {}, set()
for source, target in edges:
    from_kind, from_name = kind(labels[source])
    to_kind, to_name = kind(labels[target])
    if from_kind in (None, 'outside') or to_kind is None:
        continue
    nodes[from_name], nodes[to_name] = from_kind, to_kind
    links.add((from_name, to_name))

style = {
    'program': 'shape=box, style="filled,bold", fillcolor="#c8e6c9"',
    'gui': 'shape=box, style="filled,rounded", fillcolor="#bbdefb"',
    'core': 'shape=box, style="filled,rounded", fillcolor="#fff3c4"',
    'outside': 'shape=box, style="filled,dashed", fillcolor="#eeeeee", fontcolor="#555555"',
}
print('digraph layers {')
print('  graph [rankdir=TB, nodesep=0.25, ranksep=0.45, fontname="Helvetica", fontsize=12,')
print('         label="an arrow: links (green: programs, blue: windows, yellow: core, grey: outside)",')
print('         labelloc=b];')
print('  node [fontname="Helvetica", fontsize=12, margin="0.12,0.04"];')
print('  edge [color="#555555", arrowsize=0.6];')
for name, k in sorted(nodes.items()):
    print(f'  "{name}" [{style[k]}];')
print('  { rank=same; ' + ' '.join(f'"{n}";' for n, k in sorted(nodes.items()) if k == 'program') + ' }')
print('  { rank=sink; ' + ' '.join(f'"{n}";' for n, k in sorted(nodes.items()) if k == 'outside') + ' }')
for source, target in sorted(links):
    print(f'  "{source}" -> "{target}";')
print('}')
EOF

tred "$work/layers.dot" | dot -Tpng -Gdpi=96 -o "$top/docs/layers.png"
echo "docs/layers.png written"
