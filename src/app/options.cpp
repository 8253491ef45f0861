// Command lines: GNU-style options and operands, decimal numbers and window sizes read strictly.
#include "app/options.h"

#include <cstdio>

#include "app/app.h"

static const KnownOption *FindKnown(const std::vector<KnownOption> &known, const std::string &name) {
  for (const KnownOption &entry : known) {
    if (name == entry.name) return &entry;
  }
  return nullptr;
}

static bool Refuse(std::string *error, const std::string &text) {
  *error = text;
  return false;
}

bool SplitCommandLine(int argc, char **argv, const std::vector<KnownOption> &known, std::vector<GivenOption> *options, std::vector<std::string> *operands, std::string *error) {
  bool optionsEnded = false;
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    const bool looksLikeOption = arg.size() > 1 && arg[0] == '-';
    if (optionsEnded || !looksLikeOption) {
      operands->push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    const size_t equals = arg.find('=');
    std::string name = arg.substr(0, equals);
    const KnownOption *entry = FindKnown(known, name);
    // X11 programs spell long options with one dash; those given so are read as their long form.
    if (!entry && name[1] != '-') entry = FindKnown(known, name = "-" + name);
    if (!entry) return Refuse(error, "unknown option " + Quoted(arg.substr(0, equals)));
    name = entry->name;
    std::string value;
    if (equals != std::string::npos) {
      if (!entry->takesValue) return Refuse(error, name + " takes no value");
      value = arg.substr(equals + 1);
    } else if (entry->takesValue) {
      if (i + 1 >= argc) return Refuse(error, name + " needs a value");
      value = argv[++i];
    }
    options->push_back({name, value});
  }
  return true;
}

bool ReadDecimal(const std::string &text, long low, long high, long *value) {
  if (text.empty() || text.size() > 10) return false;
  long n = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  if (n < low || n > high) return false;
  *value = n;
  return true;
}

bool ReadWindowSize(const std::string &text, int *width, int *height) {
  const size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ReadDecimal(text.substr(0, x), 0, 99999, &w) ||
      !ReadDecimal(text.substr(x + 1), 0, 99999, &h) || !WindowSideAllowed(w) || !WindowSideAllowed(h)) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool ReadResolution(const std::string &text, int *width, int *height) {
  const size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ReadDecimal(text.substr(0, x), 20, 2400, &w) ||
      !ReadDecimal(text.substr(x + 1), 15, 1800, &h) || w % 20 != 0 || h != w * 3 / 4) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

std::string Quoted(const std::string &text, size_t limit) {
  std::string shown = "\"";
  for (size_t i = 0; i < text.size() && i < limit; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
      shown += static_cast<char>(c);
    } else {
      char escaped[5];
      snprintf(escaped, sizeof escaped, "\\x%02X", c);
      shown += escaped;
    }
  }
  return shown + (text.size() > limit ? "\"..." : "\"");
}
