#include "gui/support/support_panel.hpp"

#include "gui/app/theme.hpp"
#include "util/pynum.hpp"
#include "util/pytext.hpp"

namespace kvaro::gui {

namespace {

const std::vector<int> kHeaderWidths{120, 310, 90, 90, 80};
const std::vector<int> kTicketWidths{120, 310, 90, 90};

std::string text_form(const SupportJson& v) { return py_str(v); }

}  // namespace

std::shared_ptr<SupportPanel> SupportPanel::open(tk::Widget& parent, std::shared_ptr<const update::ServerClient> client,
                                                 CallOnUi call_on_ui) {
  std::shared_ptr<SupportPanel> self(new SupportPanel(parent, std::move(client), std::move(call_on_ui)));
  self->build();
  // The window's close request keeps the panel; Tk lets it go with the window.
  self->window()->protocol("WM_DELETE_WINDOW", [self] {
    // Destroying the window frees this callback and the self it holds: the copy keeps
    // the panel alive until destroy() returns.
    auto keep = self;  // NOLINT(performance-unnecessary-copy-initialization): see above
    keep->window()->destroy();
  });
  std::weak_ptr<SupportPanel> weak = self;
  self->window()->interp().after(SUPPORT_FIRST_LOAD_MS, [weak] {
    if (auto s = weak.lock(); s && s->exists()) s->refresh_tickets();
  });
  return self;
}

SupportPanel::SupportPanel(tk::Widget& parent, std::shared_ptr<const update::ServerClient> client, CallOnUi call_on_ui)
    : AsyncWindow(parent, std::move(client), std::move(call_on_ui)) {}

void SupportPanel::build() {
  const theme::Theme& t = theme::theme();
  auto& C = theme::C;
  tk::Window& w = *window();
  w.title(SUPPORT_TITLE);
  w.geometry("720x560");
  w.minsize(640, 500);
  w.configure("fg_color", C["bg_dark"]);
  w.transient(*window()->parent());
  std::weak_ptr<SupportPanel> weak = std::static_pointer_cast<SupportPanel>(shared_from_this());

  auto header = tk::make<tk::Frame>(w, {{"fg_color", C["bg_medium"]}, {"height", 44}, {"corner_radius", 0}});
  header->pack({{"fill", "x"}});
  header->pack_propagate(false);
  tk::make<tk::Label>(*header, {{"text", "Suporte"}, {"font", t.FONT_HEADER}, {"text_color", C["brass"]}})
      ->pack({{"side", "left"}, {"padx", 12}});
  refresh_btn = tk::make<tk::Button>(*header, {{"text", "Atualizar"},
                                               {"width", 86},
                                               {"height", 26},
                                               {"font", t.FONT_TINY_BOLD},
                                               {"fg_color", C["brass"]},
                                               {"hover_color", C["brass_hi"]},
                                               {"text_color", C["bg_dark"]},
                                               {"command", std::function<void()>([weak] {
                                                  if (auto s = weak.lock()) s->refresh_tickets();
                                                })}});
  refresh_btn->pack({{"side", "right"}, {"padx", 12}});

  auto form = tk::make<tk::Frame>(w, {{"fg_color", C["bg_card"]}, {"corner_radius", 8}});
  form->pack({{"fill", "x"}, {"padx", 10}, {"pady", 10}});
  form->grid_columnconfigure(0, {{"weight", 1}});
  subject_entry = tk::make<tk::Entry>(
      *form, {{"placeholder_text", "Assunto"}, {"height", 32}, {"fg_color", C["bg_light"]}, {"text_color", C["text"]}});
  subject_entry->grid({{"row", 0}, {"column", 0}, {"sticky", "ew"}, {"padx", 8}, {"pady", 8}});
  priority_box = tk::make<tk::ComboBox>(
      *form,
      {{"values", std::vector<std::string>{"normal", "alta", "baixa"}}, {"width", 110}, {"fg_color", C["bg_light"]}});
  priority_box->set("normal");
  priority_box->grid({{"row", 0}, {"column", 1}, {"padx", 8}, {"pady", 8}});
  message_box = tk::make<tk::Textbox>(
      *form, {{"height", 86}, {"fg_color", C["bg_light"]}, {"text_color", C["text"]}, {"font", t.FONT_TINY}});
  message_box->grid(
      {{"row", 1}, {"column", 0}, {"columnspan", 2}, {"sticky", "ew"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});
  create_btn = tk::make<tk::Button>(*form, {{"text", "Abrir chamado"},
                                            {"height", 32},
                                            {"fg_color", C["baize"]},
                                            {"hover_color", C["success_hover"]},
                                            {"text_color", C["bg_dark"]},
                                            {"command", std::function<void()>([weak] {
                                               if (auto s = weak.lock()) s->_create_ticket();
                                             })}});
  create_btn->grid(
      {{"row", 2}, {"column", 0}, {"columnspan", 2}, {"sticky", "ew"}, {"padx", 8}, {"pady", tk::Pad{0, 8}}});

  status = tk::make<tk::Label>(w, {{"text", ""}, {"font", t.FONT_SMALL}, {"text_color", C["text3"]}, {"anchor", "w"}});
  status->pack({{"fill", "x"}, {"padx", 12}});
  table = tk::make<tk::ScrollableFrame>(w, {{"fg_color", C["bg_card"]}, {"corner_radius", 8}});
  table->pack({{"fill", "both"}, {"expand", true}, {"padx", 10}, {"pady", 8}});
}

void SupportPanel::set_status(tk::Label& label, const std::string& text, const std::string& color_key) {
  label.configure({{"text", text}, {"text_color", theme::C[color_key]}});
}

SupportPanel::Row SupportPanel::_row(tk::Widget& parent, const std::vector<std::string>& values,
                                     const std::vector<int>& widths, const std::string& color) {
  const theme::Theme& t = theme::theme();
  Row row;
  row.frame = tk::make<tk::Frame>(parent, {{"fg_color", "transparent"}});
  row.frame->pack({{"fill", "x"}, {"padx", 6}, {"pady", 1}});
  const std::string fg = color.empty() ? theme::C["text2"] : color;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const int width = i < widths.size() ? widths[i] : 120;
    auto cell = tk::make<tk::Label>(
        *row.frame,
        {{"text", values[i]}, {"width", width}, {"anchor", "w"}, {"font", t.FONT_TINY}, {"text_color", fg}});
    cell->pack({{"side", "left"}, {"padx", 2}});
    row.cells.push_back(std::move(cell));
  }
  return row;
}

void SupportPanel::refresh_tickets() {
  _clear(*table);
  rows.clear();
  rows.push_back(_row(*table, {"Carregando chamados..."}, {240}, theme::C["text3"]));
  auto client = _client;
  std::weak_ptr<SupportPanel> weak = std::static_pointer_cast<SupportPanel>(shared_from_this());
  _run([client] { return client->support_list_tickets(); },
       [weak](bool ok, const SupportJson& data) {
         if (auto s = weak.lock()) s->_render_tickets(ok, data);
       });
}

void SupportPanel::_render_tickets(bool ok, const SupportJson& data) {
  const theme::Theme& t = theme::theme();
  _clear(*table);
  rows.clear();
  if (!ok) {
    set_status(*status, _status_text(data), "warning");
    return;
  }
  const std::vector<SupportJson> tickets = _items(data, {"tickets"});
  set_status(*status, std::to_string(tickets.size()) + " chamado(s)", "text3");
  rows.push_back(_row(*table, {"Atualizado", "Assunto", "Status", "Prioridade", ""}, kHeaderWidths, theme::C["text3"]));
  std::weak_ptr<SupportPanel> weak = std::static_pointer_cast<SupportPanel>(shared_from_this());
  rows.reserve(tickets.size() + 1);
  for (const SupportJson& ticket : tickets) {
    Row row = _row(*table,
                   {_fmt_ts(_get(ticket, {"updated_at", "created_at"})), text_form(_get(ticket, {"subject", "title"})),
                    text_form(_get(ticket, {"status"})), text_form(_get(ticket, {"priority"}))},
                   kTicketWidths, theme::C["text2"]);
    row.view = tk::make<tk::Button>(*row.frame, {{"text", "Ver"},
                                                 {"width", 60},
                                                 {"height", 24},
                                                 {"font", t.FONT_TINY_BOLD},
                                                 {"fg_color", theme::C["bg_light"]},
                                                 {"hover_color", theme::C["bg_medium"]},
                                                 {"command", std::function<void()>([weak, ticket] {
                                                    if (auto s = weak.lock()) s->_open_ticket(ticket);
                                                  })}});
    row.view->pack({{"side", "right"}, {"padx", 2}});
    rows.push_back(std::move(row));
  }
}

void SupportPanel::_create_ticket() {
  const std::string subject = py_strip(subject_entry->get());
  const std::string message = py_strip(message_box->get("1.0", "end"));
  std::string priority = py_strip(priority_box->get());
  if (priority.empty()) priority = "normal";
  if (subject.empty() || message.empty()) {
    set_status(*status, "Informe assunto e mensagem.", "warning");
    return;
  }
  set_status(*status, "Abrindo chamado...", "text3");
  auto client = _client;
  std::weak_ptr<SupportPanel> weak = std::static_pointer_cast<SupportPanel>(shared_from_this());
  _run([client, subject, message, priority] { return client->support_create_ticket(subject, message, priority); },
       [weak](bool ok, const SupportJson& data) {
         auto s = weak.lock();
         if (!s) return;
         if (!ok) {
           s->set_status(*s->status, _status_text(data), "danger");
           return;
         }
         s->set_status(*s->status, "Chamado aberto.", "success");
         s->subject_entry->delete_text(0);
         s->message_box->delete_text("1.0", "end");
         s->refresh_tickets();
       });
}

std::shared_ptr<SupportPanel::TicketWindow> SupportPanel::_open_ticket(const SupportJson& ticket) {
  const theme::Theme& t = theme::theme();
  auto& C = theme::C;
  auto tw = std::make_shared<TicketWindow>();
  tw->ticket_id = _get(ticket, {"id", "ticket_id"});
  tw->window = tk::make<tk::Window>(*window());
  tw->window->title("Chamado " + text_form(tw->ticket_id));
  tw->window->geometry("620x500");
  tw->window->configure("fg_color", C["bg_dark"]);
  tw->heading = tk::make<tk::Label>(*tw->window, {{"text", text_form(_get(ticket, {"subject", "title"}))},
                                                  {"font", t.FONT_HEADER},
                                                  {"text_color", C["brass"]},
                                                  {"anchor", "w"}});
  tw->heading->pack({{"anchor", "w"}, {"padx", 12}, {"pady", tk::Pad{10, 2}}});
  tw->body = tk::make<tk::Textbox>(*tw->window,
                                   {{"fg_color", C["bg_card"]}, {"text_color", C["text"]}, {"font", t.FONT_TINY}});
  tw->body->pack({{"fill", "both"}, {"expand", true}, {"padx", 12}, {"pady", 8}});
  tw->body->insert("1.0", text_form(_get(ticket, {"message", "body"}, "Sem mensagem inicial.")));
  tw->body->configure("state", "disabled");
  tw->reply = tk::make<tk::Textbox>(
      *tw->window, {{"height", 80}, {"fg_color", C["bg_light"]}, {"text_color", C["text"]}, {"font", t.FONT_TINY}});
  tw->reply->pack({{"fill", "x"}, {"padx", 12}, {"pady", tk::Pad{0, 8}}});
  tw->status = tk::make<tk::Label>(*tw->window,
                                   {{"text", ""}, {"font", t.FONT_SMALL}, {"text_color", C["text3"]}, {"anchor", "w"}});
  tw->status->pack({{"anchor", "w"}, {"padx", 12}});
  std::weak_ptr<SupportPanel> weak = std::static_pointer_cast<SupportPanel>(shared_from_this());
  std::weak_ptr<TicketWindow> weak_tw = tw;
  tw->send_btn = tk::make<tk::Button>(*tw->window, {{"text", "Enviar mensagem"},
                                                    {"fg_color", C["baize"]},
                                                    {"hover_color", C["success_hover"]},
                                                    {"text_color", C["bg_dark"]},
                                                    {"command", std::function<void()>([weak, weak_tw] {
                                                       auto s = weak.lock();
                                                       if (auto w = weak_tw.lock(); s && w) s->send(w);
                                                     })}});
  tw->send_btn->pack({{"fill", "x"}, {"padx", 12}, {"pady", tk::Pad{0, 12}}});
  // The ticket window's close request keeps its record until Tk destroys it.
  tw->window->protocol("WM_DELETE_WINDOW", [tw] {
    auto keep = tw;  // NOLINT(performance-unnecessary-copy-initialization): as the panel's
    keep->window->destroy();
  });
  ticket_windows.push_back(tw);
  return tw;
}

void SupportPanel::send(const std::shared_ptr<TicketWindow>& tw) {
  const std::string msg = py_strip(tw->reply->get("1.0", "end"));
  if (msg.empty()) {
    set_status(*tw->status, "Digite a mensagem.", "warning");
    return;
  }
  set_status(*tw->status, "Enviando...", "text3");
  auto client = _client;
  const SupportJson id = tw->ticket_id;
  std::weak_ptr<SupportPanel> weak = std::static_pointer_cast<SupportPanel>(shared_from_this());
  std::weak_ptr<TicketWindow> weak_tw = tw;
  _run([client, id, msg] { return client->support_add_ticket_message(id, msg); },
       [weak, weak_tw](bool ok, const SupportJson& data) {
         auto s = weak.lock();
         auto w = weak_tw.lock();
         if (!s || !w) return;
         if (!ok) {
           s->set_status(*w->status, _status_text(data), "danger");
           return;
         }
         s->set_status(*w->status, "Mensagem enviada.", "success");
         w->reply->delete_text("1.0", "end");
         s->refresh_tickets();
       },
       tw->window);
}

}  // namespace kvaro::gui
