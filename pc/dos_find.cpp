// DOS directory search (find first 4Eh, find next 4Fh) with attribute masks and
// DOS wildcards under the 8.3 rules. Only entries with 8.3 names are visible.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "pc/dos.h"
#include "pc/machine.h"

namespace {

// The 11-character blank-padded name and extension of a DOS name or pattern;
// '*' fills the rest of its part with '?'.
void expand_8_3(const char* text, char out[11]) {
  std::memset(out, ' ', 11);
  const char* dot = std::strrchr(text, '.');
  // "." and ".." have no extension of their own
  if (dot && (std::strcmp(text, ".") == 0 || std::strcmp(text, "..") == 0)) dot = nullptr;
  const char* name_end = dot ? dot : text + std::strlen(text);
  int i = 0;
  for (const char* p = text; p < name_end && i < 8; ++p) {
    if (*p == '*') {
      while (i < 8) out[i++] = '?';
      break;
    }
    out[i++] = dos_upper(*p);
  }
  if (!dot) return;
  i = 8;
  for (const char* p = dot + 1; *p && i < 11; ++p) {
    if (*p == '*') {
      while (i < 11) out[i++] = '?';
      break;
    }
    out[i++] = dos_upper(*p);
  }
}

// True for names DOS can show: 1-8 characters, an optional dot and 1-3 more,
// none of them blank, dot or a character DOS forbids.
bool is_8_3(const char* name) {
  size_t len = std::strlen(name);
  if (len == 0 || len > 12) return false;
  const char* dot = std::strchr(name, '.');
  size_t base = dot ? size_t(dot - name) : len;
  if (base == 0 || base > 8) return false;
  if (dot && (std::strchr(dot + 1, '.') || len - base - 1 > 3 || len - base - 1 == 0)) return false;
  for (const char* p = name; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c <= ' ' || c >= 127 || std::strchr("\"*+,/:;<=>?[\\]|", c)) return false;
  }
  return true;
}

struct FoundEntry {
  uint8_t attribute;
  uint16_t time, date;
  uint32_t size;
  char name[13];
};

struct Search {
  bool used = false;
  uint32_t generation = 0;
  std::vector<FoundEntry> entries;
  size_t next = 0;
};

constexpr int SEARCH_SLOTS = 16;
struct SearchTable {
  Search slots[SEARCH_SLOTS];
  uint32_t generation = 0;
};
SearchTable g_searches;

// A slot for a new search; when all are taken the oldest is reused (DOS keeps a
// search's state in the program's transfer area, so abandoned searches cost nothing).
int take_slot() {
  int oldest = 0;
  for (int i = 0; i < SEARCH_SLOTS; ++i) {
    if (!g_searches.slots[i].used) return i;
    if (g_searches.slots[i].generation < g_searches.slots[oldest].generation) oldest = i;
  }
  return oldest;
}

void pack_time(time_t t, uint16_t& date, uint16_t& time) {
  struct tm tm;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) {
    date = (1 << 5) | 1;  // 1980-01-01
    time = 0;
    return;
  }
  if (year > 2107) year = 2107;
  date = uint16_t(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  time = uint16_t((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

void give(const FoundEntry& e, DosFindData& found) {
  found.attribute = e.attribute;
  found.time = e.time;
  found.date = e.date;
  found.size = e.size;
  std::memcpy(found.name, e.name, sizeof found.name);
}

}  // namespace

bool dos_wildcard_match(const char* pattern, const char* name) {
  char p[11], n[11];
  expand_8_3(pattern, p);
  expand_8_3(name, n);
  for (int i = 0; i < 11; ++i)
    if (p[i] != '?' && p[i] != n[i]) return false;
  return true;
}

uint16_t dos_find_first(const char* pattern, uint8_t attributes, DosFindData& found) {
  dos_find_close(found);
  if (!pattern || !*pattern) return DOS_FILE_NOT_FOUND;
  // Split into the directory part and the last component (the pattern).
  std::string text = pattern;
  size_t cut = text.find_last_of("\\/");
  std::string dir, leaf;
  if (cut != std::string::npos) {
    dir = text.substr(0, cut + 1);
    leaf = text.substr(cut + 1);
  } else if (text.size() >= 2 && text[1] == ':') {
    dir = text.substr(0, 2);
    leaf = text.substr(2);
  } else {
    leaf = text;
  }
  if (leaf.empty()) return DOS_NO_MORE_FILES;
  ResolvedName r;
  uint16_t err = resolve_dos_name(dir.c_str(), r);
  if (err) return err;
  struct stat st;
  if (stat(r.host_path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return DOS_PATH_NOT_FOUND;
  if (attributes == DOS_ATTR_VOLUME) return DOS_NO_MORE_FILES;  // drives carry no labels

  DIR* d = opendir(r.host_path.c_str());
  if (!d) return dos_error_from_errno(errno, r.host_path);
  std::vector<FoundEntry> entries;
  std::string base = r.host_path == "/" ? "/" : r.host_path + "/";
  while (dirent* e = readdir(d)) {
    if (!is_8_3(e->d_name) || !dos_wildcard_match(leaf.c_str(), e->d_name)) continue;
    if (stat((base + e->d_name).c_str(), &st) != 0) continue;
    FoundEntry f{};
    if (S_ISDIR(st.st_mode)) {
      if (!(attributes & DOS_ATTR_DIRECTORY)) continue;
      f.attribute = DOS_ATTR_DIRECTORY;
    } else if (S_ISREG(st.st_mode)) {
      f.attribute = DOS_ATTR_ARCHIVE;
      if (!(st.st_mode & S_IWUSR)) f.attribute |= DOS_ATTR_READ_ONLY;
      f.size = st.st_size > 0xFFFFFFFFll ? 0xFFFFFFFFu : uint32_t(st.st_size);
    } else {
      continue;  // devices, sockets and the like are no DOS files
    }
    pack_time(st.st_mtime, f.date, f.time);
    size_t i = 0;
    for (const char* p = e->d_name; *p && i < 12; ++p) f.name[i++] = dos_upper(*p);
    f.name[i] = 0;
    entries.push_back(f);
  }
  closedir(d);
  if (entries.empty()) return DOS_NO_MORE_FILES;
  std::sort(entries.begin(), entries.end(), [](const FoundEntry& a, const FoundEntry& b) {
    return std::strcmp(a.name, b.name) < 0;
  });
  give(entries[0], found);
  if (entries.size() > 1) {
    int slot = take_slot();
    Search& s = g_searches.slots[slot];
    s.used = true;
    s.generation = ++g_searches.generation;
    s.entries = std::move(entries);
    s.next = 1;
    found.search = int32_t(slot) | int32_t((s.generation & 0xFFFF) << 8);
  }
  return DOS_OK;
}

static Search* search_of(const DosFindData& found) {
  if (found.search < 0) return nullptr;
  int slot = found.search & 0xFF;
  if (slot >= SEARCH_SLOTS) return nullptr;
  Search& s = g_searches.slots[slot];
  if (!s.used || int32_t((s.generation & 0xFFFF) << 8) != (found.search & ~0xFF)) return nullptr;
  return &s;
}

uint16_t dos_find_next(DosFindData& found) {
  Search* s = search_of(found);
  if (!s) {
    found.search = -1;
    return DOS_NO_MORE_FILES;
  }
  give(s->entries[s->next++], found);
  if (s->next >= s->entries.size()) dos_find_close(found);
  return DOS_OK;
}

void dos_find_close(DosFindData& found) {
  if (Search* s = search_of(found)) {
    s->used = false;
    s->entries.clear();
    s->entries.shrink_to_fit();
  }
  found.search = -1;
}
