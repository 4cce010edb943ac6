/*
 * Chooses the terminal's wording for installer texts through the translation lookup. The
 * translated() and has_translation() helpers underlie each choice: a text counts as translated
 * when the lookup gives back something other than its English. worded() and button_prompt() pick
 * the terminal text, else the dialog text, else the terminal's English. os::platform_wording()
 * hands dialog messages to message(), which swaps in terminal wordings for two of them.
 */
#include "platform/posix/terminal_texts.h"

#include <cstdio>
#include <cstring>

#include "platform/os_misc.h"
#include "sys/text.h"
#include "ui/log.h"
#include "ui/messages.h"

namespace term_text {

namespace {

constexpr const char* kErrorsTerminal =
    "Errors encountered while performing the operation\nSee the messages above for more details";
constexpr const char* kCreateErrorsTerminal =
    "Some files could not be created.\nCheck the messages above (permissions, free space, files in use), "
    "then restart this installation";
constexpr const char* kIntroTerminal =
    "Press Enter to install into the destination folder below, or type another folder first (Tab "
    "completes names, Up and Down go through the folders offered).\n\nIf the destination folder does not "
    "exist, it will be created automatically before extraction.";

std::string translated(const char* english, const char* context = "", char kind = 's') {
  char buf[1024];
  Translate(english, buf, sizeof buf, context, kind);
  return buf;
}

// A translation that reads the same as the English counts as none, so such a text falls through to
// the next choice.
bool has_translation(const char* english, const char* context = "", char kind = 's') {
  return translated(english, context, kind) != english;
}

// The terminal's text, or the dialog's translated one (see the header).
std::string worded(const char* terminal, const char* dialog, const char* context = "", char kind = 's') {
  // A translated terminal text wins outright; a null dialog text or an untranslated one also falls
  // back to the terminal's text.
  if (has_translation(terminal) || !dialog || !has_translation(dialog, context, kind))
    return translated(terminal);
  return translated(dialog, context, kind);
}

// The translated format takes `a` and `b` as its first and second %s; a format with a single %s
// leaves `b` unused, and snprintf cuts the result to 2047 bytes.
std::string formatted(const char* english, const std::string& a, const std::string& b = "") {
  std::string format = translated(english);
  char buf[2048];
  std::snprintf(buf, sizeof buf, format.c_str(), a.c_str(), b.c_str());
  return buf;
}

// The dialog label loses every '&' and is bracketed: a label "&Install" gives "[ Install ] ".
std::string button_prompt(const char* terminal, const char* dialog_label, const char* context, char kind) {
  if (!has_translation(terminal) && has_translation(dialog_label, context, kind)) {
    std::string label = translated(dialog_label, context, kind);
    std::string plain;
    for (char c : label)
      if (c != '&') plain += c;
    return "[ " + plain + " ] ";
  }
  return translated(terminal);
}

}  // namespace

std::string message(const char* text) {
  // Matching is by content against the current MessageText, so a text is recognised whatever it
  // reads in the user's language.
  if (std::strcmp(text, MessageText(MsgErrorsEncountered).c_str()) == 0)
    return worded(kErrorsTerminal, message_source(MsgErrorsEncountered));
  if (std::strcmp(text, MessageText(MsgCreateErrors).c_str()) == 0)
    return worded(kCreateErrorsTerminal, message_source(MsgCreateErrors));
  return text;
}

bool is_default_intro(const char* text) {
  std::string intro;
  // Six messages, MsgIntro1 to MsgIntro1 + 5, each preceded by one space, so the joined text
  // starts with a space; this must match the controller's joining byte for byte.
  for (int id = MsgIntro1; id <= MsgIntro1 + 5; ++id) {
    intro += ' ';
    intro += MessageText(id).c_str();
  }
  return intro == text;
}

std::string default_intro(bool* is_html) {
  *is_html = false;
  // Only the first introduction message is checked for a translation before the HTML dialog text
  // is chosen.
  if (has_translation(kIntroTerminal) || !has_translation(message_source(MsgIntro1)))
    return translated(kIntroTerminal);
  *is_html = true;
  std::string intro;
  // Built the same way as in is_default_intro, so the two stay comparable.
  for (int id = MsgIntro1; id <= MsgIntro1 + 5; ++id) intro += std::string(" ") + MessageText(id).c_str();
  return intro;
}

std::string install_prompt() {
  return button_prompt("Press Enter to install: ", "Install", "STARTDLG", '$');
}

std::string close_prompt() {
  return button_prompt("Press Enter to close: ", message_source(MsgClose), "", 's');
}

std::string more_prompt() {
  return translated("-- More -- Enter: next page, q: skip the rest ");
}

std::string summary_done(const std::string& destination, int64_t bytes) {
  char number[32];
  FormatNumber(uint64_t(bytes), number);
  return formatted("Installed in %s (%s bytes)", destination, number);
}

// One error, or a number of them: each wording is a text of its own, for a
// translation to word as its language does.
std::string summary_failed(const std::string& destination, int errors) {
  // The count of one has its own text rather than a plural form, since languages word it
  // differently.
  if (errors == 1)
    return formatted("Installation in %s failed with 1 error: see the messages above", destination);
  return formatted("Installation in %s failed with %s errors: see the messages above", destination,
                   std::to_string(errors));
}

std::string summary_cancelled(const std::string& destination) {
  return formatted("Installation in %s cancelled: the folder may be incomplete", destination);
}

std::string license_declined() {
  return translated("The license was not accepted: nothing was installed.");
}

}  // namespace term_text

namespace os {

// Dialog texts without a terminal wording come back unchanged.
std::string platform_wording(const char* text) {
  return term_text::message(text);
}

}  // namespace os
