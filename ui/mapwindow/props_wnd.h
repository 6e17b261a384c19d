// `PropsWnd`: the modal settings window ("Settings") and the values it keeps while a map is
// shown: the language, the GPS receiver's port and speed, British or metric units, go-to in
// degrees or map units; with the GPS device search and the export and import of pushpins.
// The map window holds one for its whole life, takes its values from the settings when a
// map opens and gives them back before the settings are written at the end of the run.
//
// Five sections are stacked in the window (350 x 510, wider where the current language's
// texts need it): language (a combo of the languages' browse names), GPS (port and speed
// combos, "Autosearch"), pushpins ("merge pushpins", checked at every opening, "Export" and
// "Import"), units (British, metric) and go-to (degrees, map units). The combos take the
// right half of a section, or more where their texts need it; buttons are as wide as their
// texts need. A combo's list drops down under it (`DropDownWnd`); a click on the
// open combo closes it without reopening it.
//
// OK makes the chosen language current and takes the go-to choice; Cancel puts back the
// selections and the units of the opening. Port and speed count the next time GPS starts.
//
// The port list holds device paths (`list_serial_ports`: the machine's serial ports sorted
// by their bytes, placeholder ttyS ports left out), filled when the window is made and again
// at every opening. A stored port that is not there now (a receiver unplugged) stays the
// selection: it is the list's last item, shown with "props_gps_port_absent" before its name,
// and it is written back at the end of the run unless the user chose another port (in the
// list or by the search); the first port offered by default is never written as a choice.
// A stored speed that is not one of "4800", "9600", "14400", "19200", "57600" leaves 4800.
//
// The device search runs `gps_autodetect_port` on a worker thread while `GpsSearchWnd`
// runs modally; the worker ends that loop through the window layer's post (the loop's own
// thread ends it) and is joined before another search starts and before the window goes.
//
// Exporting and importing pushpins, the file chooser and the message boxes go through
// function members the program sets (tests give fakes). User-interface thread only, except
// the search worker.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "core/str.h"
#include "platform/serial_port.h"
#include "ui/mapwindow/gps_search_wnd.h"
#include "ui/toolkit/app_settings.h"
#include "ui/toolkit/drop_down_wnd.h"
#include "ui/toolkit/skinned_wnd.h"

namespace Pexlor::UI {

class MapHost;

// The notes an import adds under its count, in the current language, one line each: how
// many placemarks were left out for their coordinates, how many had a name or description
// cut to fit; empty when both are 0.
sunvex::str_t import_notes_text(int32_t skipped, int32_t cut);

// The serial ports under `roots` as the settings window lists them.
std::vector<sunvex::str_t> enum_com_ports(const platform::SerialPortRoots& roots = {});

class PropsWnd : public SkinnedWnd {
 public:
  static constexpr int32_t kWidth = 350;
  static constexpr float kSectionHeights[5] = {45, 110, 75, 55, 55};

  // The combos.
  static constexpr const char16_t* kComCombo = u"com combobox";
  static constexpr const char16_t* kSpeedCombo = u"speed combobox";
  static constexpr const char16_t* kLangCombo = u"lang combobox";

  // Fills the lists: the ports under `roots`, the five speeds, the languages' browse names.
  explicit PropsWnd(const platform::SerialPortRoots& roots = {});
  ~PropsWnd() override;

  // --- the values ---
  // The selected port; empty without ports.
  sunvex::str_t GetComPort() const;
  // Chooses `port` (as the user's choice: it is stored at the end of the run); see
  // `SelectPort`.
  void SetComPort(const sunvex::str_t& port);
  // Ports in the list that are there now (all but an absent selected one).
  size_t PresentPortCount() const;
  // True when the selected port is not there now.
  bool port_absent() const;
  // The texts the combo shows for its items (the absent port marked).
  std::vector<sunvex::str_t> ShownItems(const char16_t* combo) const;
  // The selected speed.
  uint32_t GetBaudRate() const;
  // Selects the speed equal to `rate`; nothing when none is.
  void SetBaudRate(uint32_t rate);

  // Takes the values of `settings` (each stored value, or its default where the stored one
  // was unusable).
  void LoadFrom(const AppSettings& settings);
  // Copies its values into `settings`; the port is the stored one unless the user chose
  // another.
  void StoreTo(AppSettings& settings) const;

  uint32_t gps_mode = AppSettings{}.gps_mode;
  bool british_units = AppSettings{}.british_units;
  bool goto_degrees = AppSettings{}.goto_degrees;
  // The language chosen in the window (applied by OK).
  uint32_t language_index = 0;

  // --- the window ---
  void SetHost(MapHost* host) { host_ = host; }
  // The port list read again (from the roots); the stored or chosen port stays selected
  // (marked absent when it is not there), else the first port is.
  void RefillPorts();
  // Lists the ports under other roots from now on (tests), and reads the list again.
  void SetPortRoots(const platform::SerialPortRoots& roots) {
    roots_ = roots;
    RefillPorts();
  }
  const std::vector<sunvex::str_t>& Items(const char16_t* combo) const;
  uint32_t Selection(const char16_t* combo) const;
  // Selects item `index` of `combo` and shows its text (the translated "props_gps_no_com"
  // for an empty port list).
  void SetComboSelection(const char16_t* combo, uint32_t index);
  // A click on a combo: its list drops down under it (nothing for an empty port list, and
  // nothing when it was just closed by this click).
  void OpenDropDown(const char16_t* combo);
  // The list's choice.
  void OnDropDownSelect(int32_t index);
  const sunvex::str_t& open_combo() const { return open_combo_; }
  DropDownWnd& drop_down() { return drop_down_; }
  bool merge_checked();

  // The device search ("Autosearch"): nothing while the search window shows; without ports
  // "props_gps_no_com" and no thread; else the worker and the modal search window, then
  // "props_gps_not_found" or the found port selected and "props_gps_found".
  void GpsAutosearch();
  int32_t search_result() const { return search_result_; }
  GpsSearchWnd& search_window() { return search_wnd_; }
  // Export and import ("Export", "Import").
  void ExportPins();
  void ImportPins();

  // The window's width: 350, or more where the current language's texts need it.
  int32_t WidthForTexts();

  // --- SkinnedWnd ---
  void LayoutContent(bool first) override;
  void OnOK() override;
  void OnCancel() override;
  void OnInit() override;
  bool OnClick(float x, float y, uint32_t keys) override;

  // --- what the program sets (tests give fakes) ---
  // Shows a message box (default: modally over the window).
  std::function<void(const sunvex::str_t& title_key, int32_t kind, const sunvex::str_t& text)> show_message;
  // Asks for a file: to save (export) or to open (import, the file must exist); empty when
  // the user cancelled. Without one, export and import do nothing.
  std::function<sunvex::str_t(bool save)> choose_file;
  // Writes the map's pushpins to `path` (KML, or KMZ for a name ending in 'z'); the count
  // written, or -1 when the user cancelled the writing (nothing is told then). Throws
  // Pexlor::UserMessageException. Without one, export does nothing.
  std::function<int32_t(const sunvex::str_t& path)> export_pushpins;
  // Reads pushpins from `path` into the pushpin table, after the ones there when `merge`,
  // else in their place; the count read. Throws Pexlor::UserMessageException.
  std::function<int32_t(const sunvex::str_t& path, bool merge)> import_pushpins;
  // What the last import adds to its count (placemarks left out, texts cut), set by
  // `import_pushpins`; shown under the count.
  sunvex::str_t import_notes;
  // Runs the search window modally (tests replace it); by default over this window.
  std::function<int32_t(GpsSearchWnd&)> run_search_window;
  // The probe timings of the search (tests shorten them).
  GPS::GPSTimings search_timings;

 private:
  // The widest of the three labels beside the combos.
  float LabelColumnWidth();
  // The width a combo needs for the longest of the window's own texts it may show.
  float ComboWidthForTexts();
  void Message(const char16_t* title_key, int32_t kind, const sunvex::str_t& text);
  // Selects the first port equal to `port`; a port that is not there is added as the last
  // item, marked absent, and selected (an empty name changes nothing).
  void SelectPort(const sunvex::str_t& port);
  void JoinWorker();
  // The worker's body.
  void SearchWorker();
  void EndSearchWindow();

  platform::SerialPortRoots roots_;
  MapHost* host_ = nullptr;
  std::map<std::u16string, std::vector<sunvex::str_t>> lists_;
  std::map<std::u16string, uint32_t> selections_;
  std::map<std::u16string, uint32_t> saved_selections_;
  bool saved_british_units_ = false;
  sunvex::str_t stored_port_;   // the port the settings held
  bool port_chosen_ = false;    // the user chose a port in this run
  bool saved_port_chosen_ = false;
  bool absent_port_ = false;    // the list's last item is a port not there now
  sunvex::str_t open_combo_;
  DropDownWnd drop_down_;
  GpsSearchWnd search_wnd_;
  std::thread worker_;
  int32_t search_result_ = -1;
  bool searching_ = false;
};

}  // namespace Pexlor::UI
