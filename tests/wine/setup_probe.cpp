// Stand-in for a setup program: appends what it was started with to the file
// named by PROBE_LOG (C:\probe_log.txt when unset), one "key=value" a line:
// its command line, the "sfxname" variable, its current folder and each argument
// as the runtime splits the command line ("arg=", in order). With the
// argument "wait" it sleeps 3 s before the last line ("end"), so that a caller
// that waits can be told from one that does not.
#include <windows.h>

#include <cstring>

namespace {

void append(HANDLE f, const char* key, const char* value) {
  DWORD done;
  WriteFile(f, key, DWORD(std::strlen(key)), &done, nullptr);
  WriteFile(f, "=", 1, &done, nullptr);
  WriteFile(f, value, DWORD(std::strlen(value)), &done, nullptr);
  WriteFile(f, "\r\n", 2, &done, nullptr);
}

HANDLE open_log() {
  char path[MAX_PATH];
  DWORD n = GetEnvironmentVariableA("PROBE_LOG", path, sizeof path);
  if (n == 0 || n >= sizeof path) lstrcpyA(path, "C:\\probe_log.txt");
  return CreateFileA(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  const char* line = GetCommandLineA();
  char sfxname[MAX_PATH * 2] = "(unset)";
  DWORD n = GetEnvironmentVariableA("sfxname", sfxname, sizeof sfxname);
  if (n == 0 || n >= sizeof sfxname) lstrcpyA(sfxname, "(unset)");
  char cwd[MAX_PATH] = "";
  GetCurrentDirectoryA(sizeof cwd, cwd);
  HANDLE f = open_log();
  if (f == INVALID_HANDLE_VALUE) return 1;
  append(f, "cmdline", line);
  append(f, "sfxname", sfxname);
  append(f, "cwd", cwd);
  for (int i = 1; i < argc; ++i) append(f, "arg", argv[i]);
  CloseHandle(f);
  if (std::strstr(line, " wait")) Sleep(3000);
  f = open_log();
  if (f == INVALID_HANDLE_VALUE) return 1;
  append(f, "end", "1");
  CloseHandle(f);
  return 0;
}
