#include "ui/run_state.h"

#include "platform/os_misc.h"
#include "ui/actions.h"
#include "ui/log.h"
#include "ui/messages.h"
#include "ui/prompts.h"

// Each text in the next of 8 buffers: a text stays valid during the next 7 calls.
const char* RunContext::load_text(int id) {
  message_index_ = (message_index_ + 1) & 7;
  char* buffer = message_buffers_[message_index_];
  translated_message(id, buffer, sizeof message_buffers_[0]);
  return buffer;
}

void RunContext::log_line(const char* text, bool error) {
  LogStarted = true;
  write_run_log(*this, text, error);
  front_->append_log(text, error);
}

void RunContext::progress(int64_t volume_size, int64_t position, int64_t entry_size, int64_t entry_written) {
  front_->set_entry_progress(entry_written, entry_size);
  front_->set_progress(ProgressPercent(uint32_t(position), uint32_t(volume_size)));
  pump();
}

bool RunContext::ask_password(char* out, const char* file_name) {
  return prompt_password(*this, out, file_name);
}

bool RunContext::ask_next_volume(char* name) {
  return prompt_next_volume(*this, name);
}

char RunContext::ask_replace(char* name, const char16_t* wide, uint32_t size, uint32_t dos_time) {
  return prompt_replace(*this, name, wide, size, dos_time);
}

bool RunContext::ask_retry(const char* text, const char* caption) {
  return front_->message_box(text, caption, BoxRetry);
}

// The partly extracted temporary folder is of no use to anyone; its files
// are closed by now, so it can go.
void RunContext::before_exit(int code) {
  CloseAfterFatal(*this);
  if (TempFolderMode) RemoveTempFolder(*this);
  log_exit_code(*this, code);
}
