# What the Windows tests under Wine share about a Wine prefix (sourced by
# installer_test.sh and wic_test.sh): reading and checking registry values,
# and the prefix's registry and files before and after, compared. They use
# $here (this folder), $work (the test's temporary folder, with the prefix in
# $work/prefix and HOME in $work/home), WINEPREFIX, and the test's function
# fail MESSAGE.

# reg_get KEY [NAME]: the value's data as `wine reg query` prints it (the
# default value without NAME); fails when the key or value is missing.
reg_get() {
  local key=$1 out
  if [ $# -eq 1 ]; then
    out=$(wine reg query "$key" /ve 2>/dev/null) || return 1
    set -- "$key" "(Default)"
  else
    out=$(wine reg query "$key" /v "$2" 2>/dev/null) || return 1
  fi
  printf '%s\n' "$out" | tr -d '\r' | awk -v head="    $2    " '
    index($0, head) == 1 { rest = substr($0, length(head) + 1); sub(/^REG_[A-Z_]+    /, "", rest); sub(/^REG_[A-Z_]+ *$/, "", rest); print rest; found = 1 }
    END { exit !found }'
}
# expect_reg KEY NAME|"" VALUE: the value is there and holds VALUE.
expect_reg() {
  local got
  if [ -n "$2" ]; then got=$(reg_get "$1" "$2"); else got=$(reg_get "$1"); fi ||
    { fail "$1 ${2:-(default)}: missing"; return; }
  [ "$got" = "$3" ] || fail "$1 ${2:-(default)}: '$got', not '$3'"
}
# snapshot NAME: the prefix's registry (keys and values, without Wine's time
# stamps) and its files with their sizes, once every Wine process has ended.
snapshot() {
  wineserver -w
  for hive in system user userdef; do
    awk -v hive=$hive -f "$here/reg_lines.awk" "$WINEPREFIX/$hive.reg"
  done | LC_ALL=C sort >"$work/$1.reg"
  (cd "$work" && find prefix/drive_c home -printf '%p %s\n' | LC_ALL=C sort) >"$work/$1.files"
}
# same_as_before BEFORE AFTER [IGNORED-LINE-REGEX]: the registry and the files
# are as they were, but for the lines the regex matches and for what Wine and
# NSIS change of their own accord: Wine's network cards and device classes
# (display adapters, monitors), enumerated afresh at each start, and the folder ~nsuN.tmp in the
# temporary folder, where the uninstaller ran its copy of itself (the copy asks
# to be deleted at the next boot, which deletes the file and leaves the folder).
wine_noise='^system:\[Software\\\\Microsoft\\\\Windows NT\\\\CurrentVersion\\\\NetworkCards[]\\]'
wine_noise+='|^system:\[System\\\\CurrentControlSet\\\\Control\\\\Class\\\\'
same_as_before() {
  local ignored="$wine_noise${3:+|$3}"
  if ! diff <(grep -Ev "$ignored" "$work/$1.reg") <(grep -Ev "$ignored" "$work/$2.reg") >"$work/reg.diff"; then
    fail "the registry differs from before:"
    head -n 40 "$work/reg.diff" >&2
  fi
  local copy='^prefix/drive_c/users/[^/]+/Temp/~nsu[0-9A-Z]*\.tmp( |/)'
  if ! diff <(grep -Ev "$copy" "$work/$1.files") <(grep -Ev "$copy" "$work/$2.files") >"$work/files.diff"; then
    fail "the files differ from before:"
    head -n 40 "$work/files.diff" >&2
  fi
}
