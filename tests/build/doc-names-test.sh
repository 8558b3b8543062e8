#!/usr/bin/env bash
# scripts/check-doc-names.py on a fixture guide (doc_names/guide.md) over a small fixture
# tree: it reports exactly the names the tree lacks (expected.txt), none of the names it
# has or of the tokens that are no names, and it refuses an allow-list entry without a
# reason or one no longer needed.
#   tests/build/doc-names-test.sh SOURCE_DIR WORK_DIR
set -u
check=$1/scripts/check-doc-names.py work=$2
cd "$(dirname "$0")/doc_names" || exit 1
mkdir -p "$work"
failed=0

python3 "$check" --root tree --allow allow.txt guide.md >"$work/out.txt"
status=$?
if [ "$status" -ne 1 ] || ! diff -u expected.txt "$work/out.txt"; then
  echo "FAIL: the fixture guide: status $status (want 1), its report above against expected.txt"
  failed=1
fi

printf '%s\n' 'AllowedStranger  # named on purpose' 'NoReason' 'NoLongerNamed  # once named' \
  >"$work/allow.txt"
python3 "$check" --root tree --allow "$work/allow.txt" guide.md >"$work/out.txt"
status=$?
for want in "allow.txt:2: \`NoReason\` has no reason after '#'" \
  "allow.txt:3: \`NoLongerNamed\` is no longer needed; remove it from the allow-list"; do
  if [ "$status" -ne 1 ] || ! grep -qF "$want" "$work/out.txt"; then
    echo "FAIL: the allow-list's problems: status $status, want a line ending '$want' in:"
    cat "$work/out.txt"
    failed=1
  fi
done
exit "$failed"
