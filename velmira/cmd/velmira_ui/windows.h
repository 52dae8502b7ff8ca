// The windows of velmira-ui, the helper program that draws velmira's start-up
// UI in its own process: the progress window that follows a status file, the
// URL dialog and a message box. Each runs GTK on the calling (main) thread
// until it closes; gtk_init must have succeeded.
#pragma once

#include <chrono>
#include <string>

namespace velmira::cmd::velmira_ui {

// Reads the status file at once and every 250 ms; returns when it holds the
// close marker or the user closes the window.
void RunStatusWindow(const std::string& status_path);

// The text to write to standard output: the entry's text on Continue (or
// Enter), else current.
std::string RunURLDialog(const std::string& current, bool first_run, const std::string& runtime_version);

// Returns when the user closes it: true; or when it closed by itself after
// timeout: false.
bool RunMessageBox(const std::string& title, const std::string& text, std::chrono::seconds timeout);

}  // namespace velmira::cmd::velmira_ui
