// The names scripts and journals give the keys: the letters and the other keys the README's table uses.
#include <vector>

#include "app/app.h"

namespace {

struct KeyName {
  const char *name;
  int code;
};

// The keys besides the letters a..z, which are named by themselves.
const KeyName keyNames[] = {
    {"space", KEY_SPACE},     {"grave", KEY_TILDE},     {"1", KEY_1},         {"2", KEY_2},
    {"3", KEY_3},             {"4", KEY_4},             {"5", KEY_5},         {"6", KEY_6},
    {"7", KEY_7},             {"f1", KEY_F1},           {"f2", KEY_F2},       {"f5", KEY_F5},
    {"f6", KEY_F6},           {"shift_r", KEY_RSHIFT},  {"ctrl_r", KEY_RCONTROL},
    {"ctrl_l", KEY_LCONTROL}, {"escape", KEY_ESC},
};

// One letter's name each, kept for as long as the process runs so KeyNameOf can hand them out.
const char *const letterNames[26] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m",
                                     "n", "o", "p", "q", "r", "s", "t", "u", "v", "w", "x", "y", "z"};

}  // namespace

int KeyCodeOf(const std::string &name) {
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return KEY_A + (name[0] - 'a');
  for (const KeyName &k : keyNames) {
    if (name == k.name) return k.code;
  }
  return -1;
}

const char *KeyNameOf(int code) {
  if (code >= KEY_A && code <= KEY_Z) return letterNames[code - KEY_A];
  for (const KeyName &k : keyNames) {
    if (code == k.code) return k.name;
  }
  return nullptr;
}

const std::vector<int> &NamedKeys() {
  static const std::vector<int> codes = [] {
    std::vector<int> all;
    for (int code = KEY_A; code <= KEY_Z; code++) all.push_back(code);
    for (const KeyName &k : keyNames) all.push_back(k.code);
    return all;
  }();
  return codes;
}
