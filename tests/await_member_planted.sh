#!/usr/bin/env bash
# The await check finds a member written across a wait, even split over lines, and
# nothing in comments or in a statement that reads a member after its co_await.
set -euo pipefail
check=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cat > "$dir/planted.cpp" <<'CPP'
QCoro::Task<> Page::load()
{
    QPointer self(this);
    const auto ok = co_await read(m_a); // m_b = co_await x
    m_clients =
        co_await readClients();
    m_rows.push_back(co_await readRow());
}
CPP
if out=$(bash "$check" "$dir"); then
  echo "the planted file passed"; exit 1
fi
lines=$(printf '%s\n' "$out" | sed 's/.*://' | tr '\n' ' ')
[ "$lines" = "6 7 " ] || { echo "expected lines 6 7, got: $out"; exit 1; }
