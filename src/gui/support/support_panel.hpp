#pragma once
// SupportPanel: the help-desk window. The user opens a ticket (subject, priority,
// message), sees the list of their tickets, opens one in a window of its own to read
// its first message, and sends further messages on it. Every exchange is one call of
// the server client on a thread of its own (AsyncWindow::_run); only texts read from
// the controls before the call go to the worker. Server texts are shown as widget
// options (one Tcl word each), never run.
//
// Thread contract: Tk thread only (see AsyncWindow for the workers). Lifetime: open()
// hands the panel to its window, which keeps it until the window is destroyed (by the
// user or with its parent); ticket windows are children of the panel's window.
#include <memory>
#include <string>
#include <vector>

#include "gui/support/async_window.hpp"

namespace kvaro::tk {
class Button;
class ComboBox;
class Entry;
class Frame;
class Label;
class ScrollableFrame;
class Textbox;
}  // namespace kvaro::tk

namespace kvaro::gui {

inline constexpr const char* SUPPORT_TITLE = "Suporte - Kvaro";
inline constexpr int SUPPORT_FIRST_LOAD_MS = 100;

class SupportPanel : public AsyncWindow {
 public:
  // One open ticket window: the id read when it opened and its own controls.
  struct TicketWindow {
    SupportJson ticket_id;
    std::shared_ptr<tk::Window> window;
    std::shared_ptr<tk::Label> heading, status;
    std::shared_ptr<tk::Textbox> body, reply;
    std::shared_ptr<tk::Button> send_btn;
  };
  // A line of the ticket list: its row frame, its cells and its "Ver" button (none on
  // the header and loading rows).
  struct Row {
    std::shared_ptr<tk::Frame> frame;
    std::vector<std::shared_ptr<tk::Label>> cells;
    std::shared_ptr<tk::Button> view;
  };

  // Builds the panel over `client` as a child of `parent`; the first list load starts
  // SUPPORT_FIRST_LOAD_MS later. `call_on_ui` null: the window's own hand-over.
  static std::shared_ptr<SupportPanel> open(tk::Widget& parent, std::shared_ptr<const update::ServerClient> client,
                                            CallOnUi call_on_ui = {});

  void refresh_tickets();
  void _render_tickets(bool ok, const SupportJson& data);
  void _create_ticket();
  std::shared_ptr<TicketWindow> _open_ticket(const SupportJson& ticket);
  void send(const std::shared_ptr<TicketWindow>& ticket_window);
  // One line of fixed-width cells (120 each when `widths` is short) in `color`, or
  // text2; the caller may add controls to its frame.
  Row _row(tk::Widget& parent, const std::vector<std::string>& values, const std::vector<int>& widths = {},
           const std::string& color = {});

  std::shared_ptr<tk::Entry> subject_entry;
  std::shared_ptr<tk::ComboBox> priority_box;
  std::shared_ptr<tk::Textbox> message_box;
  std::shared_ptr<tk::Label> status;
  std::shared_ptr<tk::ScrollableFrame> table;
  std::shared_ptr<tk::Button> refresh_btn, create_btn;
  // The rows now shown (loading, header, tickets) and the ticket windows opened.
  std::vector<Row> rows;
  std::vector<std::weak_ptr<TicketWindow>> ticket_windows;

 private:
  SupportPanel(tk::Widget& parent, std::shared_ptr<const update::ServerClient> client, CallOnUi call_on_ui);
  void build();
  void set_status(tk::Label& label, const std::string& text, const std::string& color_key);
};

}  // namespace kvaro::gui
