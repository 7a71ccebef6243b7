# A Wine registry file (system.reg, user.reg, userdef.reg) as one line per key
# and one per value, HIVE:[KEY] and HIVE:[KEY]<TAB>VALUE, without the time
# stamps Wine writes, so that two states of a prefix compare with diff.
#   awk -v hive=system -f reg_lines.awk system.reg
/^#/ || /^$/ || /^WINE REGISTRY/ { next }
/^\[/ {
  key = $0
  sub(/\] [0-9]+$/, "]", key)
  print hive ":" key
  next
}
{
  line = $0
  # A long value goes on over lines that end with a backslash.
  while (line ~ /\\$/ && (getline more) > 0) {
    sub(/\\$/, "", line)
    sub(/^ +/, "", more)
    line = line more
  }
  print hive ":" key "\t" line
}
