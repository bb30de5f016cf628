#!/usr/bin/env bash
# Lists every `catch` under src/ that hides its failure: a block that neither logs it, nor
# rethrows, nor says in a comment why nothing is logged. Run by the test command.
#   scripts/catch_check.sh [FOLDER]   default: src
# Prints "file:line" per offender and exits 1 when there is one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
python3 - "${1:-$root/src}" <<'PY'
import os, re, sys

# A logging call in the block: the best-effort helpers, the diagnostic log, Qt's warnings.
LOGS = re.compile(r'\b(runBestEffort\w*|logSwallowedFailure|SyncFileLogger|qWarning|qCritical)\b')
CATCH = re.compile(r'\bcatch\s*\(')

def strip_strings(text):
    # Blanks string and character literals (keeping their length) so braces inside them do not count.
    return re.sub(r'"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'', lambda m: ' ' * len(m.group(0)), text)

def offenders(path):
    text = open(path, encoding='utf-8', errors='replace').read()
    code = strip_strings(text)
    found = []
    for match in CATCH.finditer(code):
        line_start = code.rfind('\n', 0, match.start()) + 1
        if code[line_start:match.start()].lstrip().startswith('//'):
            continue
        open_brace = code.find('{', match.end())
        depth, at = 0, open_brace
        while at < len(code):
            if code[at] == '{':
                depth += 1
            elif code[at] == '}':
                depth -= 1
                if depth == 0:
                    break
            at += 1
        line_end = code.find('\n', open_brace)
        block = code[match.start():at + 1]
        said = '//' in code[match.start():line_end] or '//' in block or '/*' in block
        if not (said or re.search(r'\bthrow\b', block) or LOGS.search(block)):
            found.append(code.count('\n', 0, match.start()) + 1)
    return found

bad = 0
for folder, _, names in sorted(os.walk(sys.argv[1])):
    for name in sorted(names):
        if name.endswith(('.cpp', '.h')):
            path = os.path.join(folder, name)
            for line in offenders(path):
                print(f'{os.path.relpath(path)}:{line}')
                bad += 1
if bad:
    print(f'{bad} catch block(s) neither log, rethrow nor say why', file=sys.stderr)
    sys.exit(1)
PY
