// The three kinds of source a scan lists and an extraction reads again.
#pragma once

enum class SourceKind {
  BackupFile,  // "steno.bak" in the root of the source drive
  RawVolume,   // recovery mode: the source drive's volume, sector by sector
  Card,        // a backup card: "???Backup.BIN" in the root, the records below the file system
};

namespace cardlark {

// The kind that the worker dialogs' two input flags name. The card flag is read
// first, so a card scanned while recovery mode was on still goes the card way;
// with neither flag the source is a backup file. Every reader of the flags asks
// here, so that none of them orders the tests differently.
constexpr SourceKind SourceKindOf(bool cardSource, bool rawDrive) {
  if (cardSource) return SourceKind::Card;
  if (rawDrive) return SourceKind::RawVolume;
  return SourceKind::BackupFile;
}

}  // namespace cardlark
