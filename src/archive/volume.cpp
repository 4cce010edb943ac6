/*
 * Derives the next volume's name and moves an open archive onto that volume. next_volume_name
 * edits the name in place, within kNameSize, in either numbering style. switch_volume checks the
 * finished part's packed CRC and closes the volume. It then tries the new-style name, once the
 * old-style one, and asks the user. On success it places the archive at the continuing entry's
 * data and hands the new header to the stream.
 */
#include "archive/volume.h"

#include <cstddef>
#include <cstring>

#include "archive/archive.h"
#include "archive/packed_stream.h"
#include "sys/names.h"
#include "sys/report.h"

namespace {

// Inserts `c` at position `at` of the name, moving the rest right (bounded).
void insert_char(char* name, size_t at, char c) {
  size_t len = std::strlen(name);
  // When the name is already full the character is not inserted and the name stays unchanged.
  if (len + 1 >= kNameSize) return;
  std::memmove(name + at + 1, name + at, len - at + 1);
  name[at] = c;
}

}  // namespace

void next_volume_name(char* name, bool old_style) {
  char* file = name_part(name);
  char* dot = std::strrchr(file, '.');
  // A name without an extension gets .qox; an empty, exe or sfx extension is replaced by qox
  // before numbering.
  if (!dot) {
    append_bounded(name, ".qox", kNameSize);
    dot = std::strrchr(name_part(name), '.');
  } else if (!dot[1] || compare_no_case(dot + 1, "exe") == 0 || compare_no_case(dot + 1, "sfx") == 0) {
    copy_bounded(dot + 1, "qox", kNameSize - size_t(dot + 1 - name));
  }
  if (!old_style) {
    // Counts in decimal at the digits ending the volume number: a 9 becomes 0 and carries left,
    // and a carry past the first digit inserts a 1, so 9 becomes 10 and 99 becomes 100.
    ptrdiff_t d = volume_number_end(name) - name;
    for (;;) {
      if (d < 0 || !is_digit(name[d])) {
        insert_char(name, size_t(d + 1), '1');
        return;
      }
      if (name[d] < '9') {
        ++name[d];
        return;
      }
      name[d--] = '0';
    }
  }
  // Old style: .q00, .q01, ... .q99, .r00, ...
  if (is_digit(dot[2]) && is_digit(dot[3])) {
    // The last characters count up with carry: .q05 becomes .q06, and .q09 becomes .q10.
    char* p = dot + std::strlen(dot) - 1;
    for (; p > dot; --p) {
      if (p == dot + 1) {
        // A carry into the first extension letter moves that letter on, so .q99 becomes .r00; a
        // digit there passing 9 jumps to A.
        if (++*p > '9' && *p < 'A') *p = 'A';
        return;
      }
      if (is_digit(*p) && *p < '9') {
        ++*p;
        return;
      }
      if (is_digit(*p)) {
        *p = '0';
        continue;
      }
      ++*p;
      return;
    }
  } else if (dot[1]) {
    // An extension not yet in old style keeps its first letter and gets 00 after it: .qox becomes
    // .q00.
    copy_bounded(dot + 2, "00", kNameSize - size_t(dot + 2 - name));
  }
}

bool switch_volume(Archive& arc, PackedStream* stream) {
  Reporter& rep = arc.reporter();
  const FileHeader& h = arc.current_type == BlockService ? arc.service : arc.file;
  bool split =
      (arc.current_type == BlockFile || arc.current_type == BlockService) && (h.flags & kFileSplitAfter);
  // Checked only for split data of version 20 and up whose header CRC is not all ones; a mismatch
  // is reported, but the switch goes on.
  if (stream && split && h.unpack_version >= 20 && h.file_crc != 0xFFFFFFFFu &&
      ~stream->packed_crc() != h.file_crc)
    rep.ReportError(0, rep.LoadText(MsgPackedCrcFailed),
                    stream->shown_name() ? stream->shown_name() : h.name);

  uint8_t current = arc.current_type;
  // Name and position are saved before closing so that a refused volume can reopen the previous
  // file at the same place.
  int64_t position = arc.tell();
  char previous[kNameSize];
  char16_t previous_wide[kNameSize];
  copy_bounded(previous, arc.file_name(), kNameSize);
  wide_copy_bounded(previous_wide, arc.file_wide_name(), kNameSize);
  arc.close();

  char next[kNameSize];
  copy_bounded(next, previous, kNameSize);
  next_volume_name(next, !(arc.main.flags & kMainNewNumbering));
  // The old-style name is tried only once, after the first failure, for a set named in the other
  // style; after that only the new-style name is asked for.
  bool first = true;
  while (!arc.open_file(next, nullptr)) {
    if (first) {
      first = false;
      char old_style[kNameSize];
      copy_bounded(old_style, previous, kNameSize);
      next_volume_name(old_style, true);
      if (arc.open_file(old_style, nullptr)) break;
    }
    if (!rep.AskNextVolume(next)) {
      rep.ReportError(0, "%s", rep.LoadText(MsgVolumeAbsent));
      arc.open_file(previous, previous_wide);
      arc.seek(position, os::SeekBegin);
      return false;
    }
  }
  // A file that opens but is no archive fails the switch without reopening the previous volume.
  if (!arc.check_archive(true)) return false;
  rep.LogMessage(rep.LoadText(MsgExtractingFrom), name_part(arc.file_name()));
  // A split entry's continuation is found by searching for a block of the saved type; otherwise
  // the next header is read.
  if (split)
    arc.search_block(current);
  else
    arc.read_header();
  if (arc.current_type == BlockFile) {
    arc.normalise_attributes();
    // next_pos minus the packed size is where the entry's data starts, so readPacked goes on from
    // there.
    arc.seek(arc.next_pos - arc.file.packed_size, os::SeekBegin);
  }
  if (stream) stream->continue_entry(arc.current_type == BlockService ? arc.service : arc.file, arc.length());
  return true;
}
