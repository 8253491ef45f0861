# Turns CTest's progress into one short line a group of tests, printed when the group's last test ends:
#   awk -v failed=FILE -f test-report.awk ALONE NAMES -
# ALONE lists the tests that are groups of their own, NAMES every test of the run; any other test's
# group is its name up to the first dot (a GoogleTest suite). The failed tests' names go to FILE.
FILENAME == ARGV[1] { alone[$0] = 1; next }
FILENAME == ARGV[2] {
  g = group($0)
  if (!(g in size)) order[++groups] = g
  size[g]++
  next
}
/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: / {
  line = $0
  sub(/^ *[0-9]+\/[0-9]+ +Test +#[0-9]+: /, "", line)
  name = line
  sub(/ .*/, "", name)
  g = group(name)
  seconds[g] += $(NF - 1)
  if (line ~ /\*\*\*Not Run \(Disabled\)/ || line ~ /\*\*\*Skipped/) {
    skipped[g]++
  } else if (line !~ / Passed +[0-9.]+ sec$/) {
    outcome = line
    sub(/^[^*]*\*\*\*/, "", outcome)
    sub(/ +[0-9.]+ sec$/, "", outcome)
    bad[g]++
    badNames[g] = badNames[g] " " name
    outcomes[g] = outcome
    print name " (" outcome ")" >> failed
  }
  if (++done[g] == size[g]) Report(g)
  next
}
END {
  for (i = 1; i <= groups; i++) {
    g = order[i]
    if (done[g] < size[g]) printf "  ??    %s (%d of %d tests ran)\n", g, done[g], size[g]
  }
}

function group(name, cut) {
  if (name in alone) return name
  cut = index(name, ".")
  return cut ? substr(name, 1, cut - 1) : name
}

function Report(g, counted, extra) {
  counted = size[g] == 1 ? "" : size[g] " tests, "
  extra = skipped[g] ? ", " skipped[g] " skipped" : ""
  if (bad[g] && size[g] == 1) {
    printf "  FAIL  %s (%s, %.1f s)\n", g, outcomes[g], seconds[g]
  } else if (bad[g]) {
    printf "  FAIL  %s (%s%d failed%s, %.1f s):%s\n", g, counted, bad[g], extra, seconds[g], badNames[g]
  } else if (skipped[g] == size[g]) {
    printf "  skip  %s\n", g
  } else {
    printf "  ok    %s (%s%.1f s%s)\n", g, counted, seconds[g], extra
  }
  fflush()
}
