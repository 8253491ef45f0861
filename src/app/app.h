// The shared state every subsystem reads: parameters, modes, status lines, bitmaps and font, the switch
// between the forms, the start-up files and the input as the stages see it.
#pragma once

#include <allegro.h>

#include <map>
#include <string>
#include <vector>

#include "app/random.h"

//---------------------------------------------------------------- Forms
// The one switch between the forms: false selects the reference forms everywhere (the standard rand,
// the library's primitives, per-pixel calls), which the fast forms match bit for bit; true, the
// program's setting, lets CurrentForms() (render/render.h) choose each fast form where it may run.
extern bool useFastPaths;
// Every draw of the program goes through here; the standard rand is the reference form.
inline int Random() { return useFastPaths ? FastRand() : rand(); }

//---------------------------------------------------------------- Tunables (app/params.cpp)
// Signed ints with their initial values in params.cpp. The keys step them within the bounds of the
// command table in controls/keys.cpp, one step per command; kivra.cfg, the options, a look and a
// journal set them through their rows of SETTINGS (app/settings.cpp).
extern int RESX;                    // work and filter bitmap width, pixels; 20..2400 by 20 (F5/F6)
extern int RESY;                    // their height, always PictureHeight(RESX); 15..1800 by 15 (F5/F6)
extern int ARESX;                   // window width, pixels
extern int ARESY;                   // window height, pixels
extern int NUME;                    // entity records in use, 0..10000 by 10 (R/F)
extern int displayFPS;              // exactly 1 draws the frame-rate line
extern int entitySpeedFactor;       // divisor of a new particle's random velocity, 10..10000 by 10 (U/J)
extern int entityAccelFactor;       // divisor of its random acceleration, 10..10000 by 10 (I/K)
extern int automaticProgression;    // 1: a saturated entity that does not respawn bursts; 0 or 1 (Z)
extern int lineSize;                // size of every shape, pixels, 1..200 (O/L)
extern int entityBaseColor;         // lowest channel of a respawned entity; fixed
extern int entityRandomColor;       // span of the random amount added to it; fixed
extern int entityChainProbability;  // a saturated entity bursts with chance (this + 1) in 100; fixed
extern int entityMaxExplosion;      // most particles one burst makes; fixed
extern int colorInc;                // percent every channel is scaled by each frame, 100..200 (T/G)
extern int colorVar;                // span of the random extra percent, 1..200 (Y/H)
extern int blurRadius;              // fade scatter span, pixels, odd, 1 and up; 3 and up scatter (Q/A, +-2)
extern int blurFade;                // fade divisor in percent: c becomes c * 100 / blurFade; 1 and up
                                    //   (W/S), shown to the user as blurFade - 100
extern int blurProbability;         // percent chance that a pixel fades in a frame, 0..100 by 2; 0
                                    //   switches the fade off (E/D)
extern int antiAliasGlow;           // divisor of the filter's 3x3 sum, 1..8 (F1/F2), shown as 9 - it
extern int maxFPS;                  // at most this many frames a second, 0 or less never waits; no key
extern int fullscreen;              // exactly 1 fills the desktop at its own size instead of the window; no key
extern int monitor;                 // the monitor a full screen fills, counted from 0 in the X server's
                                    //   list; any other number: the one under the pointer; no key
extern int smooth;                  // exactly 1 stretches the picture onto the window smoothly
                                    //   instead of in blocks; no key
extern int aspect;                  // how the picture's shape meets the window's, ASPECT_*; no key
extern int glow;                    // the halo added around the window's lit pixels, 0 (none, the
                                    //   picture as it is) .. GLOW_MAX (brightest); no key
constexpr int GLOW_MAX = 16;
extern int threadCount;             // render threads asked for, 1..64; 0, the default, for one per
                                    //   processor the process may run on, at most 8; no key

// Playing to the sound: the [Audio] section of kivra.cfg, which controls/playing.cpp reads.
extern int audioSensitivity;    // percent, 1..100: an onset bursts when its strength reaches
                                //   100 / this (100: every onset heard)
extern int audioAutomaticGain;  // exactly 1 steers by the bands' levels after the automatic gain,
                                //   0 by their plain amplitudes
extern int audioOffsetMs;       // -1000..1000: the picture later (+) or earlier (-) than the sound;
                                //   live, the picture cannot run ahead of what was heard: below 0 is 0
extern int audioBassSize;       // depth, percent, of "bass_size": bass swells the entities
extern int audioBassSpeed;      // depth of "bass_speed": bass quickens new particles (a smaller divisor)
extern int audioTrebleFade;     // depth of "treble_fade": treble fades the trails faster

// The work picture's height at `width`: its shape is always 4:3.
constexpr int PictureHeight(int width) { return width * 3 / 4; }

//---------------------------------------------------------------- Modes (app/params.cpp)
// Entity shapes, the values of entityType: rows of the shapes' table (ENTITY_SHAPES, render/render.h).
constexpr int SHAPE_HALF_SQUARE = 0;  // the motion ribbon
constexpr int SHAPE_SOLID_CIRCLE = 1;
constexpr int SHAPE_SPHERE = 2;
constexpr int SHAPE_HOLLOW_SQUARE = 3;
constexpr int SHAPE_FILLED_SQUARE = 4;

// Filter modes, the values of antiAliasMode: rows of the filter's table (FILTER_MODES, render/render.h).
constexpr int FILTER_OFF = 0;
constexpr int FILTER_ANTI_ALIAS = 1;
constexpr int FILTER_CIRCULAR = 2;
constexpr int FILTER_RINGS = 3;  // "Circular reference mode"
constexpr int FILTER_DISCO = 4;
constexpr int FILTER_DISCO_II = 5;
constexpr int FILTER_WATER = 6;

// The names kivra.cfg and looks give the shapes and the filter modes, in the order of their constants.
constexpr const char *SHAPE_NAMES[] = {"ribbon", "circle", "sphere", "hollow-square", "square"};
constexpr const char *FILTER_NAMES[] = {"off", "anti-alias", "circular", "rings", "disco", "disco-2", "water"};

extern int entityType;      // the shape every live entity is drawn in, SHAPE_* (X C V B N)
extern int filterInverse;   // 1: filter output inverted, overlay text black (the key left of 1)
extern int antiAliasMode;   // FILTER_* (keys 1..7)

// The values of aspect: the picture stretched over the whole window, or kept in its shape and
// filling the window (what overflows cropped), or fitting in it (black bars beside it).
constexpr int ASPECT_STRETCH = 0;
constexpr int ASPECT_FILL = 1;
constexpr int ASPECT_FIT = 2;
constexpr int ASPECT_COUNT = 3;
constexpr const char *ASPECT_NAMES[ASPECT_COUNT] = {"stretch", "fill", "fit"};  // as kivra.cfg and --aspect name them

//---------------------------------------------------------------- Status lines (set by controls/keys.cpp)
constexpr int STATUS_CHARS = 50;
extern int keydelay;                    // frames the status lines are still drawn: 10 after a command,
                                        //   counted down by the overlay; above 6 holds back repeats
extern int textcol;                     // overlay text colour of this frame, white or black
extern char topline[STATUS_CHARS + 1];  // first status line, plain text
extern char botline[STATUS_CHARS + 1];  // second status line, plain text

//---------------------------------------------------------------- Bitmaps and font (made by program/startup.cpp)
// A command may replace both bitmaps between drawing and presentation: never keep a copy of a handle.
extern BITMAP *buffer;  // the work bitmap, RESX x RESY: shapes, brush and fade draw here; only
                        //   Space clears it
extern BITMAP *temp;    // the filter bitmap, RESX x RESY: the filter's output, presented instead of
                        //   buffer while a filter mode is on (the fast form makes the filter's rows
                        //   straight from buffer as the stretch takes them and leaves it alone)
extern FONT *bfont;     // the overlay font: bfont.pcx, or the built-in one when that is unusable

//---------------------------------------------------------------- Frame rate (program/frame.cpp)
extern int frameCount;  // frames completed; only its parity is read, so it may wrap
extern long lastClock;  // ClockMs() when the current two-frame measurement began
extern int fps;         // the frame rate last measured, drawn in the frame-rate line

//---------------------------------------------------------------- Start-up files and bitmaps
// Both bitmaps anew at a virtual size, black; false (and the old ones kept) when memory runs out.
bool CreateWorkBitmaps(int width, int height);  // app/bitmaps.cpp
FONT *LoadOverlayFont(const char *path);        // app/font.cpp
// The library without a display (started once per process), its pictures in 32 bits laid out as on a
// true-colour X11 window, red in bits 16..23: a picture's bytes are a window's, and a channel the blur
// pushes past 255 spills as it does there. False when the library cannot start.
bool StartHeadlessLibrary();  // app/bitmaps.cpp

//---------------------------------------------------------------- Settings (app/settings.cpp)
// Larger windows end in an X error or an unbounded canvas instead of the library's error path; a
// saver's larger target gets the picture at its top left corner.
constexpr int MAX_WINDOW_SIDE = 8192;

// How a setting's value is written in kivra.cfg, as an option's value and in a journal's header.
enum SettingForm {
  SETTING_NUMBER,      // an int; as an option's value plain decimal from `low` to `high` by `step`
  SETTING_SWITCH,      // an int; the option alone means 1, its negation 0 (as any option without a value)
  SETTING_NAME,        // one of `names`, kept as its index; the journal writes the index
  SETTING_RESOLUTION,  // the work picture's "WxH", one F5 and F6 reach; the height follows the
                       //   width, and a journal writes the width
  SETTING_WINDOW,      // the window's "WxH" as an option; kivra.cfg gives each side under its own key
};

// A setting's option in one program: its long name (without "--"; nullptr for none), its value as
// --help names it (nullptr for a switch) and its help, "\n" between lines.
struct SettingOption {
  const char *name;
  const char *argument;
  const char *help;
};

// One setting: everything about it but the code that uses its value. Its built-in default is the
// variable's initial value (app/params.cpp).
struct Setting {
  const char *key;            // its key in kivra.cfg's `section`, and its name in a journal
  int *variable;
  SettingForm form;
  const char *wanted;         // what its values may be, for a refusal
  long low, high;             // SETTING_NUMBER: the option's range; SETTING_NAME: 0, names - 1
  const char *const *names;   // SETTING_NAME
  const char *heightKey;      // SETTING_WINDOW: the height's key; nullptr for the other forms
  int *height;                // SETTING_WINDOW, SETTING_RESOLUTION: the variable the height goes to
  SettingOption option;       // kivra's
  SettingOption negation;     // kivra's option that means 0, for one without a value
  SettingOption recordOption;  // kivra-record's
  bool journaled;             // a journal's header names it ("setting KEY VALUE")
  bool replayed;              //   and kivra-record's replay takes it from there
  int (*saverLook)(int width);  // the screen saver's own value for a target `width` pixels wide,
                                //   under kivra.cfg; nullptr for none
  bool pictured = false;      // part of the picture: a look may set it (app/looks.cpp)
  long step = 1;              // SETTING_NUMBER: its values are low, low + step, ... as its keys step
  SettingOption recordNegation = {};  // kivra-record's option that means 0, for one without a value
  const char *section = "Screen";  // kivra.cfg's section that holds its key
};
extern const std::vector<Setting> SETTINGS;

// The values one source gives, by variable: a source names only the settings it sets.
using SettingLayer = std::map<int *, int>;
// Every source of settings. SettleSettings lays them in the order they override each other, a later
// one winning: the saver's own look, kivra.cfg, a replayed journal, a look, the command line.
struct SettingLayers {
  SettingLayer saver;        // the screen saver's own look
  SettingLayer file;         // kivra.cfg
  SettingLayer journal;      // a replayed journal's header, only the settings it replays
  SettingLayer commandLine;  // the options
  SettingLayer look = {};    // the look chosen (--look) or toured, only the settings it names; over
                             //   the journal, under the options (last here, so that a source
                             //   written without it means what it did before looks)
};
// Every setting's variable from its built-in default and then from each layer in turn.
void SettleSettings(const SettingLayers &layers);
// Every setting's variable's value now, and its height's.
SettingLayer SettingValuesNow();
// The keys of kivra.cfg's sections that hold a value the setting allows (app/config.cpp), and
// `audioSource` from [Audio]'s "source" when asked: the sound source to listen to, "" for none.
SettingLayer ReadSettingsFile(std::string *audioSource = nullptr);
// A journal's "setting KEY VALUE" value: an int, and for a name or a picture size one allowed.
bool ReadJournalSetting(const Setting &setting, const std::string &text, int *value);
// A value as kivra.cfg or a look writes it, for a setting of a range (`low` < `high`), a name or a
// picture size: blanks around it and a "#" comment after it left out, then strictly its form (a
// number in plain decimal, a switch 0 or 1). False for anything the setting does not allow.
bool ReadSettingValue(const Setting &setting, const std::string &text, long *value);
// The value as ReadSettingValue reads it back.
std::string SettingValueText(const Setting &setting, int value);
// --help's lines for the settings' options of kivra (false) or kivra-record (true).
std::string SettingsHelp(bool recorder);

//---------------------------------------------------------------- The picture in the window (app/view.cpp)
// Where the work picture lies in a width x height window by `aspect`: columns left .. left + width - 1
// and rows top .. top + height - 1, which reach past the window's edges where it is cropped and
// leave black bars beside it where it fits.
struct PictureArea {
  int left, top, width, height;
};
PictureArea PictureInWindow(int width, int height);
// The work picture's pixel under window pixel (windowX, windowY) of the ARESX x ARESY window: the one
// mapping from the window to the picture. Kept in the picture where bars or a crop leave it outside.
void WindowToPicture(int windowX, int windowY, int *x, int *y);

//---------------------------------------------------------------- Input (app/input.cpp)
// The pointer and the keys the stages read, as the frame's poll saw them: the one place that reads the
// mouse for them.
struct Pointer {
  int x, y;               // position in virtual pixels, by WindowToPicture
  int windowX, windowY;   // position in window pixels, mouse_x and mouse_y
  bool left, right;       // buttons held
  bool mirrorCentre;      // right Control or right Shift held: the brush mirrors through the centre
  bool mirrorAxes;        // right Shift held: and through both axes
};
// While pointerReplayed, the frame's pointer is at virtual pixel replayedX, replayedY whatever the
// window: a journal's pointer, replayed in a window of another size.
extern bool pointerReplayed;
extern int replayedX, replayedY;
// Polls the mouse, then the keyboard, and keeps the pointer as they left it for the frame's stages.
void PollInput();
Pointer ReadPointer();
// The names scripts and journals give keys (app/keynames.cpp): the letters "a".."z", "space", "grave",
// "1".."7", "f1", "f2", "f5", "f6", "shift_r", "ctrl_r", "ctrl_l" and "escape".
int KeyCodeOf(const std::string &name);  // the KEY_ code of a name, or -1
const char *KeyNameOf(int code);         // the name of a KEY_ code, or nullptr for a key left unnamed
const std::vector<int> &NamedKeys();     // every KEY_ code that has a name, each once
