// The result codes of the backup card reader (CReadQuarnoBackupSDCard).
#pragma once

// What the card reader's operations return. Each code has its own value, and
// no caller may drop one: the type is [[nodiscard]]. A failed location
// (kCardNoBackupArea) reaches the walk and the export unchanged.
enum [[nodiscard]] CardResult : int{
    kCardSuccess = 0,
    // ExportNextRecord: the current job's data has ended.
    kCardJobDataEnded = 1,
    // LocateBackup, CheckGenerations, FindWritePosition: no valid backup area.
    kCardNoBackupArea = 2,
    // SetJournalPosition: the located positions or the newest record fail their
    // checks (FindWritePosition does not pass it on).
    kCardPositionsFailChecks = 6,
    // ReadRecord: the record does not carry its own sector number or the
    // expected generation byte.
    kCardRecordMismatch = 137,
    // ScanJobBackward, EndJobExport: nothing reachable precedes the cursor (the
    // area's first record with no wrap pending, or a back-link that leaves the
    // area or leads back to the cursor) and no job was named.
    kCardNothingBeforeCursor = -1,
    // DemuxPayload: a packet of another type than 1, 2 and 3 ended the stream.
    kCardStreamEnded = -2,
    // ScanJobBackward, EndJobExport: the record before the cursor is not a valid
    // record carrying its own sector number.
    kCardBrokenChain = -3,
    // ScanJobBackward: the job just named is the oldest one that can be reached.
    kCardOldestJobReached = -4,
    // ScanJobBackward, BeginJobExport: the record at the cursor starts the first
    // job named or begun since OpenDevice.
    kCardBackAtFirstJob = -6,
    // BeginJobExport: neither the steno file nor its month folder could be created.
    kCardStenoFileNotCreated = -9,
    // TakeNextWalkJob: the cursor rose above the previous step's a second time,
    // or the walk took more steps than the area has records: it is going round
    // the circular area again.
    kCardWalkWentRound = -10,
    // BeginListedJobExport: the record the scan listed as the job's start is no
    // longer that job's start record (another card, or a failing one): nothing
    // was opened.
    kCardJobChanged = -11,
    // Any operation that reads the card: the medium is gone (pulled out, or no
    // sector of a whole read window could be read). MediumGoneReason() says why.
    kCardMediumGone = -12,
    // FinishJobExport: the job's data was cut by a damaged record (unreadable,
    // zeroed or another job's); what came before it was written.
    kCardJobDamaged = -13,
    // ReadRecord: the record's sector could not be read (it reads as zeros).
    kCardRecordUnreadable = -14,
};
