#!/usr/bin/env bash
# Lists every statement of the screens (src/pages, src/widgets, src/ui) that names a member
# before its `co_await`: `m_x = co_await f();` or `m_list.push_back(co_await f());` write
# into the object after the wait, before any check that it still exists. Await into a local,
# check the guard, then assign. Run by the test command.
#   scripts/await_member_check.sh [FOLDER...]   default: the three folders above
# Prints "file:line" per offender and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ $# -eq 0 ]; then
  set -- "$root/src/pages" "$root/src/widgets" "$root/src/ui"
fi
python3 - "$@" <<'PY'
import os, re, sys

MEMBER = re.compile(r'\bm_\w+|\bthis\s*->')

def strip(text):
    # Comments and literals go first (keeping line breaks) so that their words do not count.
    text = re.sub(r'//[^\n]*', '', text)
    text = re.sub(r'/\*.*?\*/', lambda m: re.sub(r'[^\n]', ' ', m.group(0)), text, flags=re.S)
    return re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', '""', text)

def offenders(path):
    code = strip(open(path, encoding='utf-8', errors='replace').read())
    found = []
    start = 0
    for match in re.finditer(r'[;{}]', code + ';'):
        statement = code[start:match.start()]
        at = statement.find('co_await')
        if at >= 0 and MEMBER.search(statement[:at]):
            found.append(code.count('\n', 0, start + at) + 1)
        start = match.end()
    return found

bad = 0
for top in sys.argv[1:]:
    for folder, _, names in sorted(os.walk(top)):
        for name in sorted(names):
            if name.endswith(('.cpp', '.h')):
                path = os.path.join(folder, name)
                for line in offenders(path):
                    print(f'{os.path.relpath(path)}:{line}')
                    bad += 1
if bad:
    print(f'{bad} statement(s) touch a member before their co_await', file=sys.stderr)
    sys.exit(1)
PY
