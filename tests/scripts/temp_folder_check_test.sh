#!/usr/bin/env bash
# CI's check of its temporary folder (scripts/check-temp-folder), after a driven-viewer test
# run with that folder as its TMPDIR: the test leaves nothing there (the demo document it
# makes, some 73 MB, included) and the check passes; a file and a folder left there fail the
# check, which names both.
#   temp_folder_check_test.sh TEST_PROGRAM FILTER CHECK WORK
set -uo pipefail
program=$1 filter=$2 check=$3 work=$4
rm -rf "$work"
mkdir -p "$work/tmp"
if ! TMPDIR="$work/tmp" "$program" --gtest_filter="$filter" --gtest_brief=1; then
  echo "FAIL: the driven test $filter failed"
  exit 1
fi
if ! "$check" "$work/tmp"; then
  echo "FAIL: the check failed after a driven test that should have left nothing"
  exit 1
fi
touch "$work/tmp/left.png"
mkdir "$work/tmp/trelmoss-left"
if said=$("$check" "$work/tmp" 2>&1); then
  echo "FAIL: the check passed over a folder with a file left in it"
  exit 1
fi
if ! grep -q "left.png" <<<"$said" || ! grep -q "trelmoss-left" <<<"$said"; then
  echo "FAIL: the check did not name what was left: $said"
  exit 1
fi
rm -rf "$work"
echo "the temporary folder check passed after the driven test and failed over what was left"
