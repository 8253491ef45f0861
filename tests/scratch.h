// Scratch directories for the tests, under $TMPDIR when it is set (scripts/test points it at one
// directory of its own, removed however the run ends, Ctrl+C included), else under /tmp.
#pragma once

#include <stdlib.h>

#include <string>

// A new directory named `name`-XXXXXX; "" when it could not be made.
inline std::string MakeScratchDirectory(const char *name) {
  const char *base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + name + "-XXXXXX";
  return mkdtemp(pattern.data()) ? pattern : "";
}
