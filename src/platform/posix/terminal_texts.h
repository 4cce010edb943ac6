// The terminal's own wording for the texts that the Windows dialogs word
// around buttons and windows a terminal does not have ("Press Install
// button", "Look at the information window", "[ Close ]"), and the texts the
// terminal alone shows. Each goes through the translation block: the
// terminal's text when the block translates it, else the dialog's text when
// the block translates that (the user's language counts for more than the
// wording), else the terminal's English text.
#pragma once
#include <cstdint>
#include <string>

namespace term_text {

// `text` as the terminal words it when it is one of the dialog texts with a
// terminal wording (messages 127 and 131), else `text` itself.
std::string message(const char* text);

// True when `text` is the start dialog's default introduction (messages 150
// to 155 as the controller joins them).
bool is_default_intro(const char* text);
// The default introduction for the terminal: plain text, or the dialog's
// HTML text when only that one is translated.
std::string default_intro(bool* is_html);

// The prompts that stand for the Install and Close buttons.
std::string install_prompt();
std::string close_prompt();
// The prompt between two pages of a long text.
std::string more_prompt();

// The last line of a run: what was installed where, or what went wrong.
std::string summary_done(const std::string& destination, int64_t bytes);
std::string summary_failed(const std::string& destination, int errors);
std::string summary_cancelled(const std::string& destination);

// The line that ends a run whose license was not accepted.
std::string license_declined();

}  // namespace term_text
