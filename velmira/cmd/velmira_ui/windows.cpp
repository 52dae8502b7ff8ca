/*
 * Builds the three GTK windows of the helper process, each shown by a function that blocks until
 * its window is done. The status window polls a file on a timer and ends its main loop at the
 * close marker or when the user closes it. The URL dialog and the message box use gtk_dialog_run
 * and turn the response into a return value. Timer callbacks get a raw pointer to the window's
 * state or dialog, so that object has to live as long as they can fire.
 */
#include "velmira/cmd/velmira_ui/windows.h"

#include <gtk/gtk.h>

#include <fstream>
#include <sstream>

#include "velmira/startupui/protocol.h"

namespace velmira::cmd::velmira_ui {
namespace {

using startupui::kWindowTitle;

// State shared by the timer callbacks of one status window. It lives on RunStatusWindow's stack;
// the widgets belong to GTK.
struct StatusWindow {
  std::string path;
  GtkWidget* window = nullptr;
  GtkWidget* label = nullptr;
  GtkWidget* bar = nullptr;
  GtkWidget* detail = nullptr;
  // True while no percentage is known; OnPulse then animates the bar instead of leaving a fixed
  // fraction.
  bool moving = true;
};

// Shows the file's status; false when it holds the close marker.
bool Refresh(StatusWindow& w) {
  std::ifstream in(w.path, std::ios::binary);
  if (!in) return true;  // missing or unreadable: nothing changes
  std::stringstream s;
  s << in.rdbuf();
  startupui::StatusView view = startupui::ReadStatus(s.str());
  if (view.close) return false;
  // A status without a label keeps the old one, whereas the detail line is replaced every time,
  // even by an empty text.
  if (view.label) gtk_label_set_text(GTK_LABEL(w.label), view.label->c_str());
  // Goes back to true when a later status has no percentage, so the bar can switch between both
  // styles.
  w.moving = !view.percent.has_value();
  // GTK wants a fraction from 0 to 1: 25 percent becomes 0.25.
  if (view.percent) gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(w.bar), *view.percent / 100.0);
  gtk_label_set_text(GTK_LABEL(w.detail), view.detail.c_str());
  return true;
}

// Removes its own timer once the close marker is seen, right after ending the main loop.
gboolean OnStatusTick(gpointer data) {
  auto& w = *static_cast<StatusWindow*>(data);
  if (Refresh(w)) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

// Returning TRUE stops GTK's default handler from destroying the window, so the widgets in
// StatusWindow stay valid; only the main loop ends.
gboolean OnCloseClicked(GtkWidget*, GdkEvent*, gpointer) {
  gtk_main_quit();
  return TRUE;
}

// Keeps running while a percentage is shown, so that pulsing resumes as soon as moving is true
// again.
gboolean OnPulse(gpointer data) {
  auto& w = *static_cast<StatusWindow*>(data);
  if (w.moving) gtk_progress_bar_pulse(GTK_PROGRESS_BAR(w.bar));
  return G_SOURCE_CONTINUE;
}

// A fixed, always-on-top window centred on the screen without minimise and
// maximise buttons.
void MakeFixed(GtkWindow* window, int width, int height) {
  gtk_window_set_title(window, std::string(kWindowTitle).c_str());
  gtk_window_set_default_size(window, width, height);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
}

GtkWidget* LeftLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  // 0 puts the text at the left edge; GTK would centre it otherwise.
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  return label;
}

}  // namespace

// Fills the window from the file once before showing it, then lets the two timers drive it until
// gtk_main returns. If the file already holds the close marker, nothing is shown.
void RunStatusWindow(const std::string& status_path) {
  StatusWindow w{.path = status_path};
  w.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  MakeFixed(GTK_WINDOW(w.window), 520, 142);
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_set_border_width(GTK_CONTAINER(box), 16);
  w.label = LeftLabel("Starting...");
  w.bar = gtk_progress_bar_new();
  w.detail = LeftLabel("");
  gtk_box_pack_start(GTK_BOX(box), w.label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box), w.detail, FALSE, FALSE, 0);
  gtk_container_add(GTK_CONTAINER(w.window), box);
  // Velmira may have closed before the window came up.
  if (!Refresh(w)) return;
  g_signal_connect(w.window, "delete-event", G_CALLBACK(OnCloseClicked), nullptr);
  g_timeout_add(static_cast<guint>(startupui::kStatusInterval.count()), OnStatusTick, &w);
  guint pulse = g_timeout_add(100, OnPulse, &w);
  gtk_widget_show_all(w.window);
  gtk_main();
  // OnPulse never removes itself and holds the address of w, so its timer has to go before this
  // function returns.
  g_source_remove(pulse);
}

// Returns the entry's text on Continue and current unchanged on any other response, so a cancelled
// dialog looks the same as confirming the old URL.
std::string RunURLDialog(const std::string& current, bool first_run, const std::string& runtime_version) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons(std::string(kWindowTitle).c_str(), nullptr, GTK_DIALOG_MODAL,
                                                  "Cancel", GTK_RESPONSE_CANCEL, "Continue", GTK_RESPONSE_ACCEPT,
                                                  nullptr);
  MakeFixed(GTK_WINDOW(dialog), 560, 210);
  // Works together with activates_default on the entry below: Enter triggers the default response,
  // which is Continue.
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  GtkWidget* accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_style_context_add_class(gtk_widget_get_style_context(accept), "suggested-action");
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(area), 16);
  gtk_box_set_spacing(GTK_BOX(area), 8);
  std::string message = startupui::DialogMessage(first_run, runtime_version);
  gtk_box_pack_start(GTK_BOX(area), LeftLabel(message.c_str()), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(area), LeftLabel("Web page URL"), FALSE, FALSE, 0);
  GtkWidget* entry = gtk_entry_new();
  gtk_entry_set_text(GTK_ENTRY(entry), current.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(entry), TRUE);  // Enter continues
  gtk_box_pack_start(GTK_BOX(area), entry, FALSE, FALSE, 0);
  gtk_widget_show_all(dialog);
  // Escape and the window's close button answer with other responses.
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  // The entry owns the text it returns, so it is copied into answer before the dialog is
  // destroyed.
  std::string answer = response == GTK_RESPONSE_ACCEPT ? gtk_entry_get_text(GTK_ENTRY(entry)) : current;
  gtk_widget_destroy(dialog);
  return answer;
}

// True when the user answered, which includes closing the box; false when the timeout came first.
bool RunMessageBox(const std::string& title, const std::string& text, std::chrono::seconds timeout) {
  // The text goes in through "%s" because this function takes a printf format, and a % in the
  // message would otherwise be read as a directive.
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  guint timer = g_timeout_add_seconds(
      static_cast<guint>(timeout.count()),
      [](gpointer data) -> gboolean {
        // Makes gtk_dialog_run return GTK_RESPONSE_NONE, the value that stands for the timeout
        // below.
        gtk_dialog_response(GTK_DIALOG(data), GTK_RESPONSE_NONE);
        return G_SOURCE_REMOVE;
      },
      dialog);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));  // any other answer is the user's
  // After a timeout the timer has already removed itself. After an answer it is still pending and
  // would fire on a destroyed dialog.
  if (response != GTK_RESPONSE_NONE) g_source_remove(timer);
  gtk_widget_destroy(dialog);
  return response != GTK_RESPONSE_NONE;
}

}  // namespace velmira::cmd::velmira_ui
