// Start-up files: the configuration keys and the overlay font, whatever the files hold.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/files.h"
#include "program/program.h"
#include "support.h"

namespace {

// Runs each test in a fresh empty working directory, as the program reads its files from there.
class StartUpFiles : public InScratchDirectory {
 protected:
  StartUpFiles() : InScratchDirectory("kivra-startup") {}
  // Names are taken from the working directory and "wb" empties an existing file, so a second call
  // with the same name replaces the contents. Directories in the name must exist already.
  void Write(const char *name, const std::string &bytes) {
    FILE *f = fopen(name, "wb");
    // A fatal assertion returns from this helper only: the calling test goes on, with the failure
    // recorded.
    ASSERT_NE(f, nullptr);
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
  }
};

}  // namespace

// Each start-up file is looked for in the working directory, which wins, then in $XDG_CONFIG_HOME/kivra
// when that is an absolute path, else in ~/.config/kivra; only a regular file counts.
TEST_F(StartUpFiles, StartUpFilesAreFoundInOrder) {
  const struct {
    const char *name;
    bool here, inXdg, inHome;
    const char *xdg;  // relative to the scratch directory when it starts with '/'
    // Read like xdg: a leading '/' stands for the scratch directory, while a bare name is expected
    // back just as it was asked for.
    const char *found;
  } cases[] = {
      {"working directory first", true, true, true, "/xdg", "bfont.pcx"},
      {"then XDG_CONFIG_HOME", false, true, true, "/xdg", "/xdg/kivra/bfont.pcx"},
      {"then ~/.config, XDG_CONFIG_HOME empty", false, true, true, "", "/home/.config/kivra/bfont.pcx"},
      {"then ~/.config, XDG_CONFIG_HOME relative", false, true, true, "xdg", "/home/.config/kivra/bfont.pcx"},
      {"a directory of that name is not a file", false, false, false, "/xdg", "bfont.pcx"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts without the files of the one before, and with both kivra directories in
    // place, so that Write and mkdir below can succeed.
    ASSERT_EQ(system("rm -rf bfont.pcx xdg home && mkdir -p xdg/kivra home/.config/kivra"), 0);
    if (c.here) Write("bfont.pcx", "");
    if (c.inXdg) Write("xdg/kivra/bfont.pcx", "");
    if (c.inHome) Write("home/.config/kivra/bfont.pcx", "");
    // Only the last case comes here. With a directory in the one place searched outside the
    // working directory, the bare name has to come back.
    if (!c.inXdg) {
      ASSERT_EQ(mkdir("xdg/kivra/bfont.pcx", 0700), 0);
    }
    setenv("HOME", (dir + "/home").c_str(), 1);
    // The relative case sets plain "xdg", under which xdg/kivra/bfont.pcx does exist from here.
    // Were a relative value followed, that file would be found and not the one under home.
    setenv("XDG_CONFIG_HOME", (c.xdg[0] == '/' ? dir + c.xdg : std::string(c.xdg)).c_str(), 1);
    const std::string expected = c.found[0] == '/' ? dir + c.found : c.found;
    EXPECT_EQ(FindStartUpFile("bfont.pcx"), expected);
  }
  // The environment belongs to the whole process, so tests that run later would still see the last
  // case's directories. Paths that do not exist leave them only the working directory to find
  // files in.
  setenv("HOME", "/nonexistent/kivra-tests", 1);
  setenv("XDG_CONFIG_HOME", "/nonexistent/kivra-tests/.config", 1);
}

TEST_F(StartUpFiles, ConfigurationKeys) {
  using namespace std::string_literals;
  // Makes a line of 310 bytes and a remark of 302. The expected 640 and 480 show that a number
  // ends at its first other character and that a key after such lines is still read.
  const std::string longTail(300, 'x');
  const struct {
    // A std::string because one text has a zero byte inside a number, where a C string would end:
    // "6", zero, "40" is to read as 6. That literal is split after the zero, as "\040" would be a
    // single octal escape.
    std::string text;
    // The values expected after settling. 800, 600, 1 and 0 are the defaults, which a missing,
    // empty or refused key gives. Sizes of 0, below 0 or 40000 are refused, while the two FPS keys
    // take the full range of int.
    int aresx, aresy, displayFps, maxFps;
  } cases[] = {
      {"(no file)", 800, 600, 1, 0},
      {"[Screen]\nRESX = 640\nRESY = 480\n", 640, 480, 1, 0},
      {"[Screen]\ndisplayFPS = 0\nmaxFPS = 60\n", 800, 600, 0, 60},
      {"[Screen]\ndisplayFPS = 2\n", 800, 600, 2, 0},
      {"[Screen]\nRESX =\nRESY =\ndisplayFPS =\n", 800, 600, 1, 0},
      {"[screen]\nresx = 1024\n", 1024, 600, 1, 0},
      {"[Other]\nRESX = 640\n", 800, 600, 1, 0},
      {"[Screen]\nRESX = 0\nRESY = -600\n", 800, 600, 1, 0},
      {"[Screen]\nRESX = 99999999999\nRESY = 40000\n", 800, 600, 1, 0},
      {"[Screen]\nRESX = abc\nRESY = 0x1E0\n", 800, 480, 1, 0},
      {"[Screen]\nRESX = 8192\nRESY = 1\n", 8192, 1, 1, 0},
      {"", 800, 600, 1, 0},
      {"\x01\xff garbage [[[ = = =\n", 800, 600, 1, 0},
      {"\xff\x81\x81\x81\x81\x81\x81\x81", 800, 600, 1, 0},
      {"[Screen]\n\xff\x81\x81\x81\x81\x81\x81\x81\nRESX = 640\n", 640, 600, 1, 0},
      {"[Screen]\nRESY = 480 # caf\xc3\xa9\n", 800, 480, 1, 0},
      {"[Screen]\nRESX = 6\0"s + "40\nRESY = 480\n", 6, 480, 1, 0},
      {"[Screen]\nRESX = 640" + longTail + "\n# " + longTail + "\nRESY = 480\n", 640, 480, 1, 0},
      // Numbers are checked as written: cut to 32 bits, each of these would be in range.
      {"[Screen]\nRESX = 4294967297\nRESY = 4294967297\n", 800, 600, 1, 0},
      {"[Screen]\nRESX = -4294967295\nRESY = 0x1000001E0\n", 800, 600, 1, 0},
      {"[Screen]\ndisplayFPS = 4294967296\nmaxFPS = 4294967356\n", 800, 600, 1, 0},
      {"[Screen]\nmaxFPS = 99999999999999999999999\n", 800, 600, 1, 0},
      {"[Screen]\nmaxFPS = -4294967236\n", 800, 600, 1, 0},
      {"[Screen]\ndisplayFPS = -2147483648\nmaxFPS = 2147483647\n", 800, 600, INT_MIN, INT_MAX},
      // A byte-order mark and CRLF line ends, as a common Windows editor saves the file.
      {"\xEF\xBB\xBF[Screen]\r\nRESX = 640\r\nRESY = 480\r\nmaxFPS = 30\r\n", 640, 480, 1, 30},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[Screen]\nRESX = 640\n", 800, 600, 1, 0},
  };
  for (const auto &c : cases) {
    // The "(no file)" case writes nothing, so no earlier file may remain. An empty text is a
    // different case: it does write a file, of no bytes.
    unlink("kivra.cfg");
    if (c.text != "(no file)") Write("kivra.cfg", c.text);
    // Only the part read from the file is filled in and the other three stay empty, so the file
    // and the defaults decide the globals checked below.
    SettleSettings({{}, ReadSettingsFile(), {}, {}});
    const std::string &label = c.text;
    EXPECT_EQ(ARESX, c.aresx) << label;
    EXPECT_EQ(ARESY, c.aresy) << label;
    EXPECT_EQ(displayFPS, c.displayFps) << label;
    EXPECT_EQ(maxFPS, c.maxFps) << label;
  }
}

// Anything but a regular file counts as missing; a named pipe without a writer would block the open.
TEST_F(StartUpFiles, OnlyRegularFilesAreRead) {
  const struct {
    const char *name;
    // Returns 0 on success, as mkfifo and mkdir both do.
    int (*make)(const char *path);
  } kinds[] = {
      {"named pipe", [](const char *path) { return mkfifo(path, 0600); }},
      {"directory", [](const char *path) { return mkdir(path, 0700); }},
  };
  for (const auto &kind : kinds) {
    ASSERT_EQ(kind.make("kivra.cfg"), 0) << kind.name;
    ASSERT_EQ(kind.make("bfont.pcx"), 0) << kind.name;
    // Neither the default nor a value from a file, so the 800 below proves that settling set it
    // and that it was not left from an earlier test.
    ARESX = 1;
    SettleSettings({{}, ReadSettingsFile(), {}, {}});
    EXPECT_EQ(ARESX, 800) << kind.name;
    // The fallback is the library's own font object, so comparing pointers is enough to tell it
    // from a loaded font.
    EXPECT_EQ(LoadOverlayFont("bfont.pcx"), font) << kind.name;
    // remove deletes a pipe as well as an empty directory, where unlink would fail on the
    // directory. Both names must be free again for the next kind and for the links below.
    ASSERT_EQ(remove("kivra.cfg"), 0);
    ASSERT_EQ(remove("bfont.pcx"), 0);
  }
  Write("settings", "[Screen]\nRESX = 640\n");
  ASSERT_EQ(symlink("settings", "kivra.cfg"), 0);
  ASSERT_EQ(symlink(KIVRA_DATA "/bfont.pcx", "bfont.pcx"), 0);
  SettleSettings({{}, ReadSettingsFile(), {}, {}});
  EXPECT_EQ(ARESX, 640) << "a link to a regular file is read";
  FONT *linked = LoadOverlayFont("bfont.pcx");
  EXPECT_NE(linked, font) << "a link to a regular file is read";
  // The expectation above does not end the test, so the built-in font could still get here, and it
  // must not be destroyed.
  if (linked != font) destroy_font(linked);
}

TEST_F(StartUpFiles, ConfigurationIsNeverWritten) {
  SettleSettings({{}, ReadSettingsFile(), {}, {}});
  // The fixture's directory starts empty, so a file of this name could only come from settling the
  // defaults.
  EXPECT_NE(access("kivra.cfg", F_OK), 0);
}

// Only exactly 1 asks for the full screen; the window size is still read for the fallback window.
TEST_F(StartUpFiles, FullScreenKey) {
  const struct {
    const char *text;
    // The number is kept as read: 2 stays 2 and is not turned into 1. A missing or empty key gives
    // 0.
    int fullscreen, aresx;
  } cases[] = {
      {"[Screen]\nRESX = 640\n", 0, 640},
      {"[Screen]\nfullscreen = 1\nRESX = 640\n", 1, 640},
      {"[screen]\nFULLSCREEN = 1\n", 1, 800},
      {"[Screen]\nfullscreen = 0\n", 0, 800},
      {"[Screen]\nfullscreen =\n", 0, 800},
      {"[Screen]\nfullscreen = 2\n", 2, 800},
      {"[Other]\nfullscreen = 1\n", 0, 800},
  };
  for (const auto &c : cases) {
    // No case expects -1, so each match shows that settling wrote the variable, also where the key
    // is missing.
    fullscreen = -1;
    Write("kivra.cfg", c.text);
    SettleSettings({{}, ReadSettingsFile(), {}, {}});
    EXPECT_EQ(fullscreen, c.fullscreen) << c.text;
    EXPECT_EQ(ARESX, c.aresx) << c.text;
  }
}

// "monitor" read as the library reads numbers; missing or empty: -1, the monitor under the pointer.
TEST_F(StartUpFiles, MonitorKey) {
  const struct {
    const char *text;
    // 0 is a value of its own here, so an empty key must give -1 and not read as 0.
    int monitor;
  } cases[] = {
      {"[Screen]\nmonitor = 1\n", 1}, {"[Screen]\nMONITOR = 0\n", 0}, {"[Screen]\nmonitor =\n", -1},
      {"[Screen]\nfullscreen = 1\n", -1}, {"[Other]\nmonitor = 1\n", -1},
  };
  for (const auto &c : cases) {
    monitor = 7;
    Write("kivra.cfg", c.text);
    SettleSettings({{}, ReadSettingsFile(), {}, {}});
    EXPECT_EQ(monitor, c.monitor) << c.text;
  }
}

// The picture's keys: exactly 1 smooths it, an aspect by its name, a size F5 and F6 reach; anything
// else keeps the plain stretch of the 200x150 picture.
TEST_F(StartUpFiles, SmoothAspectAndResolutionKeys) {
  const struct {
    const char *text;
    // Only the width is listed; the height is checked as three quarters of it, 480 giving 360 and
    // 2400 giving 1800.
    int smooth, aspect, resx;
  } cases[] = {
      {"[Screen]\nRESX = 640\n", 0, ASPECT_STRETCH, 200},
      {"[Screen]\nsmooth = 1\naspect = fill\nresolution = 480x360\n", 1, ASPECT_FILL, 480},
      {"[Screen]\nsmooth = 0\naspect = fit\nresolution = 2400x1800\n", 0, ASPECT_FIT, 2400},
      {"[Screen]\naspect = stretch\nresolution = 490x360\n", 0, ASPECT_STRETCH, 200},
      {"[Screen]\nsmooth = yes\naspect = wide\nresolution = big\n", 0, ASPECT_STRETCH, 200},
      {"[Screen]\naspect =\nresolution =\n", 0, ASPECT_STRETCH, 200},
      {"[Other]\nsmooth = 1\naspect = fit\nresolution = 480x360\n", 0, ASPECT_STRETCH, 200},
  };
  for (const auto &c : cases) {
    // Missing and refused keys must end at these values, so each case starts from them. Otherwise
    // the width of 2400 from the third case would be the starting point of the fourth, which
    // expects 200.
    smooth = 0;
    aspect = ASPECT_STRETCH;
    RESX = 200;
    RESY = 150;
    Write("kivra.cfg", c.text);
    SettleSettings({{}, ReadSettingsFile(), {}, {}});
    EXPECT_EQ(smooth, c.smooth) << c.text;
    EXPECT_EQ(aspect, c.aspect) << c.text;
    EXPECT_EQ(RESX, c.resx) << c.text;
    EXPECT_EQ(RESY, c.resx * 3 / 4) << c.text;
  }
}

TEST_F(StartUpFiles, ShippedFontLoadsAndMatchesTheBuiltInGlyphs) {
  FONT *loaded = LoadOverlayFont(KIVRA_DATA "/bfont.pcx");
  ASSERT_NE(loaded, font);
  EXPECT_EQ(text_height(loaded), 8);
  // A range of -1 asks for the limits of the font as a whole.
  EXPECT_EQ(get_font_range_begin(loaded, -1), 32);
  EXPECT_EQ(get_font_range_end(loaded, -1), 126);
  // Holds both ends of the range, space and '~'. At 8 pixels a glyph its 32 characters take 256 of
  // the 400 columns, so none is cut off, and a glyph of another width would shift all after it.
  const char *sample = " !09AZaz~ 123 FPS Currently: -99";
  BITMAP *a = create_bitmap(400, 8);
  BITMAP *b = create_bitmap(400, 8);
  clear_bitmap(a);
  clear_bitmap(b);
  const int white = makecol(255, 255, 255);
  textout_ex(a, loaded, sample, 0, 0, white, -1);
  textout_ex(b, font, sample, 0, 0, white, -1);
  for (int y = 0; y < 8; y++) {
    for (int x = 0; x < 400; x++) ASSERT_EQ(getpixel(a, x, y), getpixel(b, x, y)) << x << "," << y;
  }
  destroy_bitmap(a);
  destroy_bitmap(b);
  destroy_font(loaded);
}

TEST_F(StartUpFiles, UnusableFontFallsBackToTheBuiltInOne) {
  EXPECT_EQ(LoadOverlayFont("bfont.pcx"), font) << "missing file";
  Write("bfont.pcx", "");
  EXPECT_EQ(LoadOverlayFont("bfont.pcx"), font) << "empty file";
  std::string noise(4000, '\0');
  // A constant seed makes the noise the same on each run, so a failure can be repeated.
  srand(7);
  for (char &ch : noise) ch = static_cast<char>(rand());
  Write("bfont.pcx", noise);
  EXPECT_EQ(LoadOverlayFont("bfont.pcx"), font) << "random bytes";

  BITMAP *blank = create_bitmap_ex(8, 64, 32);
  // A valid image in which no pixel has index 255, the border that marks out glyph boxes, so there
  // is nothing to grab.
  clear_to_color(blank, 0);
  PALETTE pal;
  get_palette(pal);
  ASSERT_EQ(save_pcx("bfont.pcx", blank, pal), 0);
  destroy_bitmap(blank);
  EXPECT_EQ(LoadOverlayFont("bfont.pcx"), font) << "an image without a glyph grid";
}

TEST_F(StartUpFiles, DamagedFontImagesFallBack) {
  std::string shipped;
  {
    FILE *f = fopen(KIVRA_DATA "/bfont.pcx", "rb");
    ASSERT_NE(f, nullptr);
    char chunk[4096];
    size_t got;
    while ((got = fread(chunk, 1, sizeof(chunk), f)) > 0) shipped.append(chunk, got);
    fclose(f);
  }
  std::string huge = shipped;
  // In a PCX header these are the last column and the last row, two bytes each, low byte first.
  // 0xFFFF counted from 0 claims 65536 of each, while the file stays as short as it was.
  huge[8] = huge[9] = huge[10] = huge[11] = '\xff';
  std::string narrowRows = shipped;
  // Bytes 66 and 67 give the bytes per row, low byte first: 8 + 0 * 256 = 8.
  narrowRows[66] = 8;
  narrowRows[67] = 0;
  const struct {
    const char *name;
    // The cuts follow the PCX layout: a header of 128 bytes, the packed rows, then 769 bytes of
    // palette, one marker and 256 colours of 3 bytes. Half the rows is thus the header and half of
    // what lies between, without a palette.
    std::string bytes;
  } cases[] = {
      {"header only", shipped.substr(0, 128)},
      {"rows cut short", shipped.substr(0, 300)},
      {"half the rows", shipped.substr(0, 128 + (shipped.size() - 128 - 769) / 2)},
      {"a header claiming a 65536x65536 image", huge},
      {"shorter than a header", shipped.substr(0, 60)},
      {"rows narrower than the image", narrowRows},
  };
  for (const auto &c : cases) {
    Write("bfont.pcx", c.bytes);
    EXPECT_EQ(LoadOverlayFont("bfont.pcx"), font) << c.name;
  }
  // The undamaged bytes go through the same copying, so the refusals above come from the damage
  // alone.
  Write("bfont.pcx", shipped);
  FONT *whole = LoadOverlayFont("bfont.pcx");
  EXPECT_NE(whole, font) << "the complete file still loads";
  if (whole != font) destroy_font(whole);
}

namespace {

// Saves an 8-bit glyph sheet of `glyphs` boxes, `perRow` to a row, each w x h inside a border of
// palette index 255, with a little ink (index 1) in each. Cells without a glyph are solid border.
void SaveSheet(const char *path, int glyphs, int w, int h, int perRow) {
  // Rounds up, so a part-filled last row counts: 95 glyphs at 16 to a row give 110 / 16 = 6 rows.
  const int rows = (glyphs + perRow - 1) / perRow;
  // Neighbouring boxes share one border line, and one more closes the sheet: 16 boxes of 8 make 16
  // * 9 + 1 = 145 columns, and 6 rows make 55 lines.
  BITMAP *sheet = create_bitmap_ex(8, perRow * (w + 1) + 1, rows * (h + 1) + 1);
  clear_to_color(sheet, 255);
  for (int i = 0; i < glyphs; i++) {
    const int x = i % perRow * (w + 1), y = i / perRow * (h + 1);
    // rectfill includes both corners, so this clears exactly w x h pixels and leaves column x and
    // row y as border.
    rectfill(sheet, x + 1, y + 1, x + w, y + h, 0);
    // The remainders keep the dot inside the box whatever its size: glyph 17 of 8 x 8 has it one
    // pixel right of and below the box's first pixel.
    putpixel(sheet, x + 1 + i % w, y + 1 + i % h, 1);
  }
  PALETTE pal;
  get_palette(pal);
  ASSERT_EQ(save_pcx(path, sheet, pal), 0);
  destroy_bitmap(sheet);
}

}  // namespace

// The overlay needs glyphs for 32..126 that are high enough to read, and no sheet may hold so many
// boxes that grabbing them takes seconds.
TEST_F(StartUpFiles, GlyphSheetsMustCoverPrintableAsciiReadablyAndLoadQuickly) {
  const struct {
    const char *name;
    // 94 glyphs from 32 on end at 125, one short of '~'. As boxes 3 high are accepted above, the
    // last sheet is refused for its 1023 * 65 = 66495 glyphs.
    int glyphs, w, h, perRow;
    bool usable;
  } cases[] = {
      {"95 glyphs of 8 x 8", 95, 8, 8, 16, true},
      {"95 glyphs of 5 x 3", 95, 5, 3, 95, true},
      {"more than printable ASCII", 224, 8, 8, 32, true},
      {"94 glyphs: no '~'", 94, 8, 8, 16, false},
      {"95 glyphs only 2 high", 95, 8, 2, 16, false},
      {"1024 x 1024 of 1 x 1 boxes", 511 * 511, 1, 1, 511, false},
      {"more glyphs than any font needs", 1023 * 65, 3, 3, 1023, false},
  };
  for (const auto &c : cases) {
    SaveSheet("bfont.pcx", c.glyphs, c.w, c.h, c.perRow);
    FONT *loaded = LoadOverlayFont("bfont.pcx");
    EXPECT_EQ(loaded != font, c.usable) << c.name;
    // A refused sheet gives the built-in font, which has other limits and must not be destroyed.
    if (loaded == font) continue;
    EXPECT_EQ(text_height(loaded), c.h) << c.name;
    EXPECT_EQ(get_font_range_begin(loaded, -1), 32) << c.name;
    // The first box is character 32 and the rest follow in order: 95 glyphs end at 126, 224 at
    // 255.
    EXPECT_EQ(get_font_range_end(loaded, -1), 32 + c.glyphs - 1) << c.name;
    destroy_font(loaded);
  }
}
