// Where the raster canvases find font files. The lookup steps work on a directory of named
// font entries, "<face>[ Bold][ Italic] (TrueType)", each naming a file; the Linux directory
// answers them through fontconfig, and its fallback is the default sans face, so that a face
// that is not installed still draws.
#pragma once

#include <memory>
#include <thread>

#include "core/str.h"

class Font;

class FontDirectory {
 public:
  virtual ~FontDirectory() = default;
  // False when the directory cannot be read at all.
  virtual bool Open() = 0;
  // The folder that relative entry data is taken from ("" when entries hold full paths).
  virtual sunvex::str_t Folder() = 0;
  // The file named by entry `name`; false when there is no such entry.
  virtual bool Value(const sunvex::str_t& name, sunvex::str_t* data) = 0;
  // The file used when nothing else fits (a full path, or relative to the folder).
  virtual sunvex::str_t Fallback() = 0;
};

// The font list of this system through fontconfig. An entry exists when fontconfig matches
// the face with a family of that name (case-insensitively) in the asked weight and slant;
// answers are remembered. The fallback is the file of the default sans face.
FontDirectory& system_font_directory();

// Reads fontconfig's configuration (its files, tens of milliseconds) into the system font
// directory on a thread of its own from now on, with the entry every "Arial" face asks for
// and the fallback: a program starts it first thing, and its first text meets a directory
// that is open (or waits, under the directory's lock, for the rest). The destructor waits
// for the thread.
class FontPreload {
 public:
  FontPreload();
  ~FontPreload();
  FontPreload(const FontPreload&) = delete;
  FontPreload& operator=(const FontPreload&) = delete;

 private:
  std::thread thread_;
};

// The file holding `font`'s face, and whether bold and italic must be synthesised:
// 1. a directory that cannot be read gives the fallback, synthesised;
// 2. a face name containing "Arial" uses the entry "Arial Unicode MS (TrueType)" when it
//    exists, synthesised (one file for every such face);
// 3. the entry of the face with its style (" Bold", " Italic") gives its file, not synthesised;
// 4. else the entry of the plain face, synthesised; else the fallback, synthesised.
// Entry data that is a full path is taken as it is; other data is joined to the folder.
void find_font_file(const Font& font, FontDirectory& directory, bool* synthesise, sunvex::str_t* path);
