// Command lines: GNU-style options and operands, decimal numbers and window sizes read strictly.
#include "app/options.h"

#include <getopt.h>

#include <cstdio>

#include "app/app.h"

// getopt's number for the k-th known option: past every character it returns for itself.
static const int FIRST_OPTION = 256;

static std::string NameOf(const std::string &option) { return option.substr(option[1] == '-' ? 2 : 1); }

// An option getopt did not take: unknown, or the beginning of more than one.
static std::string Unknown(const std::vector<KnownOption> &known, const std::string &arg) {
  const std::string given = arg.substr(0, arg.find('='));
  const std::string name = NameOf(given);
  std::string matches;
  int count = 0;
  for (const KnownOption &option : known) {
    if (NameOf(option.name).compare(0, name.size(), name) != 0) continue;
    matches += (count++ ? ", " : "") + option.name;
  }
  if (count > 1) return "option " + Quoted(given) + " is ambiguous (" + matches + ")";
  return "unknown option " + Quoted(given);
}

bool SplitCommandLine(int argc, char **argv, const std::vector<KnownOption> &known, std::vector<GivenOption> *options,
                      std::vector<std::string> *operands, std::string *error) {
  std::vector<std::string> names;
  for (const KnownOption &option : known) names.push_back(NameOf(option.name));
  std::vector<option> table;
  for (size_t k = 0; k < known.size(); k++) {
    const int argument = known[k].valueOptional ? optional_argument : known[k].takesValue ? required_argument : no_argument;
    table.push_back({names[k].c_str(), argument, nullptr, FIRST_OPTION + static_cast<int>(k)});
  }
  table.push_back({nullptr, 0, nullptr, 0});
  // In order, operands as they come; its own messages off: the error is one line of ours.
  optind = 0;
  opterr = 0;
  for (;;) {
    const int got = getopt_long_only(argc, argv, "-:", table.data(), nullptr);
    if (got == -1) break;
    if (got == 1) {
      operands->push_back(optarg);
    } else if (got == ':') {
      *error = known[optopt - FIRST_OPTION].name + " needs a value";
      return false;
    } else if (got == '?') {
      *error = optopt >= FIRST_OPTION ? known[optopt - FIRST_OPTION].name + " takes no value"
               : optopt ? "unknown option " + Quoted(std::string("-") + static_cast<char>(optopt))
                        : Unknown(known, argv[optind - 1]);
      return false;
    } else {
      const KnownOption &option = known[got - FIRST_OPTION];
      // Operands come back one by one, in order: the next argument is still where it was.
      if (!optarg && option.valueOptional && optind < argc && argv[optind][0] != '-' && argv[optind][0]) {
        optarg = argv[optind++];
      }
      options->push_back({option.name, optarg ? optarg : ""});
    }
  }
  for (int i = optind; i < argc; i++) operands->push_back(argv[i]);
  return true;
}

bool ReadDecimal(const std::string &text, long low, long high, long *value) {
  // Leading zeros count towards the ten characters: "00000000012" is refused.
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

// "WIDTHxHEIGHT", each side plain decimal digits from its low to its high; nothing written otherwise.
static bool ReadSides(const std::string &text, const long (&low)[2], const long (&high)[2], int *width, int *height) {
  const size_t x = text.find('x');
  long w = 0, h = 0;
  if (x == std::string::npos || !ReadDecimal(text.substr(0, x), low[0], high[0], &w) ||
      !ReadDecimal(text.substr(x + 1), low[1], high[1], &h)) {
    return false;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
  return true;
}

bool ReadWindowSize(const std::string &text, int *width, int *height) {
  return ReadSides(text, {1, 1}, {MAX_WINDOW_SIDE, MAX_WINDOW_SIDE}, width, height);
}

bool ReadResolution(const std::string &text, long *width) {
  int w = 0, h = 0;
  if (!ReadSides(text, {20, 15}, {2400, 1800}, &w, &h) || w % 20 != 0 || h != PictureHeight(w)) return false;
  *width = w;
  return true;
}

std::string TrimBlanks(const std::string &text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \t\r") + 1 - first);
}

std::string Quoted(const std::string &text, size_t limit) {
  std::string shown = "\"";
  for (size_t i = 0; i < text.size() && i < limit; i++) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Quotes and backslashes are escaped too, a quote as \x22, so the closing quote stays
    // unambiguous.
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
