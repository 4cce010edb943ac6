// A front end for tests: records every call as a line of text and answers the
// prompts from queues. Install it in a run with ScopedFrontEnd.
#pragma once
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "sys/text.h"
#include "ui/frontend.h"
#include "ui/run_state.h"

// Each prompt first appends a line to calls, so a refused prompt still shows there, then takes and
// removes the front answer of its queue; an empty queue gives the refusing answer.
class ScriptedFrontEnd : public FrontEnd {
 public:
  // Kept in call order, so a test can compare the whole vector; progress, destinations, shown
  // texts and the install label are stored elsewhere and never appear here.
  std::vector<std::string> calls;          // "log: ...", "error: ...", "replace: name", ...
  std::vector<std::string> log;            // log lines, errors prefixed with "! "
  std::deque<std::string> passwords;       // empty queue: Cancel
  std::deque<std::string> volume_names;    // empty queue: Cancel
  std::deque<int> replace_answers;         // empty queue: ReplaceCancel
  std::deque<std::string> rename_answers;  // empty queue: Cancel
  std::deque<bool> box_answers;            // empty queue: No
  std::deque<bool> license_answers;        // empty queue: Decline
  std::string caption, destination, install_label;
  std::vector<std::string> destinations;
  std::vector<std::string> shown_texts;
  // Stays -1 until end_dialog is called.
  int dialog_result = -1;
  bool install_posted = false;
  uint32_t last_percent = 0;

  void append_log(const char* text, bool error) override {
    log.push_back(std::string(error ? "! " : "") + text);
    calls.push_back(std::string(error ? "error: " : "log: ") + text);
  }
  // Only the latest value is kept.
  void set_progress(uint32_t percent) override { last_percent = percent; }
  bool password_dialog(const char* file_name, char* out, size_t size) override {
    calls.push_back(std::string("password: ") + file_name);
    if (passwords.empty()) return false;
    copy_bounded(out, passwords.front().c_str(), size);
    passwords.pop_front();
    return true;
  }
  bool next_volume_dialog(char* name, size_t size) override {
    calls.push_back(std::string("volume: ") + name);
    if (volume_names.empty()) return false;
    // An empty queued name accepts the prompt without changing the name it was given, yet still
    // uses up that answer.
    if (!volume_names.front().empty()) copy_bounded(name, volume_names.front().c_str(), size);
    volume_names.pop_front();
    return true;
  }
  // Only the narrow name is recorded; the wide name, size and time are ignored.
  int replace_dialog(const char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) override {
    (void)wide, (void)size, (void)dos_time;
    calls.push_back(std::string("replace: ") + name);
    if (replace_answers.empty()) return ReplaceCancel;
    int a = replace_answers.front();
    replace_answers.pop_front();
    return a;
  }
  bool rename_dialog(char* name, size_t size) override {
    calls.push_back(std::string("rename: ") + name);
    if (rename_answers.empty()) return false;
    copy_bounded(name, rename_answers.front().c_str(), size);
    rename_answers.pop_front();
    return true;
  }
  bool license_dialog(const char* cap, const char* text) override {
    // A null caption is recorded as empty, so the line reads "license: |text".
    calls.push_back(std::string("license: ") + (cap ? cap : "") + "|" + text);
    if (license_answers.empty()) return false;
    bool a = license_answers.front();
    license_answers.pop_front();
    return a;
  }
  bool message_box(const char* text, const char* cap, MessageBoxKind kind) override {
    // The kind is written as its integer value, e.g. "box 2: cap|text".
    calls.push_back("box " + std::to_string(int(kind)) + ": " + cap + "|" + text);
    if (box_answers.empty()) return false;
    bool a = box_answers.front();
    box_answers.pop_front();
    return a;
  }
  void set_caption(const char* text) override {
    caption = text;
    calls.push_back(std::string("caption: ") + text);
  }
  void set_destination(const char* text) override { destination = text; }
  void add_destination(const char* text) override { destinations.push_back(text); }
  // Hands back whatever set_destination stored last, or an empty string if it was never called.
  void get_destination(char* out, size_t size) override { copy_bounded(out, destination.c_str(), size); }
  void enable_control(int id, bool enable) override {
    calls.push_back("enable " + std::to_string(id) + (enable ? " on" : " off"));
  }
  void show_text(const char* text) override { shown_texts.push_back(text); }
  void set_install_label(const char* text) override { install_label = text; }
  void end_dialog(int result) override {
    dialog_result = result;
    calls.push_back("end " + std::to_string(result));
  }
  void post_install() override { install_posted = true; }
};

class ScopedFrontEnd {
 public:
  // The run holds the raw pointer until the destructor sets it back to nullptr, so the front end
  // must outlive this object; copying is deleted so that reset happens only once.
  ScopedFrontEnd(RunContext& run, FrontEnd* fe) : run_(run) { run_.set_front_end(fe); }
  ~ScopedFrontEnd() { run_.set_front_end(nullptr); }
  ScopedFrontEnd(const ScopedFrontEnd&) = delete;
  ScopedFrontEnd& operator=(const ScopedFrontEnd&) = delete;

 private:
  RunContext& run_;
};
