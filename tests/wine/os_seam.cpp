// The Windows file layer's guards, called directly under wine (os_seam.sh
// prepares the folders and builds this against the module's own library):
// the walk that refuses linked folders and device names, Delete's tree
// removal, the log file's opening, the temporary folder, the owner test and
// the random source. Runs in the prepared destination; one PASS or FAIL line
// per check, the number of failures as the exit code.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/os_actions.h"
#include "platform/os_file.h"
#include "sys/fs.h"

namespace {

// Incremented by each failed check; main returns it, so 0 means every check passed.
int failures = 0;

void check(bool ok, const char* what) {
  std::printf("%s: %s\n", ok ? "PASS" : "FAIL", what);
  if (!ok) ++failures;
}

bool is_folder(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool exists(const char* path) {
  return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

// Returns an empty string when the file cannot be opened, so comparisons with "keep" fail instead
// of stopping the run; shared access lets it read a file still open elsewhere.
std::string read_all(const char* path) {
  std::string s;
  HANDLE h =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return s;
  char buf[256];
  DWORD got;
  while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) s.append(buf, got);
  CloseHandle(h);
  return s;
}

// The write result is not checked; a failed write shows only in the content check on run.log.
void append(os::Handle h, const char* text) {
  uint32_t written = 0;
  os::write_file(h, text, uint32_t(std::strlen(text)), &written);
}

// "sub" is a link to the folder "outside" beside the destination, which
// holds keep.txt.
void walk_refuses_linked_folders() {
  os::Handle h = os::create_file("sub\\x.txt", nullptr);
  check(h == os::kInvalidHandle, "a file is not created through a linked folder");
  if (h != os::kInvalidHandle) os::close_file(h);
  // The Unicode name leads through the linked folder as well, so the wide path must be refused as
  // well as the narrow one.
  char16_t wide[] = u"sub\\\u00e9t\u00e9.txt";
  h = os::create_file("sub\\ete.txt", wide);
  check(h == os::kInvalidHandle, "nor under its Unicode name");
  if (h != os::kInvalidHandle) os::close_file(h);
  check(os::create_temporary_file("sub\\.qox-1.tmp", nullptr) == os::kInvalidHandle, "nor a temporary file");
  // create_folder reports failure with a non-zero result.
  check(create_folder("sub\\made", nullptr, 0) != 0, "a folder is not created through it");
  // Its result is not checked; the next check looks for anything it may have made outside.
  create_path("sub\\deeper\\f.txt", nullptr, true);
  check(!exists("..\\outside\\deeper") && !exists("..\\outside\\made") && !exists("..\\outside\\x.txt") &&
            !exists("..\\outside\\.qox-1.tmp"),
        "nothing appears in the linked folder");
  check(get_file_attributes("sub\\keep.txt", nullptr) == kInvalidAttributes,
        "nothing is looked up through it");
  // Both the plain delete_file and os::delete_file must refuse.
  check(!delete_file("sub\\keep.txt", nullptr) && !os::delete_file("sub\\keep.txt", nullptr),
        "nothing is deleted through it");
  check(!set_file_attributes("sub\\keep.txt", nullptr, kAttrReadOnly), "no attribute is set through it");
  char here[MAX_PATH];
  GetCurrentDirectoryA(sizeof here, here);
  // An absolute mask, so the refusal cannot rest on a relative path alone.
  std::string full = std::string(here) + "\\sub\\*";
  FileScan scan;
  scan.set_scan_mask(full.c_str());
  FoundFile found;
  check(!scan.scan_next(found), "a scan does not list it by its full name");
  // keep.txt still holding "keep" shows that nothing above overwrote or removed it.
  check(std::strcmp(read_all("..\\outside\\keep.txt").c_str(), "keep") == 0,
        "the linked folder is untouched");
}

void device_names_fail_alone() {
  // Mixed case, extensions, several dots and CONOUT$: each name must be refused by itself.
  const char* names[] = {"NUL", "com1", "aux.txt", "Con", "prn.log", "LPT9", "nul.tar.gz", "CONOUT$"};
  for (const char* name : names) {
    os::Handle h = os::create_file(name, nullptr);
    std::string what = std::string("no file named ") + name;
    check(h == os::kInvalidHandle, what.c_str());
    if (h != os::kInvalidHandle) os::close_file(h);
  }
  check(os::create_file("aux\\inner.txt", nullptr) == os::kInvalidHandle, "no device as a folder on the way");
  check(create_folder("com2", nullptr, 0) != 0, "no folder named com2");
  check(!file_exists("nul", nullptr), "a device name does not count as an existing file");
  // Starts like con but is longer, so it must be created; it is left in the destination.
  os::Handle h = os::create_file("console.txt", nullptr);
  check(h != os::kInvalidHandle, "a name that only begins like a device is a file");
  if (h != os::kInvalidHandle) os::close_file(h);
}

// "tree" holds a.txt, inner\b.txt (read-only) and "link", a link to the
// folder "outside". Wine cannot remove a linked folder (Windows removes a
// junction): the link may stay, and the tree with it, but nothing else.
void delete_tree_removes_links_only() {
  char here[MAX_PATH];
  GetCurrentDirectoryA(sizeof here, here);
  std::string tree = std::string(here) + "\\tree";
  bool deleted = os::delete_tree(tree.c_str());
  check(!exists("tree\\a.txt") && !exists("tree\\inner"), "the tree's own files and folders are deleted");
  // Where the link stays under wine the tree stays too, and delete_tree must then report failure.
  check(deleted == !exists("tree"), "success means the tree is gone");
  check(std::strcmp(read_all("..\\outside\\keep.txt").c_str(), "keep") == 0,
        "the folder a link inside pointed to keeps its files");
  std::string link = std::string(here) + "\\sub";
  // Its result is not checked; only the target's content is.
  os::delete_tree(link.c_str());
  check(std::strcmp(read_all("..\\outside\\keep.txt").c_str(), "keep") == 0,
        "a tree that is itself a link is not entered");
}

void log_file_is_a_plain_file() {
  os::Handle h = os::open_log_file("run.log", nullptr);
  check(h != os::kInvalidHandle, "a new log file is created");
  if (h != os::kInvalidHandle) {
    append(h, "one\r\n");
    DWORD flags = 0;
    // Without HANDLE_FLAG_INHERIT a child process started later does not receive the log handle.
    check(GetHandleInformation(reinterpret_cast<HANDLE>(h), &flags) && !(flags & HANDLE_FLAG_INHERIT),
          "the log handle is not inherited");
    os::close_file(h);
  }
  h = os::open_log_file("run.log", nullptr);
  if (h != os::kInvalidHandle) {
    // Seeks to the start first: the expected content requires the second write to land after the
    // first anyway.
    os::seek_file(h, 0, os::SeekBegin, nullptr);
    append(h, "two\r\n");
    os::close_file(h);
  }
  check(read_all("run.log") == "one\r\ntwo\r\n", "the log is appended to");
  const char* refused[] = {"NUL", "con", "COM1.log", "folder", "\\\\.\\pipe\\qoxlog", "sub", "\\\\.\\NUL"};
  for (const char* name : refused) {
    h = os::open_log_file(name, nullptr);
    std::string what = std::string("no log at ") + name;
    check(h == os::kInvalidHandle, what.c_str());
    if (h != os::kInvalidHandle) os::close_file(h);
  }
  // Unix links, which wine shows as plain files: to keep.txt outside, and to
  // a missing file there.
  for (const char* link : {"loglink.txt", "dangling.log"}) {
    h = os::open_log_file(link, nullptr);
    std::string what = std::string("no log through the link ") + link;
    check(h == os::kInvalidHandle, what.c_str());
    // A link that was opened gets a line written through it, so the harm would show in the linked
    // file.
    if (h != os::kInvalidHandle) {
      append(h, "through a link\r\n");
      os::close_file(h);
    }
  }
  // The pipe exists and waits for a client while open_log_file tries it; the check still runs if
  // creation failed.
  HANDLE pipe =
      CreateNamedPipeA("\\\\.\\pipe\\qoxlog", PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE, 1, 0, 0, 0, nullptr);
  h = os::open_log_file("\\\\.\\pipe\\qoxlog", nullptr);
  check(h == os::kInvalidHandle, "no log into a waiting pipe");
  if (h != os::kInvalidHandle) os::close_file(h);
  if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
}

void temp_folder_is_new_and_ours() {
  char a[1024], b[1024], temp[1024];
  GetTempPathA(sizeof temp, temp);
  bool made = os::make_temp_folder(a, sizeof a) && os::make_temp_folder(b, sizeof b);
  check(made, "temporary folders are made");
  if (!made) return;
  size_t n = std::strlen(temp);
  // The temporary path, then QoxSFX and exactly 20 digits: 6 + 20 = 26 characters after the
  // prefix.
  check(std::strncmp(a, temp, n) == 0 && std::strncmp(a + n, "QoxSFX", 6) == 0 && std::strlen(a + n) == 26 &&
            std::strspn(a + n + 6, "0123456789") == 20,
        "in the temporary path, QoxSFX and a random number of 20 digits");
  check(std::strcmp(a, b) != 0, "each run its own name");
  check(is_folder(a) && is_folder(b), "both are folders");
  check(os::is_owned_by_current_user(a, nullptr), "owned by the running user");
  char small[8];
  // Eight bytes cannot hold the temporary path plus 26 characters, so the call must fail.
  check(!os::make_temp_folder(small, sizeof small), "a path that does not fit is no folder");
  RemoveDirectoryA(a);
  RemoveDirectoryA(b);
}

void owner_and_random() {
  // Created fresh by this process, so its owner is the running user.
  HANDLE f = CreateFileA("mine.tmp", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
  check(os::is_owned_by_current_user("mine.tmp", nullptr), "a file the run made is the user's");
  char other[4] = "";
  GetEnvironmentVariableA("QOX_OTHER_OWNER", other, sizeof other);
  // Runs only when QOX_OTHER_OWNER begins with 1; otherwise no line is printed for it.
  if (other[0] == '1')
    check(!os::is_owned_by_current_user("theirs.tmp", nullptr), "another user's file is not");
  check(!os::is_owned_by_current_user("missing.tmp", nullptr), "a missing file is nobody's");
  check(!os::is_owned_by_current_user("sub\\keep.txt", nullptr), "nor one behind a linked folder");
  unsigned char x[16] = {}, y[16] = {};
  os::random_bytes(x, sizeof x);
  os::random_bytes(y, sizeof y);
  static const unsigned char zero[16] = {};
  // The two 16-byte draws must differ, and the first must not be all zeros.
  check(std::memcmp(x, y, sizeof x) != 0 && std::memcmp(x, zero, sizeof x) != 0, "random bytes differ");
}

}  // namespace

int main() {
  walk_refuses_linked_folders();
  device_names_fail_alone();
  log_file_is_a_plain_file();
  temp_folder_is_new_and_ours();
  owner_and_random();
  // Runs last: it deletes tree and tries to delete sub, while the earlier checks use sub and read
  // keep.txt through outside.
  delete_tree_removes_links_only();
  return failures;
}
