// Reading command lines the GNU way, shared by the program and the tools that link its library.
#pragma once

#include <string>
#include <vector>

#include "app/app.h"

// One option a program accepts: "--name", and whether a value follows it ("--name=V" or "--name V").
// A value that may be left out is "--name=V", or the next argument when that is a word not beginning
// with "-": a program that takes no operands can read it so.
struct KnownOption {
  std::string name;
  bool takesValue;
  bool valueOptional = false;
};

// One option as given: its name as listed, and its value ("" for a flag).
struct GivenOption {
  std::string name;
  std::string value;
};

// Splits the arguments after the program's name into options and operands, through the C library's
// getopt_long_only: "--" ends the options, a name may be cut short to any beginning only one option
// has, "-name" is read as "--name", as X11 programs spell long options. False with `error` (one line
// naming the option) for an unknown or ambiguous option, a missing value, or a value given to a flag.
bool SplitCommandLine(int argc, char **argv, const std::vector<KnownOption> &known, std::vector<GivenOption> *options,
                      std::vector<std::string> *operands, std::string *error);
// The settings' options (app/settings.cpp), kivra's or (`recorder`) kivra-record's, as
// SplitCommandLine knows them.
std::vector<KnownOption> SettingOptions(bool recorder);
// The setting whose option (or negation) an option's name ("--smooth") is; nullptr for none.
const Setting *SettingOfOption(const std::string &name, bool recorder);
// The option's value in `layer`; false for a value other than the setting's `wanted`.
bool ReadSettingOption(const Setting &setting, const GivenOption &given, SettingLayer *layer);
// Plain decimal digits, at most ten, for a value from low to high.
bool ReadDecimal(const std::string &text, long low, long high, long *value);
// "WIDTHxHEIGHT", each side one the window allows.
bool ReadWindowSize(const std::string &text, int *width, int *height);
// The width of "WIDTHxHEIGHT", one of the work picture's sizes F5 and F6 step through: 20x15 to 2400x1800 by 20x15.
bool ReadResolution(const std::string &text, long *width);
// The text with the blanks around it (spaces, tabs, carriage returns) left out.
std::string TrimBlanks(const std::string &text);
// Outside text made safe to print: printable ASCII kept, every other byte as \xNN, and a long text
// cut to its first `limit` characters with "..." after, all in double quotes.
std::string Quoted(const std::string &text, size_t limit = 40);
