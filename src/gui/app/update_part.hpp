#pragma once
// What the window asks of the update part (gui/update): the new-version banner, the
// download dialog's reports from the event pass, whether a mandatory release is
// remembered and whether the dialog is open. The window holds the part through this
// interface, made by make_update_window at its first use; the part's class implements
// it in its own folder, which this folder does not include.
//
// Thread contract: the Tk thread.
#include <memory>

#include <nlohmann/json.hpp>

#include "mission/mission_events.hpp"

namespace kvaro::gui {

class KvaroApp;

class UpdatePart {
 public:
  virtual ~UpdatePart() = default;

  // The banner for an available release (its record as the release service gives it).
  virtual void show_banner(const nlohmann::ordered_json& release) = 0;
  // The download's reports the event pass hands on to the dialog.
  virtual void on_progress(const mission::UpdateProgress& progress) = 0;
  virtual void on_downloaded(const mission::UpdateDownloaded& downloaded) = 0;
  virtual void on_error(const mission::UpdateError& error) = 0;
  // Whether a mandatory release is remembered (the mission start refuses then).
  virtual bool update_required() const = 0;
  virtual bool dialog_open() const = 0;
  // Lets every widget go (the window's closing).
  virtual void release_widgets() = 0;
};

// The update part of `app` (gui/update).
std::shared_ptr<UpdatePart> make_update_window(KvaroApp& app);

}  // namespace kvaro::gui
