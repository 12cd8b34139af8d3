#pragma once
// Hover and press motion of the window's main buttons: on hover the button grows
// GROW_PX on each side and its 2-px border lights in the ring colour over HOVER_MS; while
// pressed it shrinks PRESS_PX and takes the press fill; leaving returns it to rest. The
// growth is made by the button's horizontal pack padding. The fill is never lightened on
// hover, and the click itself stays with the button.
//
// Thread contract: the Tk thread only. The window owns one ButtonMotion; the engine is
// asked for at every event, so buttons attached before or after it exists behave alike.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "gui/motion.hpp"
#include "gui/tk/value.hpp"
#include "gui/tk/widget.hpp"

namespace kvaro::gui {

inline constexpr int HOVER_MS = 120;
inline constexpr int GROW_PX = 3;
inline constexpr int PRESS_PX = 2;
inline constexpr const char* RING_BRAND = "#ff6b8a";
inline constexpr const char* PRESS_BRAND = "#b0002e";

// A pack padding as (left, right): a pair, a text of two integers, or one number for
// both sides. Throws std::invalid_argument for anything else.
tk::Pad pad_pair(const tk::Value& value);

class ButtonMotion {
 public:
  using EngineSource = std::function<Motion*()>;  // the window's engine, or null

  // neutral: the rest border colour used when a button's border colour is not a "#" text.
  explicit ButtonMotion(EngineSource engine, std::string neutral = "#5b6275");

  // Gives a packed button the motion under key (unique per window). A button that is not
  // managed by pack gets none (logged at debug level). Attaching a key again replaces its
  // record.
  void attach(const std::shared_ptr<tk::Widget>& button, const std::string& key, const std::string& ring = RING_BRAND,
              const std::optional<std::string>& press_fill = std::nullopt);

  // The ring colour while the pointer is over the enabled button of key; else fallback.
  std::string button_border(const std::string& key, const std::string& fallback) const;

  struct State {
    std::weak_ptr<tk::Widget> button;
    std::string ring;
    bool hover = false;
    bool pressed = false;
    std::optional<std::string> rest;
    tk::Pad pad;
    double grow = 0.0;
    std::optional<tk::Value> fill;
  };
  const State* state(const std::string& key) const;

 private:
  EngineSource engine_;
  std::string neutral_;
  std::map<std::string, std::shared_ptr<State>> states_;
};

}  // namespace kvaro::gui
