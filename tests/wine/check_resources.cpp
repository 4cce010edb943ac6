// Two checks of a module's resources by the system's own resource functions.
//
// Without arguments, the module this is linked with (res/qoxsfx.rc): its
// string table against the built-in message table that LoadText falls back
// to (a text edited in one place only would show one wording in dialogs and
// another in the log), the six dialogs, the icon and the banner, the version
// resource (product qoxsfx, our version) and the manifest (execution level,
// DPI awareness, common controls 6).
//
// With arguments FILE ICO [KEY=VALUE...] [fixed=A.B.C.D] [level=LEVEL], an
// installer written by qoxpack: icon group 100 must hold exactly the images
// of the .ico file, the first of them must make an icon, the version strings
// and numbers must read as given and the manifest must ask for LEVEL.
//
// Exit code: the number of differences.
#include <windows.h>
// The header below needs <windows.h> first.
#include <shellapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "resource.h"
#include "ui/messages.h"

namespace {

int differences = 0;

void differ(const char* what, const std::string& detail = "") {
  std::printf("%s%s%s\n", what, detail.empty() ? "" : ": ", detail.c_str());
  ++differences;
}

std::string utf8(const std::wstring& w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, w.c_str(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

std::wstring wide(const std::string& s) {
  int n = MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.c_str(), int(s.size()), w.data(), n);
  return w;
}

std::vector<uint8_t> resource(HMODULE module, LPCWSTR name, LPCWSTR type) {
  HRSRC found = FindResourceW(module, name, type);
  HGLOBAL loaded = found ? LoadResource(module, found) : nullptr;
  const auto* p = loaded ? static_cast<const uint8_t*>(LockResource(loaded)) : nullptr;
  return p ? std::vector<uint8_t>(p, p + SizeofResource(module, found)) : std::vector<uint8_t>();
}

// The version string KEY of the file by the version API (language 0409,
// Unicode), or "" when absent.
std::string version_string(const std::wstring& file, const std::string& key) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  if (!size) return "";
  std::vector<uint8_t> block(size);
  if (!GetFileVersionInfoW(file.c_str(), 0, size, block.data())) return "";
  std::wstring path = L"\\StringFileInfo\\040904B0\\" + wide(key);
  wchar_t* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value)
    return "";
  return utf8(value);
}

// The file version numbers of the fixed part, as "a.b.c.d".
std::string fixed_version(const std::wstring& file) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
  std::vector<uint8_t> block(size);
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  if (!size || !GetFileVersionInfoW(file.c_str(), 0, size, block.data()) ||
      !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&info), &length) || !info)
    return "";
  char text[64];
  std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", info->dwFileVersionMS >> 16,
                info->dwFileVersionMS & 0xFFFF, info->dwFileVersionLS >> 16, info->dwFileVersionLS & 0xFFFF);
  return text;
}

std::string manifest_of(HMODULE module) {
  std::vector<uint8_t> m = resource(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  return std::string(m.begin(), m.end());
}

void check_self() {
  HINSTANCE self = GetModuleHandleW(nullptr);
  for (int id = 100; id <= 155; ++id) {
    char text[1024] = {};
    LoadStringA(self, id, text, sizeof text);
    const char* built_in = message_source(id);
    if (std::strcmp(text, built_in) != 0)
      differ(("string " + std::to_string(id)).c_str(),
             std::string("resource \"") + text + "\", built-in \"" + built_in + "\"");
  }
  const char* dialogs[] = {"STARTDLG",   "LICENSEDLG", "GETPASSWORD1",
                           "ASKNEXTVOL", "RENAMEDLG",  "REPLACEFILEDLG"};
  for (const char* name : dialogs)
    if (!FindResourceA(self, name, MAKEINTRESOURCEA(5))) differ("dialog missing", name);
  if (!FindResourceA(self, MAKEINTRESOURCEA(100), MAKEINTRESOURCEA(14))) differ("icon group 100 missing");
  if (!FindResourceA(self, MAKEINTRESOURCEA(101), MAKEINTRESOURCEA(2))) differ("bitmap 101 missing");

  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  struct {
    const char* key;
    const char* value;
  } strings[] = {{"ProductName", "qoxsfx"},
                 {"ProductVersion", QOXSFX_VERSION_TEXT},
                 {"FileVersion", QOXSFX_VERSION_TEXT}};
  for (const auto& s : strings)
    if (version_string(path, s.key) != s.value)
      differ("version string", std::string(s.key) + " is \"" + version_string(path, s.key) + "\"");

  std::string manifest = manifest_of(self);
  const char* parts[] = {"<requestedExecutionLevel level=\"highestAvailable\"", "<dpiAware", "<dpiAwareness",
                         "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""};
  for (const char* part : parts)
    if (manifest.find(part) == std::string::npos) differ("manifest lacks", part);
  if (differences == 0) std::printf("strings, dialogs, icon, bitmap, version and manifest match\n");
}

void check_installer(const std::wstring& file, const std::string& ico_path, int argc, wchar_t** argv) {
  HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return differ("cannot load", utf8(file));
  std::vector<uint8_t> ico;
  if (FILE* f = std::fopen(ico_path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) ico.push_back(uint8_t(c));
    std::fclose(f);
  }
  std::vector<uint8_t> group = resource(module, MAKEINTRESOURCEW(100), MAKEINTRESOURCEW(14));
  size_t count = ico.size() >= 6 ? ico[4] | ico[5] << 8 : 0;
  if (count == 0 || group.size() != 6 + 14 * count) {
    differ("icon group 100 does not match the .ico file");
  } else {
    for (size_t i = 0; i < count; ++i) {
      const uint8_t* entry = &ico[6 + 16 * i];
      uint32_t size = entry[8] | entry[9] << 8 | entry[10] << 16 | uint32_t(entry[11]) << 24;
      uint32_t offset = entry[12] | entry[13] << 8 | entry[14] << 16 | uint32_t(entry[15]) << 24;
      int id = group[6 + 14 * i + 12] | group[6 + 14 * i + 13] << 8;
      std::vector<uint8_t> image = resource(module, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3));
      if (image.size() != size || offset + size > ico.size() ||
          std::memcmp(image.data(), &ico[offset], size) != 0)
        differ("icon image differs from the .ico file", std::to_string(i));
      else if (i == 0 && !CreateIconFromResourceEx(image.data(), size, TRUE, 0x00030000, 0, 0, 0))
        differ("the first icon image makes no icon");
    }
  }
  for (int i = 3; i < argc; ++i) {
    std::string pair = utf8(argv[i]);
    size_t eq = pair.find('=');
    std::string key = pair.substr(0, eq), value = pair.substr(eq + 1);
    if (key == "fixed") {
      if (fixed_version(file) != value) differ("file version numbers", fixed_version(file));
    } else if (key == "level") {
      if (manifest_of(module).find("level=\"" + value + "\"") == std::string::npos)
        differ("manifest level is not", value);
    } else if (version_string(file, key) != value) {
      differ("version string", key + " is \"" + version_string(file, key) + "\", expected \"" + value + "\"");
    }
  }
  FreeLibrary(module);
  if (differences == 0) std::printf("icon, version strings and manifest as written\n");
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argv && argc >= 3)
    check_installer(argv[1], utf8(argv[2]), argc, argv);
  else
    check_self();
  return differences;
}
